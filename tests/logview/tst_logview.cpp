/*
 * The tests check the log from the model up to the drawn pixels. The first ones append to a bare
 * model or turn a single entry into text formats, with no window. The others put a view over a
 * model and wait until the window is exposed. A model is declared ahead of the window that shows
 * it, so it outlives the view. Entries reach the view through its feed later than they reach the
 * model, so checks that depend on layout or scrolling mostly poll with the QTRY macros instead of
 * comparing at once.
 */
#include "logs/logfeed.h"
#include "logs/logmodel.h"
#include "logs/logrender.h"
#include "logs/logsearch.h"
#include "logviewwindow.h"
#include "shell/logdelegate.h"
#include "shell/logfindbar.h"
#include "shell/theme.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

using namespace skein;

namespace {

// The start of a colour code: E + "31m" gives the full sequence for red text. The bracket also
// ends the hex escape, so a digit appended later cannot be taken into it.
const QString E = QStringLiteral("\x1b[");

// Turns the renderer's colour into a QColor, so that palette entries can be compared with formats
// and counted in screenshots.
QColor rgb(Rgb c)
{
    return QColor(c.r, c.g, c.b);
}

} // namespace

class TestLogView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test and sends standard paths to test locations, so the user's
    // own settings and data are not touched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void modelTurnsOver();
    void modelUnboundedAndCleared();
    void formats_data();
    void formats();
    void followsNewestEntry();
    void followRule_data();
    void followRule();
    void readsRowsAsShown();
    void wrapsLongEntries();
    void oneLineRowsMatchTheirLayout_data();
    void oneLineRowsMatchTheirLayout();
    void heightFollowsWindow();
    void followOffStaysPut();
    void drawsColours();
};

// A bounded model drops its oldest row for each append once it is full. With a bound of 101,
// appending 0 to 149 removes 150 - 101 = 49 rows, so "49" is the first entry left and "149" sits
// at row 100.
void TestLogView::modelTurnsOver()
{
    LogModel model(101);
    // The tester listens to the model's signals and fails the test when rows are announced in a
    // way that does not match the model's contents.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    for (int i = 0; i < 150; ++i)
        model.append(QString::number(i));
    QCOMPARE(model.rowCount(), 101);
    QCOMPARE(model.entries().first(), QStringLiteral("49"));
    QCOMPARE(model.index(100).data().toString(), QStringLiteral("149"));
    QCOMPARE(inserted.size(), 150);
    QCOMPARE(removed.size(), 49); // one oldest row per append once full, never a reset
    // The arguments of rowsRemoved are parent, first and last; 0 for both of the latter means that
    // just the top row left.
    QCOMPARE(removed.last().at(1).toInt(), 0);
    QCOMPARE(removed.last().at(2).toInt(), 0);
    QCOMPARE(reset.size(), 0);
}

// Without a bound in the constructor the model keeps all 500 rows.
void TestLogView::modelUnboundedAndCleared()
{
    LogModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < 500; ++i)
        model.append(QString::number(i));
    QCOMPARE(model.rowCount(), 500);
    // Created after the appends, so the one signal counted below comes from clear() alone.
    QSignalSpy changed(&model, &LogModel::changed);
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(changed.size(), 1);
    // On an empty model index(0) is an invalid index, and data() must answer it with an empty
    // QVariant instead of reading an entry.
    QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
}

// Each entry is one "x" behind its codes, and the second column picks the branch that formats()
// checks.
void TestLogView::formats_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("expect");
    QTest::newRow("bold") << E + "1mx"
                          << "bold";
    QTest::newRow("italic") << E + "3mx"
                            << "italic";
    QTest::newRow("underline") << E + "4mx"
                               << "underline";
    QTest::newRow("strike") << E + "9mx"
                            << "strike";
    QTest::newRow("dim default colour") << E + "2mx"
                                        << "dim";
    QTest::newRow("hidden") << E + "8mx"
                            << "hidden";
    QTest::newRow("reverse default colours") << E + "7mx"
                                             << "reverse";
    // Red on green, then reversed: the expected result is green text on a red background.
    QTest::newRow("reverse with colours") << E + "31;42;7mx"
                                          << "reverse-coloured";
    QTest::newRow("colours") << E + "31;42mx"
                             << "coloured";
}

