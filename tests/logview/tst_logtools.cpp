// The reader's tools of the log view: find, selection, copy and save, driven through the widgets.

#include "logs/logrender.h"
#include "logs/logsearch.h"
#include "logviewwindow.h"
#include "shell/logdelegate.h"
#include "shell/logfindbar.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

using namespace skein;

namespace {

const QString E = QStringLiteral("\x1b[");
const QColor kCurrent(0xff, 0x96, 0x32);

// Every match of the search, recomputed from scratch.
QList<LogMatch> bruteForce(const LogModel &model, const QString &term)
{
    QList<LogMatch> all;
    for (int row = 0; row < model.rowCount(); ++row)
        for (int start : findAll(logPlainText(model.entries().at(row)), term))
            all.append({row, start, int(term.size())});
    return all;
}

// Twelve "needle"s: two in a coloured entry (one split by colour codes), one at the end of an entry
// that wraps over many lines, the rest in plain entries between filler.
LogModel *needleLog(QObject *parent)
{
    auto *model = new LogModel(-1, parent);
    for (int i = 0; i < 30; ++i)
        model->append(QStringLiteral("filler line %1").arg(i));
    model->append(E + "31mred NEEDLE" + E + "0m and " + E + "32mnee" + E + "1;33mdle" + E + "0m split by colours");
    for (int i = 0; i < 8; ++i)
        model->append(QStringLiteral("plain needle %1").arg(i));
    model->append(QStringLiteral("wrapped words ").repeated(400) + QStringLiteral("needle at the end"));
    for (int i = 0; i < 40; ++i)
        model->append(QStringLiteral("more filler %1").arg(i));
    model->append(QStringLiteral("Needle, the last one"));
    return model;
}

QString countText(const Window &w)
{
    return w.view->findBar()->countLabel()->text();
}

// Whether the current match's marking is drawn inside the visible part of the list.
bool currentMatchShown(const Window &w)
{
    QListView *list = w.view->listView();
    return countColour(list->viewport()->grab().toImage(), kCurrent) > 20;
}

} // namespace

class TestLogTools : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void counts_data();
    void counts();
    void searchFollowsChanges();
    void findWithKeys();
    void findRevealsWrappedAndColouredMatches();
    void foundMatchHoldsTheView();
    void selectAndCopy();
    void copyAll();
    void saveToFile();
};

void TestLogTools::counts_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("term");
    QTest::addColumn<int>("total");
    QTest::newRow("case-insensitive") << QStringList{"Needle needle", "NEEDLE", "none"} << "nEEdle" << 3;
    QTest::newRow("across colour codes") << QStringList{E + "32mINFO" + E + "0m started"} << "info started" << 1;
    QTest::newRow("codes are not text") << QStringList{E + "32mINFO" + E + "0m"} << "32m" << 0;
    QTest::newRow("overwritten by a carriage return") << QStringList{"50%\r100%"} << "50%" << 0;
    QTest::newRow("what the carriage return left") << QStringList{"abcdef\rXY"} << "xycd" << 1;
    QTest::newRow("non-overlapping") << QStringList{"aaaaa"} << "aa" << 2;
    QTest::newRow("empty term") << QStringList{"anything"} << "" << 0;
    QTest::newRow("non-ASCII") << QStringList{"服务器已启动", "ÉTÉ été"} << "été" << 2;
}

void TestLogTools::counts()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, term);
    QFETCH(int, total);
    LogModel model;
    for (const QString &entry : entries)
        model.append(entry);
    LogSearch search(&model);
    search.setTerm(term);
    QCOMPARE(search.total(), total);
    QCOMPARE(search.currentOrdinal(), total > 0 ? 1 : 0);
    QCOMPARE(bruteForce(model, term).size(), total);
}

void TestLogTools::searchFollowsChanges()
{
    // A bounded log turning over while the reader steps through it: after every change the count,
    // the current match and its position agree with a search from scratch.
    LogModel model(20);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < 25; ++i) // entries from before the search: it starts on a full log
        model.append(QStringLiteral("early %1 hit").arg(i));
    LogSearch search(&model);
    search.setTerm(QStringLiteral("hit"));
    QRandomGenerator random(1234);
    for (int step = 0; step < 600; ++step) {
        const int action = random.bounded(10);
        if (action < 6) {
            const int hits = random.bounded(3);
            model.append(QStringLiteral("entry %1 ").arg(step) + QStringLiteral("HIT ").repeated(hits) +
                         (random.bounded(2) ? E + "32mh" + E + "0mit" : QString()));
        } else if (action < 8) {
            search.next();
        } else if (action < 9) {
            search.previous();
        } else if (step % 97 == 0) {
            model.clear();
        }
        const QList<LogMatch> all = bruteForce(model, QStringLiteral("hit"));
        QCOMPARE(search.total(), int(all.size()));
        if (all.isEmpty()) {
            QCOMPARE(search.currentOrdinal(), 0);
            continue;
        }
        QVERIFY2(search.currentOrdinal() >= 1, qPrintable(QStringLiteral("step %1").arg(step)));
        QCOMPARE(search.current(), all.at(search.currentOrdinal() - 1));
    }

    // Stepping wraps around both ends.
    model.clear();
    for (int i = 0; i < 3; ++i)
        model.append(QStringLiteral("hit %1").arg(i));
    search.setTerm(QStringLiteral("hit"));
    QCOMPARE(search.currentOrdinal(), 1);
    search.previous();
    QCOMPARE(search.currentOrdinal(), 3);
    search.next();
    QCOMPARE(search.currentOrdinal(), 1);
}

