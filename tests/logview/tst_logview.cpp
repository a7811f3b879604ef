/*
 * Checks the log model, the conversion of terminal escape codes into text formats, and the list
 * view that shows both. The model tests need no window: they append entries and count the signals.
 * The format test feeds one line through renderLogLine and logRunFormats and inspects the
 * resulting range. The view tests fill a model, show a real window, wait until it is exposed, then
 * measure scroll positions, row rectangles or pixels. Layout and scrolling happen later than the
 * call that causes them, so most measurements are polled. No model is shared between tests.
 */
#include "logs/logmodel.h"
#include "logs/logrender.h"
#include "logviewwindow.h"
#include "shell/logdelegate.h"

#include <QAbstractItemModelTester>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

using namespace skein;

namespace {

// Starts an escape sequence: the escape character and a bracket. Tests add the numbers and a
// closing "m", so E + "31;42m" sets two colours at once.
const QString E = QStringLiteral("\x1b[");

// The result is opaque, so it compares equal to a QColor only when that one has full alpha too.
QColor rgb(Rgb c)
{
    return QColor(c.r, c.g, c.b);
}

} // namespace

class TestLogView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Test mode moves the standard paths to separate locations, so a run does not touch the user's
    // own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void modelTurnsOver();
    void modelUnboundedAndCleared();
    void formats_data();
    void formats();
    void followsNewestEntry();
    void wrapsLongEntries();
    void heightFollowsWindow();
    void followOffStaysPut();
    void drawsColours();
};

// With a bound of 101 and 150 appends, 150 - 101 = 49 entries fall off the top: "0" to "48" go,
// "49" becomes the first row and "149" sits at index 100.
void TestLogView::modelTurnsOver()
{
    LogModel model(101);
    // The tester listens to the model's signals and checks its consistency after each change; a
    // violation fails this test.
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
    // rowsRemoved carries parent, first and last. First and last both being 0 means that exactly
    // one row left, at the top.
    QCOMPARE(removed.last().at(1).toInt(), 0);
    QCOMPARE(removed.last().at(2).toInt(), 0);
    QCOMPARE(reset.size(), 0);
}

// A model built without a bound keeps every entry.
void TestLogView::modelUnboundedAndCleared()
{
    LogModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < 500; ++i)
        model.append(QString::number(i));
    QCOMPARE(model.rowCount(), 500);
    // The spy starts after the appends, so the single signal it counts comes from clear() alone.
    QSignalSpy changed(&model, &LogModel::changed);
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(changed.size(), 1);
    // Row 0 no longer exists, so index(0) is invalid and data() has to answer it with an empty
    // variant.
    QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
}

// Each entry is an escape sequence followed by one visible "x". The second column is a key that
// selects the branch in formats(), so a new key needs a branch there too.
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
    // 31 asks for red text, 42 for a green background, and 7 swaps them: green text on red is
    // expected.
    QTest::newRow("reverse with colours") << E + "31;42;7mx"
                                          << "reverse-coloured";
    QTest::newRow("colours") << E + "31;42mx"
                             << "coloured";
}

void TestLogView::formats()
{
    QFETCH(QString, entry);
    QFETCH(QString, expect);
    // These take the place of the view's palette colours: an entry that sets no colour is measured
    // against black text on white.
    const QColor text(Qt::black), base(Qt::white);
    const QList<QTextLayout::FormatRange> formats = logRunFormats(renderLogLine(entry), text, base);
    // The escape sequence takes up no characters in the rendered text, so one range from 0 with
    // length 1 covers the "x".
    QCOMPARE(formats.size(), 1);
    const QTextCharFormat f = formats.first().format;
    QCOMPARE(formats.first().start, 0);
    QCOMPARE(formats.first().length, 1);
    // Codes 30 to 37 and 40 to 47 map to palette entries 0 to 7, so 31 is entry 1 and 42 is entry
    // 2.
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
        // The mask drops the alpha byte, so this line compares red, green and blue only; the next
        // one checks the opacity, with a tolerance of 1 because half of 255 is not a whole number.
        QCOMPARE(c.rgb() & 0xffffffu, 0u); // the normal text colour at half opacity
        QVERIFY(qAbs(c.alpha() - 128) <= 1);
    } else if (expect == "hidden")
        QCOMPARE(f.foreground().color().alpha(), 0);
    else if (expect == "reverse") {
        QCOMPARE(f.foreground().color(), base);
        QCOMPARE(f.background().color(), text);
    } else if (expect == "reverse-coloured") {
        QCOMPARE(f.foreground().color(), green);
        QCOMPARE(f.background().color(), red);
    } else {
        // Reached by "coloured", and by any key that has no branch above.
        QCOMPARE(f.foreground().color(), red);
        QCOMPARE(f.background().color(), green);
    }
}