// Renders one entry and checks the single format range that comes out. The codes take up no text
// positions, so the range must start at 0 and have length 1 for the "x".
void TestLogView::formats()
{
    QFETCH(QString, entry);
    QFETCH(QString, expect);
    // Black and white stand for the view's default colours, so the dim and reverse cases can tell
    // which of the two was used.
    const QColor text(Qt::black), base(Qt::white);
    const QList<QTextLayout::FormatRange> formats = logRunFormats(renderLogLine(entry), text, base);
    QCOMPARE(formats.size(), 1);
    const QTextCharFormat f = formats.first().format;
    QCOMPARE(formats.first().start, 0);
    QCOMPARE(formats.first().length, 1);
    // Codes 31 and 42 choose palette colours 1 and 2, the first as text and the second as
    // background.
    const QColor red = rgb(xtermColor(1)), green = rgb(xtermColor(2));
    if (expect == "bold")
        QCOMPARE(f.fontWeight(), int(QFont::Bold));
    else if (expect == "italic")
        QVERIFY(f.fontItalic());
    else if (expect == "underline")
        QVERIFY(f.fontUnderline());
    else if (expect == "strike")
        QVERIFY(f.fontStrikeOut());
    else if (expect == "dim") {
        const QColor c = f.foreground().color();
        // The mask drops the alpha byte, leaving black as 0.
        QCOMPARE(c.rgb() & 0xffffffu, 0u); // the normal text colour at half opacity
        // Half of 255 is 127.5, so rounding may give 127 or 128.
        QVERIFY(qAbs(c.alpha() - 128) <= 1);
    } else if (expect == "hidden")
        QCOMPARE(f.foreground().color().alpha(), 0);
    else if (expect == "reverse") {
        // With no colours set, reversing has to fall back on the defaults: the base colour becomes
        // the text and the text colour the background.
        QCOMPARE(f.foreground().color(), base);
        QCOMPARE(f.background().color(), text);
    } else if (expect == "reverse-coloured") {
        QCOMPARE(f.foreground().color(), green);
        QCOMPARE(f.background().color(), red);
    } else {
        QCOMPARE(f.foreground().color(), red);
        QCOMPARE(f.background().color(), green);
    }
}

void TestLogView::followsNewestEntry()
{
    LogModel model(101);
    for (int i = 0; i < 80; ++i)
        model.append(QStringLiteral("line %1 ").arg(i).repeated(3));
    Window w(&model);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    // Entries written before the view existed are shown from the bottom too.
    QTRY_VERIFY_WITH_TIMEOUT(w.bar()->maximum() > 0 && w.bar()->value() == w.bar()->maximum(), 5000);

    // The log starts with 80 entries, so it is full after 21 rounds, and the remaining nine each
    // push out an old row while the view follows.
    for (int round = 0; round < 30; ++round) { // through the bound: the log turns over
        model.append(QStringLiteral("new entry %1").arg(round));
        // The check for a value above 0 rules out a list that does not scroll, where value and
        // maximum would both be 0.
        QTRY_VERIFY_WITH_TIMEOUT(w.bar()->value() == w.bar()->maximum() && w.bar()->value() > 0, 5000);
    }
    // A burst is taken in, laid out and scrolled to in a few batches, not line by line.
    QSignalSpy scrolled(w.bar(), &QScrollBar::valueChanged);
    // The loop never returns to the event loop, so queued work of the view can run only after all
    // 500 appends. Just the last 101, "burst 399" to "burst 499", survive the bound.
    for (int i = 0; i < 500; ++i)
        model.append(QStringLiteral("burst %1").arg(i));
    // The feed has to catch up first; the row number used for the newest entry below is taken from
    // the model.
    QTRY_COMPARE(w.view->feed()->entries(), model.entries());
    QTRY_VERIFY(w.bar()->value() == w.bar()->maximum());
    QVERIFY2(scrolled.size() <= 2, qPrintable(QString::number(scrolled.size())));
    QVERIFY(w.view->newLinesButton()->isHidden());
    QListView *list = w.view->listView();
    const QRect last = list->visualRect(list->model()->index(model.rowCount() - 1, 0));
    QVERIFY2(list->viewport()->rect().contains(last), "newest row is visible");
}

// What stops the view from following; the switch in followRule() acts it out.
enum class Reader { Scrolls, Selects, Finds };
// How following resumes: through the button, or by scrolling to the end.
enum class Back { Button, ScrollsDown };

void TestLogView::followRule_data()
{
    QTest::addColumn<Reader>("reader"); // what the reader does while entries come
    QTest::addColumn<Back>("back");     // how the view comes back to following
    QTest::addColumn<QString>("language");
    QTest::newRow("scrolled up, jumps back") << Reader::Scrolls << Back::Button << "en";
    QTest::newRow("scrolled up, scrolls down again") << Reader::Scrolls << Back::ScrollsDown << "en";
    // The Chinese row makes sure that the button's text comes from the current language.
    QTest::newRow("selected rows, jumps back") << Reader::Selects << Back::Button << "zh-CN";
    QTest::newRow("went to a match, jumps back") << Reader::Finds << Back::Button << "en";
}