void TestLogTools::findWithKeys()
{
    QObject owner;
    LogModel *model = needleLog(&owner);
    Window w(model);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.window)); // shortcuts need the active window
    QListView *list = w.view->listView();
    LogFindBar *bar = w.view->findBar();
    QVERIFY(!bar->isVisible());

    list->setFocus();
    list->scrollToTop();
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(bar->isVisible());
    QTRY_VERIFY(bar->field()->hasFocus());
    QTest::keyClicks(bar->field(), QStringLiteral("needle"));
    QCOMPARE(w.view->search()->total(), 12);
    QCOMPARE(countText(w), QStringLiteral("1 of 12"));

    QTest::keyClick(bar->field(), Qt::Key_Return);
    QTest::keyClick(bar->field(), Qt::Key_Enter);
    QCOMPARE(countText(w), QStringLiteral("3 of 12"));
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(countText(w), QStringLiteral("2 of 12"));
    QTest::keyClick(bar->field(), Qt::Key_F3);
    QCOMPARE(countText(w), QStringLiteral("3 of 12"));
    QTest::keyClick(bar->field(), Qt::Key_F3, Qt::ShiftModifier);
    QTest::keyClick(bar->field(), Qt::Key_F3, Qt::ShiftModifier);
    QTest::keyClick(bar->field(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(countText(w), QStringLiteral("12 of 12")); // around the top
    QTest::mouseClick(bar->nextButton(), Qt::LeftButton);
    QCOMPARE(countText(w), QStringLiteral("1 of 12"));
    // F3 also works with the focus in the list.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F3);
    QCOMPARE(countText(w), QStringLiteral("2 of 12"));

    w.page.i18n.setLanguage(QStringLiteral("zh-CN"));
    QCOMPARE(countText(w), QStringLiteral("第 2 项，共 12 项"));
    QTest::keyClicks(bar->field(), QStringLiteral("-nowhere"));
    QCOMPARE(countText(w), QStringLiteral("无结果"));
    w.page.i18n.setLanguage(QStringLiteral("en"));
    QCOMPARE(countText(w), QStringLiteral("No results"));

    // Escape closes the find row and clears the marks; Ctrl+F brings the last term back.
    bar->field()->setFocus();
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QCOMPARE(w.view->search()->total(), 0);
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(bar->field()->selectedText(), QStringLiteral("needle-nowhere"));
    QTest::keyClick(bar->field(), Qt::Key_Backspace);
    QTest::keyClicks(bar->field(), QStringLiteral("NEEDLE"));
    QCOMPARE(w.view->search()->total(), 12);
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    QVERIFY(!bar->isVisible());
}

void TestLogTools::findRevealsWrappedAndColouredMatches()
{
    QObject owner;
    LogModel *model = needleLog(&owner);
    Window w(model, {500, 744});
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.window)); // shortcuts need the active window
    QListView *list = w.view->listView();
    LogFindBar *bar = w.view->findBar();
    const int wrappedRow = 39;
    QTRY_VERIFY(list->visualRect(list->model()->index(wrappedRow, 0)).height() > list->viewport()->height());

    w.view->openFind();
    list->scrollToTop();
    QTest::keyClicks(bar->field(), QStringLiteral("needle"));
    // The first match: coloured red text, marked with the current colour and in view.
    QCOMPARE(w.view->search()->current(), (LogMatch{30, 4, 6}));
    QTRY_VERIFY(currentMatchShown(w));
    // The second one is split by colour codes and still found whole.
    QTest::keyClick(bar->field(), Qt::Key_Return);
    QCOMPARE(w.view->search()->current(), (LogMatch{30, 15, 6}));
    QCOMPARE(logPlainText(model->entries().at(30)).mid(15, 6), QStringLiteral("needle"));
    QTRY_VERIFY(currentMatchShown(w));

    // The match at the end of an entry taller than the box: its own line is brought into view.
    for (int i = 0; i < 9; ++i)
        QTest::keyClick(bar->field(), Qt::Key_Return);
    QCOMPARE(w.view->search()->current().row, wrappedRow);
    QCOMPARE(countText(w), QStringLiteral("11 of 12"));
    const QModelIndex index = list->model()->index(wrappedRow, 0);
    auto *delegate = static_cast<LogLineDelegate *>(list->itemDelegate());
    const LogMatch match = w.view->search()->current();
    const QRectF text =
        delegate->textRect(index, match.start, match.length).translated(list->visualRect(index).topLeft());
    QVERIFY2(text.top() > 0 && QRectF(list->viewport()->rect()).contains(text),
             "the wrapped entry's last line with the match is visible");
    QVERIFY(list->visualRect(index).top() < 0); // the row's start is scrolled out above
    QTRY_VERIFY(currentMatchShown(w));
    if (const QByteArray out = qgetenv("SKEIN_FINDBAR_PNG"); !out.isEmpty())
        w.window.grab().save(QString::fromLocal8Bit(out));
}