// 80 entries exist before the window, and 30 more follow. The bound of 101 is reached after 21
// rounds, so the last nine appends also remove the oldest row, and following has to survive both
// cases.
void TestLogView::followsNewestEntry()
{
    LogModel model(101);
    for (int i = 0; i < 80; ++i)
        model.append(QStringLiteral("line %1 ").arg(i).repeated(3));
    Window w(&model);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    // Entries written before the view existed are shown from the bottom too.
    QTRY_VERIFY_WITH_TIMEOUT(w.bar()->maximum() > 0 && w.bar()->value() == w.bar()->maximum(), 5000);

    for (int round = 0; round < 30; ++round) { // through the bound: the log turns over
        w.bar()->setValue(0);                  // the user scrolls up to read
        model.append(QStringLiteral("new entry %1").arg(round));
        QTRY_VERIFY_WITH_TIMEOUT(w.bar()->value() == w.bar()->maximum() && w.bar()->value() > 0, 5000);
    }
    QListView *list = w.view->listView();
    // visualRect() is in viewport coordinates, so containment means the whole row is visible, not
    // just its top edge.
    const QRect last = list->visualRect(model.index(model.rowCount() - 1));
    QVERIFY2(list->viewport()->rect().contains(last), "newest row is visible");
}

// Row 1 has 780 characters without a space to break at, row 2 has 1000 characters in short words.
// Both must wrap within the viewport.
void TestLogView::wrapsLongEntries()
{
    LogModel model;
    model.append(QStringLiteral("short"));
    model.append(QStringLiteral("long-entry-without-spaces-").repeated(30));
    model.append(QStringLiteral("word ").repeated(200));
    Window w(&model, {500, 600});
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QListView *list = w.view->listView();
    QTRY_VERIFY(list->visualRect(model.index(0)).height() > 0);
    // The short entry gives the height of an unwrapped row, which keeps the checks below
    // independent of the font.
    const int single = list->visualRect(model.index(0)).height();
    for (int row : {1, 2}) {
        const QRect r = list->visualRect(model.index(row));
        QVERIFY2(r.height() > 3 * single, qPrintable(QStringLiteral("row %1 wraps").arg(row)));
        QVERIFY(r.right() <= list->viewport()->width());
    }
    // A maximum of 0 means there is nothing to scroll to sideways.
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);

    // Narrower window: rows grow taller.
    const int before = list->visualRect(model.index(2)).height();
    w.window.resize(300, 600);
    QTRY_VERIFY(list->visualRect(model.index(2)).height() > before);
}

// The view takes 60 % of the window's height: 744 * 0.6 = 446.4, rounded to 446, and 500 * 0.6 =
// 300. The model is empty, so the height cannot come from the entries.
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
    // Declared before the window, so it is destroyed after the window and the view in it, which
    // was given its context.
    Page page;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *view = new LogView(&model, page.context(), &window);
    // Switched off before the first showing, so that showing is covered by the checks as well.
    view->setFollowNewest(false);
    layout->addWidget(view);
    window.resize(800, 744);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QScrollBar *bar = view->listView()->verticalScrollBar();
    // Without a scroll range the value would be 0 in any case and the checks below would prove
    // nothing.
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
    // A larger font changes the row heights and with them the scroll range, yet the position must
    // stay at the top.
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
    // Twenty spaces draw background without glyphs, which leaves an even area of the colour to
    // count.
    model.append(E + "41m" + QStringLiteral(" ").repeated(20) + E + "0m red background");
    model.append(E + "48;5;21m" + QStringLiteral(" ").repeated(20) + E + "0m 256-colour blue background");
    model.append(E + "48;2;10;200;30m" + QStringLiteral(" ").repeated(20) + E + "0m true-colour background");
    model.append(E + "8m" + QStringLiteral("secret-looking hidden text") + E + "0m after hidden");
    model.append(E + "32mINFO" + E + "0m started " + E + "1;33mbold yellow" + E + "0m " + E + "3mitalic" + E + "0m " +
                 E + "4munderline" + E + "0m " + E + "9mstrike" + E + "0m " + E + "2mdim" + E + "0m " + E +
                 "7mreverse" + E + "0m " + E + "38;5;208morange-256" + E + "0m " + E + "38;2;200;0;200mtrue" + E +
                 "0m");
    // A carriage return and backspaces pass through the drawing here; no check below reads this
    // row's text.
    model.append(QStringLiteral("50%\r100% done, ab\b\bc"));
    Window w(&model, {640, 400});
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    // Row 6 is the last of the seven, so its rectangle is awaited before the picture is taken.
    QTRY_VERIFY(w.view->listView()->visualRect(model.index(6)).height() > 0);

    const QImage image = w.view->grab().toImage();
    // 41 selects palette entry 1, "48;5;21" entry 21, and "48;2;10;200;30" gives red, green and
    // blue directly.
    QVERIFY(countColour(image, rgb(xtermColor(1))) > 100);
    QVERIFY(countColour(image, rgb(xtermColor(21))) > 100);
    QVERIFY(countColour(image, QColor(10, 200, 30)) > 100);
    // Naming a file in this variable saves the picture for a look by eye; unset or empty, nothing
    // is written, and the result is the same either way.
    if (const QByteArray out = qgetenv("SKEIN_LOGVIEW_PNG"); !out.isEmpty())
        w.window.grab().save(QString::fromLocal8Bit(out));

    // A colour does not leak into the next entry: the row after the red one has no red background.
    QListView *list = w.view->listView();
    // The grab is taken from the viewport because visualRect() uses its coordinates; row 2 is the
    // blue one, straight after the red.
    const QImage row = list->viewport()->grab(list->visualRect(model.index(2)).adjusted(0, 0, 0, 0)).toImage();
    QCOMPARE(countColour(row, rgb(xtermColor(1))), 0);
}

// Widgets need the full application object that this macro creates before it runs the tests.
QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