// The log follows new entries unless the reader scrolled up, selected rows or went to a match;
// then newer ones wait below, and a button says so and jumps to them.
void TestLogView::followRule()
{
    QFETCH(Reader, reader);
    QFETCH(Back, back);
    QFETCH(QString, language);
    // The log is full from the start, so each entry added later also removes one above the reader.
    // That is the case where keeping the scroll value alone would shift the text.
    LogModel model(101);
    for (int i = 0; i < 101; ++i)
        model.append(QStringLiteral("entry %1 with a needle %1").arg(i));
    Window w(&model);
    w.page.i18n.setLanguage(language);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QListView *list = w.view->listView();
    QPushButton *jump = w.view->newLinesButton();
    QTRY_VERIFY(w.bar()->maximum() > 0 && w.bar()->value() == w.bar()->maximum());
    QVERIFY(w.view->following());
    QVERIFY(jump->isHidden());

    switch (reader) {
    case Reader::Scrolls:
        // triggerAction() reports a user's slider action, which a plain setValue() would not.
        w.bar()->triggerAction(QAbstractSlider::SliderPageStepSub); // a click above the handle
        break;
    case Reader::Selects: {
        // With the view at the end, the third row from the bottom is on screen and can be clicked.
        const QRect row = list->visualRect(list->model()->index(list->model()->rowCount() - 3, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
        break;
    }
    case Reader::Finds:
        w.view->openFind();
        // Both places in an entry get the same number, so the finished term "needle 40" occurs in
        // row 40 alone. Shorter terms on the way, such as "needle 4", match several rows.
        QTest::keyClicks(w.view->findBar()->field(), QStringLiteral("needle 40"));
        QTRY_COMPARE(w.view->search()->current().row, 40);
        break;
    }
    QVERIFY(!w.view->following());
    const int readingAt = w.bar()->value();
    // The text at the top is remembered as well as the scroll value, because removed rows change
    // the value that belongs to the same entry.
    const QString topEntry = list->indexAt({1, 1}).data().toString();
    if (reader != Reader::Selects) // a row chosen at the bottom: the view stays there too
        QVERIFY(readingAt < w.bar()->maximum());
    QVERIFY(jump->isHidden()); // nothing new yet

    for (int i = 0; i < 5; ++i)
        model.append(QStringLiteral("newer %1").arg(i));
    QTRY_VERIFY(jump->isVisible());
    QCOMPARE(jump->text(), w.page.i18n.translate(QStringLiteral("new_lines_below")));
    QCOMPARE(jump->accessibleName(), jump->text());
    QCOMPARE(w.view->feed()->entries(), model.entries());
    // The reader stays where they are: the entries they read stay in place as older ones leave.
    QCOMPARE(list->indexAt({1, 1}).data().toString(), topEntry);
    // The viewport's geometry is relative to the list; adding the list's position brings it into
    // the coordinates of the list's parent.
    QVERIFY(list->viewport()->geometry().translated(list->pos()).contains(jump->geometry().center()));
    // In either theme's padding the button shows its whole text.
    for (const bool dark : {false, true}) {
        w.window.setStyleSheet(themeStyleSheet(dark));
        // A new style sheet changes the padding, and the pending layout events must run before the
        // button's size is compared.
        QCoreApplication::processEvents();
        QVERIFY(w.window.rect().contains(jump->geometry()));
        QCOMPARE(jump->size(), jump->sizeHint());
    }

    if (back == Back::Button) {
        QTest::mouseClick(jump, Qt::LeftButton);
        QVERIFY(!list->selectionModel()->hasSelection());
    } else {
        w.bar()->triggerAction(QAbstractSlider::SliderToMaximum);
    }
    // Following has to be on as soon as the reader acts, while the scroll to the end may come a
    // little later.
    QVERIFY(w.view->following());
    QVERIFY(jump->isHidden());
    QTRY_VERIFY(w.bar()->value() == w.bar()->maximum());
    model.append(QStringLiteral("newest"));
    QTRY_COMPARE(w.view->feed()->entries().last(), QStringLiteral("newest"));
    QTRY_VERIFY(w.bar()->value() == w.bar()->maximum());
    QVERIFY(jump->isHidden());
    if (reader == Reader::Finds)
        QVERIFY(w.view->findBar()->isVisible()); // the find stays open, its match no longer held
}

// A screen reader gets each row as the plain text it shows, never the colour codes.
void TestLogView::readsRowsAsShown()
{
    LogModel model;
    model.append(E + "36mINFO" + E + "0m[0000] served " + E + "1;33m12 ms" + E + "0m");
    model.append(QStringLiteral("plain line"));
    Window w(&model);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(w.view->listView());
    QVERIFY(list);
    QTRY_VERIFY(list->childCount() >= 2);
    QStringList names;
    // The names are gathered from all children and then searched, so neither their order nor extra
    // children matter.
    for (int i = 0; i < list->childCount(); ++i)
        names << list->child(i)->text(QAccessible::Name);
    QVERIFY2(names.contains(QStringLiteral("INFO[0000] served 12 ms")), qPrintable(names.join('|')));
    QVERIFY2(names.contains(QStringLiteral("plain line")), qPrintable(names.join('|')));
    for (const QString &name : names)
        QVERIFY2(!name.contains(QChar(0x1b)), qPrintable(name));
}

// Covers both kinds of wrapping: 780 characters without a space, and 1000 characters of short
// words. Neither may make the list scroll sideways.
void TestLogView::wrapsLongEntries()
{
    LogModel model;
    model.append(QStringLiteral("short"));
    model.append(QStringLiteral("long-entry-without-spaces-").repeated(30));
    model.append(QStringLiteral("word ").repeated(200));
    Window w(&model, {500, 600});
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QListView *list = w.view->listView();
    QTRY_VERIFY(list->visualRect(list->model()->index(0, 0)).height() > 0);
    // The height of the short row is the measure of one line for the rows below.
    const int single = list->visualRect(list->model()->index(0, 0)).height();
    for (int row : {1, 2}) {
        const QRect r = list->visualRect(list->model()->index(row, 0));
        QVERIFY2(r.height() > 3 * single, qPrintable(QStringLiteral("row %1 wraps").arg(row)));
        QVERIFY(r.right() <= list->viewport()->width());
    }
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);

    // Narrower window: rows grow taller.
    const int before = list->visualRect(list->model()->index(2, 0)).height();
    w.window.resize(300, 600);
    QTRY_VERIFY(list->visualRect(list->model()->index(2, 0)).height() > before);
}

// Short monospace rows are measured without a layout, in the faces their styles use: the height
// must be the one their drawn layout has, whatever faces a row mixes.
void TestLogView::oneLineRowsMatchTheirLayout_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("plain") << QStringLiteral("INFO[0000] plain line");
    QTest::newRow("coloured") << E + QStringLiteral("36mINFO") + E + QStringLiteral("0m[0000] served 12 ms");
    QTest::newRow("bold") << E + QStringLiteral("1mbold") + E + QStringLiteral("0m then regular");
    QTest::newRow("italic") << E + QStringLiteral("3mitalic") + E + QStringLiteral("0m then regular");
    // The italic code does not end bold, so the second word is in both styles and the row mixes
    // two faces.
    QTest::newRow("bold italic") << E + QStringLiteral("1mbold ") + E + QStringLiteral("3mitalic");
    QTest::newRow("rclone error, bold without codes")
        << QStringLiteral("2024/01/02 03:04:05 ERROR : a.bin: Failed to copy");
}