void TestLogTools::foundMatchHoldsTheView()
{
    QObject owner;
    LogModel *model = needleLog(&owner);
    Window w(model);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.window)); // shortcuts need the active window
    QScrollBar *scroll = w.bar();
    QTRY_VERIFY(scroll->maximum() > 0 && scroll->value() == scroll->maximum());

    w.view->openFind();
    QTest::keyClicks(w.view->findBar()->field(), QStringLiteral("red needle"));
    QTRY_VERIFY(currentMatchShown(w));
    const int held = scroll->value();
    QVERIFY(held < scroll->maximum());
    for (int i = 0; i < 5; ++i)
        model->append(QStringLiteral("new entry %1").arg(i));
    QCoreApplication::processEvents();
    w.view->listView()->doItemsLayout();
    QCOMPARE(scroll->value(), held); // the reader stays at the match
    QVERIFY(currentMatchShown(w));

    // Closing find lets the view follow the newest entry again.
    QTest::keyClick(w.view->findBar()->field(), Qt::Key_Escape);
    model->append(QStringLiteral("after find"));
    QTRY_VERIFY(scroll->value() == scroll->maximum());
}

void TestLogTools::selectAndCopy()
{
    LogModel model;
    model.append(E + "32mINFO" + E + "0m[000001] " + E + "36mGET" + E + "0m /api/fs/list");
    model.append(QStringLiteral("plain second entry"));
    model.append(E + "1;31mERRO" + E + "0m failed: ab\b\bc");
    model.append(QStringLiteral("fourth\tentry"));
    model.append(QStringLiteral("fifth entry"));
    Window w(&model);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.window)); // shortcuts need the active window
    QListView *list = w.view->listView();
    QTRY_VERIFY(list->visualRect(list->model()->index(4, 0)).height() > 0);
    const auto centre = [&](int row) { return list->visualRect(list->model()->index(row, 0)).center(); };
    QClipboard *clipboard = QGuiApplication::clipboard();

    // Mouse: a click, then a shift-click; Ctrl+C copies the rows as shown, without colour codes.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(2));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("INFO[000001] GET /api/fs/list\nplain second entry\nERRO failed: c"));

    // Keyboard: Shift+Down extends from the current row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre(3));
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("fourth\tentry\nfifth entry"));

    // Mouse drag from the second row down to the fourth.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centre(1));
    QTest::mouseMove(list->viewport(), centre(2));
    QTest::mouseMove(list->viewport(), centre(3));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centre(3));
    QCOMPARE(w.view->selectedText(), QStringLiteral("plain second entry\nERRO failed: c\nfourth\tentry"));

    // Ctrl+A takes everything; Escape drops the selection, and Ctrl+C then leaves the clipboard alone.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), w.view->allText());
    QCOMPARE(clipboard->text().count(QLatin1Char('\n')), 4);
    QTest::keyClick(list, Qt::Key_Escape);
    QVERIFY(!list->selectionModel()->hasSelection());
    clipboard->setText(QStringLiteral("untouched"));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("untouched"));
}

void TestLogTools::copyAll()
{
    LogModel model;
    model.append(E + "33mWARN" + E + "0m first");
    model.append(QStringLiteral("second"));
    Window w(&model);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.window)); // shortcuts need the active window
    QTest::mouseClick(w.view->copyAllButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("WARN first\nsecond"));
}

void TestLogTools::saveToFile()
{
    LogModel model;
    model.append(E + "32mINFO" + E + "0m started on " + E + "1m127.0.0.1:5244" + E + "0m");
    model.append(QStringLiteral("服务已启动 ✓"));
    Window w(&model);
    w.view->setSaveName(QStringLiteral("skein-server-log.txt"));
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QTest::mouseClick(w.view->saveButton(), Qt::LeftButton);

    // The host's save dialog (Qt's own, where no native one can run): the user picks a file.
    QFileDialog *dialog = nullptr;
    QTRY_VERIFY([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if ((dialog = qobject_cast<QFileDialog *>(top)) && top->isVisible())
                return true;
        return false;
    }());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Save to file"));
    QVERIFY(dialog->selectedFiles().value(0).endsWith(QStringLiteral("/skein-server-log.txt")));
    const QString target = w.page.dir.filePath(QStringLiteral("saved.txt"));
    dialog->selectFile(target);
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides its accept()

    QFile saved(target);
    QTRY_VERIFY(saved.exists() && saved.size() > 0);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), QStringLiteral("INFO started on 127.0.0.1:5244\n服务已启动 ✓\n"));
}

QTEST_MAIN(TestLogTools)
#include "tst_logtools.moc"