void TestLogView::oneLineRowsMatchTheirLayout()
{
    QFETCH(QString, entry);
    LogModel model;
    model.append(entry);
    Window w(&model);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QListView *list = w.view->listView();
    const QModelIndex index = list->model()->index(0, 0);
    QTRY_VERIFY(list->visualRect(index).height() > 0);
    auto *delegate = static_cast<LogLineDelegate *>(list->itemDelegate());
    const QRectF line = delegate->textRect(index, 0, 1);
    // An empty rectangle would make the height comparison below meaningless.
    QVERIFY(line.isValid());
    QCOMPARE(list->visualRect(index).height(), int(std::ceil(line.height())) + 2 * LogLineDelegate::padding);
}

// The view takes 0.6 of the window's height: 744 gives 446.4, rounded to 446, and 500 gives 300.
// Resizing is handled through events, hence the polling.
void TestLogView::heightFollowsWindow()
{
    LogModel model;
    Window w(&model, {800, 744});
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QTRY_COMPARE(w.view->height(), qRound(744 * 0.6));
    w.window.resize(800, 500);
    QTRY_COMPARE(w.view->height(), 300);
}

void TestLogView::followOffStaysPut()
{
    // The mount log's way: no jump to the end on showing, on a palette or font change, or on new entries.
    LogModel model;
    for (int i = 0; i < 200; ++i)
        model.append(QStringLiteral("entry %1").arg(i));
    // Declared before the window, so the context passed to the view outlives it.
    Page page;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *view = new LogView(&model, page.context(), &window);
    // Turned off before the window is shown, so that the first layout cannot scroll to the end.
    view->setFollowNewest(false);
    layout->addWidget(view);
    window.resize(800, 744);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QScrollBar *bar = view->listView()->verticalScrollBar();
    // The list must be able to scroll, or a value of 0 would prove nothing in the checks below.
    QTRY_VERIFY(bar->maximum() > 0);
    const auto settled = [&] {
        // Run the delayed layout now: a wrongly pending scroll would happen in it.
        QCoreApplication::processEvents();
        view->listView()->doItemsLayout();
        return bar->value();
    };
    QCOMPARE(settled(), 0);

    QPalette palette = view->palette();
    palette.setColor(QPalette::Text, Qt::darkGreen);
    view->setPalette(palette);
    QCOMPARE(settled(), 0);
    QFont font = view->font();
    font.setPointSizeF(font.pointSizeF() + 2);
    view->setFont(font);
    QCOMPARE(settled(), 0);
    window.hide();
    window.show();
    QCOMPARE(settled(), 0);
    model.append(QStringLiteral("new entry"));
    QCOMPARE(settled(), 0);

    // Turned back on, the next entry brings the newest into view.
    view->setFollowNewest(true);
    model.append(QStringLiteral("newer entry"));
    QTRY_VERIFY(bar->value() == bar->maximum() && bar->value() > 0);
}

void TestLogView::drawsColours()
{
    LogModel model;
    model.append(QStringLiteral("plain line before the colours"));
    // Spaces draw no glyphs, so the coloured part is a plain area of background whose pixels can
    // be counted.
    model.append(E + "41m" + QStringLiteral(" ").repeated(20) + E + "0m red background");
    model.append(E + "48;5;21m" + QStringLiteral(" ").repeated(20) + E + "0m 256-colour blue background");
    model.append(E + "48;2;10;200;30m" + QStringLiteral(" ").repeated(20) + E + "0m true-colour background");
    model.append(E + "8m" + QStringLiteral("secret-looking hidden text") + E + "0m after hidden");
    // No assertion looks at the styles in this row; it is drawn for the screenshot that can be
    // saved below.
    model.append(E + "32mINFO" + E + "0m started " + E + "1;33mbold yellow" + E + "0m " + E + "3mitalic" + E + "0m " +
                 E + "4munderline" + E + "0m " + E + "9mstrike" + E + "0m " + E + "2mdim" + E + "0m " + E +
                 "7mreverse" + E + "0m " + E + "38;5;208morange-256" + E + "0m " + E + "38;2;200;0;200mtrue" + E +
                 "0m");
    // The carriage return lets "100%" overwrite "50%", and the two backspaces take back "ab", so
    // the row reads "100% done, c".
    model.append(QStringLiteral("50%\r100% done, ab\b\bc"));
    Window w(&model, {640, 400});
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    // Row 6 is the last of the seven entries; once it has a height, the picture can be taken.
    QTRY_VERIFY(w.view->listView()->visualRect(w.view->listView()->model()->index(6, 0)).height() > 0);

    const QImage image = w.view->grab().toImage();
    QVERIFY(countColour(image, rgb(xtermColor(1))) > 100);
    QVERIFY(countColour(image, rgb(xtermColor(21))) > 100);
    QVERIFY(countColour(image, QColor(10, 200, 30)) > 100);
    // The screenshot is written only when the variable names a file, so an ordinary run leaves
    // none behind.
    if (const QByteArray out = qgetenv("SKEIN_LOGVIEW_PNG"); !out.isEmpty())
        w.window.grab().save(QString::fromLocal8Bit(out));

    // A colour does not leak into the next entry: the row after the red one has no red background.
    QListView *list = w.view->listView();
    const QImage row =
        list->viewport()->grab(list->visualRect(list->model()->index(2, 0)).adjusted(0, 0, 0, 0)).toImage();
    // Row 2 is the blue entry right after the red one, so a single red pixel here would mean that
    // the colour carried over.
    QCOMPARE(countColour(row, rgb(xtermColor(1))), 0);
}

// Supplies main() with an application object. The test class is declared in a source file, so its
// generated moc code has to be included after it.
QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
