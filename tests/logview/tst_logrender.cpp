/*
 * Checks how one raw log entry becomes styled runs of text, how the same entry becomes plain text,
 * and which colours the palette indices give. Most cases sit in a table that pairs an entry with
 * the runs expected from renderLogLine. The texts of those runs, joined, are also what
 * logPlainText must return, so one table holds both functions to the same result. A second test
 * compares the two on random entries, where no expected value is written down. The palette test
 * pins colour values by number, which the table mostly names by index only.
 */
#include "logs/logrender.h"

#include <QRandomGenerator>
#include <QTest>

using namespace skein;

// Lets the run list be a column type for addColumn and QFETCH. The macro has to stand at global
// scope, outside any namespace.
Q_DECLARE_METATYPE(QList<skein::StyledRun>)

namespace {

// Being a QString, it makes E + "32m" a string concatenation, and + binds tighter than <<, so each
// entry is joined before it goes into its row.
const QString E = QStringLiteral("\x1b[");

StyledRun run(const QString &text, std::optional<Rgb> fg = {}, std::optional<Rgb> bg = {},
              LogAttribute attribute = LogAttribute::None)
{
    return {text, fg, bg, attribute};
}

// Gives a failed comparison readable text. An unset colour becomes "-", which keeps it apart from
// black, 0,0,0.
QString describe(const QList<StyledRun> &runs)
{
    QStringList out;
    const auto colour = [](const std::optional<Rgb> &c) {
        return c ? QStringLiteral("%1,%2,%3").arg(c->r).arg(c->g).arg(c->b) : QStringLiteral("-");
    };
    for (const StyledRun &r : runs)
        out << QStringLiteral("[%1|fg %2|bg %3|attr %4]")
                   .arg(r.text.toUtf8().toPercentEncoding(" %"), colour(r.foreground), colour(r.background))
                   .arg(int(r.attribute));
    return out.join(QLatin1Char(' '));
}

} // namespace

class TestLogRender : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void renders_data();
    void renders();
    void palette_data();
    void palette();
    void plainTextMatchesRendering();
};

void TestLogRender::renders_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QList<StyledRun>>("expected");

    // Expected colours come from the palette by index, so the rows pin which entry a code selects:
    // 31 selects 1, 94 selects 12.
    const Rgb red = xtermColor(1), green = xtermColor(2), brightBlue = xtermColor(12);
    using L = QList<StyledRun>;
    QTest::newRow("plain") << "hello world" << L{run("hello world")};
    QTest::newRow("empty") << "" << L{};
    QTest::newRow("address stays plain text") << "http://127.0.0.1:5244" << L{run("http://127.0.0.1:5244")};
    // rclone writes no colours: its error level shows as an error all the same; other levels stay plain.
    QTest::newRow("rclone error level") << "2024/05/06 07:08:09 ERROR : a.bin: Failed to copy: 404"
                                        << L{run("2024/05/06 07:08:09 "),
                                             run("ERROR", red, std::nullopt, LogAttribute::Bold),
                                             run(" : a.bin: Failed to copy: 404")};
    QTest::newRow("rclone critical level")
        << "2024/05/06 07:08:09 CRITICAL: Fatal error"
        << L{run("2024/05/06 07:08:09 "), run("CRITICAL", red, std::nullopt, LogAttribute::Bold), run(": Fatal error")};
    QTest::newRow("rclone info level stays plain") << "2024/05/06 07:08:09 INFO  : a.bin: Copied (new)"
                                                   << L{run("2024/05/06 07:08:09 INFO  : a.bin: Copied (new)")};
    QTest::newRow("an error word elsewhere stays plain")
        << "we had an ERROR : here" << L{run("we had an ERROR : here")};

    // Backspaces
    QTest::newRow("bs: ab, two backspaces, c") << "ab\b\bc" << L{run("c")};
    QTest::newRow("bs: at start stays") << "\bx" << L{run("\bx")};
    QTest::newRow("bs: after line feed stays") << "a\n\bx" << L{run("a\n\bx")};
    QTest::newRow("bs: trailing") << "abc\b" << L{run("ab")};
    // A backspace can itself be the character erased: the first takes a, the third takes the
    // second, and z is left. With only two, as in the next row, the second finds nothing before it
    // and stays.
    QTest::newRow("bs: backspace pairs fold too") << "a\b\b\bz" << L{run("z")};
    QTest::newRow("bs: lone backspace after folding stays") << "a\b\bz" << L{run("\bz")};

    // Carriage returns
    QTest::newRow("cr: progress") << "50%\r100%" << L{run("100%")};
    // A carriage return goes back to the start of the line and later text overwrites in place, so
    // XY covers ab and cdef remains.
    QTest::newRow("cr: partial overwrite") << "abcdef\rXY" << L{run("XYcdef")};
    QTest::newRow("cr: crlf becomes lf") << "a\r\r\nb" << L{run("a\nb")};
    QTest::newRow("cr: trailing stays") << "abc\r" << L{run("abc\r")};
    QTest::newRow("cr: run of crs") << "abc\r\r\rX" << L{run("Xbc")};
    // Two overwrites in turn: ab over 12345 gives ab345, then c gives cb345.
    QTest::newRow("cr: repeated") << "12345\rab\rc" << L{run("cb345")};
    QTest::newRow("cr: per line") << "aaa\rb\nccc\rdd" << L{run("baa\nddc")};
    QTest::newRow("bs then cr") << "xy\b\rQ" << L{run("Q")};

    // SGR examples
    QTest::newRow("INFO green, then normal")
        << E + "32mINFO" + E + "0m started" << L{run("INFO", green), run(" started")};
    // Bold holds for a only, while a colour lasts until it is changed or reset.
    QTest::newRow("bold red a, green b") << E + "1;31ma" + E + "32mb"
                                         << L{run("a", red, {}, LogAttribute::Bold), run("b", green)};
    QTest::newRow("erase in line dropped") << "x" + E + "2Kafter" << L{run("x"), run("after")};
    // The erase sequence leaves b without any style but does not clear the remembered red, which c
    // takes up again along with bold.
    QTest::newRow("non-SGR text unstyled, colour carries on")
        << E + "31ma" + E + "Kb" + E + "1mc" << L{run("a", red), run("b"), run("c", red, {}, LogAttribute::Bold)};
    QTest::newRow("private parameters dropped") << E + "?25lhidden" << L{run("hidden")};
    // It ends in m, yet the > makes it private; read as a plain 4 it would underline the text.
    QTest::newRow("private SGR-like dropped") << E + ">4mtext" << L{run("text")};
    QTest::newRow("intermediate before final") << E + "1 qcursor" << L{run("cursor")};
    QTest::newRow("attribute applies once")
        << E + "4;31ma" + E + "42mb" << L{run("a", red, {}, LogAttribute::Underline), run("b", red, green)};
    QTest::newRow("later attribute replaces") << E + "1;3mx" << L{run("x", {}, {}, LogAttribute::Italic)};
    QTest::newRow("all attributes")
        << E + "1ma" + E + "2mb" + E + "3mc" + E + "4md" + E + "5me" + E + "7mf" + E + "8mg" + E + "9mh"
        << L{run("a", {}, {}, LogAttribute::Bold),   run("b", {}, {}, LogAttribute::Dim),
             run("c", {}, {}, LogAttribute::Italic), run("d", {}, {}, LogAttribute::Underline),
             run("e", {}, {}, LogAttribute::Blink),  run("f", {}, {}, LogAttribute::Reverse),
             run("g", {}, {}, LogAttribute::Hidden), run("h", {}, {}, LogAttribute::StrikeThrough)};
    // An empty parameter counts as 0, the full reset.
    QTest::newRow("empty parameter resets") << E + "31;41ma" + E + "mb" << L{run("a", red, red), run("b")};
    QTest::newRow("reset inside list") << E + "31;0;32ma" << L{run("a", green)};
    QTest::newRow("39 and 49") << E + "31;41ma" + E + "39mb" + E + "49mc"
                               << L{run("a", red, red), run("b", {}, red), run("c")};
    QTest::newRow("bright colours") << E + "94;101mx" << L{run("x", brightBlue, xtermColor(9))};
    QTest::newRow("unknown parameter ignored") << E + "31;6;53mx" << L{run("x", red)};
    QTest::newRow("empty runs dropped") << E + "31m" + E + "32mx" + E + "0m" << L{run("x", green)};

    // 256 colours and true colour
    QTest::newRow("256 fg cube") << E + "38;5;196mx" << L{run("x", Rgb{255, 0, 0})};
    QTest::newRow("256 bg grey") << E + "48;5;244mx" << L{run("x", {}, Rgb{128, 128, 128})};
    QTest::newRow("256 basic index") << E + "38;5;2mx" << L{run("x", green)};
    // The bad index 300 is used up together with 38;5, so no colour is set and the 1 after it
    // still means bold.
    QTest::newRow("256 out of range consumes") << E + "38;5;300;1mx" << L{run("x", {}, {}, LogAttribute::Bold)};
    QTest::newRow("256 missing index") << E + "38;5mx" << L{run("x")};
    QTest::newRow("true colour fg and bg")
        << E + "38;2;10;20;30;48;2;1;2;3mx" << L{run("x", Rgb{10, 20, 30}, Rgb{1, 2, 3})};
    // All three components are used up although 300 is too large. Otherwise the 30 would be read
    // as a colour code of its own.
    QTest::newRow("true colour out of range consumes")
        << E + "38;2;10;300;30;4mx" << L{run("x", {}, {}, LogAttribute::Underline)};
    QTest::newRow("true colour too few parameters") << E + "38;2;10;20mx" << L{run("x")};
    // Only the 38 is skipped here: 7 and 31 are then read as ordinary parameters, reverse and red.
    QTest::newRow("38 with unknown mode") << E + "38;7;31mx" << L{run("x", red, {}, LogAttribute::Reverse)};
    QTest::newRow("huge number ignored") << E + "99999999999999999999;32mx" << L{run("x", green)};

    // Malformed
    QTest::newRow("no final character") << "a" + E + "31" << L{run("a"), run("31")};
    QTest::newRow("bad character after introducer") << E + "\x01x" << L{run("\x01x")};
    QTest::newRow("introducer at end") << "a" + E << L{run("a")};
    QTest::newRow("escape without bracket stays") << "\x1bXa" << L{run("\x1bXa")};
    QTest::newRow("malformed keeps colour state")
        << E + "31ma" + E + ";;" + E + "1mb" << L{run("a", red), run(";;"), run("b", red, {}, LogAttribute::Bold)};
}

void TestLogRender::renders()
{
    QFETCH(QString, input);
    QFETCH(QList<StyledRun>, expected);
    const QList<StyledRun> runs = renderLogLine(input);
    // The text form is compared first because a failing QCOMPARE leaves the function, and this one
    // shows the content of the runs.
    QCOMPARE(describe(runs), describe(expected));
    QCOMPARE(runs, expected);
    // What a search and a copy see: the same characters, without the runs' looks.
    QString shown;
    for (const StyledRun &r : expected)
        shown += r.text;
    QCOMPARE(logPlainText(input), shown);
}

void TestLogRender::plainTextMatchesRendering()
{
    // logPlainText finds sequences its own way; random entries of the characters that matter
    // must show exactly what the full rendering shows.
    const QString alphabet = QStringLiteral("\x1b\x1b[[[;;0123456789mmKHA!<?= ,#@~abc\r\b\n");
    // The fixed seed gives the same entries on every run, so a failure can be repeated.
    QRandomGenerator random(2024);
    for (int n = 0; n < 20000; ++n) {
        QString entry;
        // The upper bound is exclusive: entries have 1 to 23 characters.
        const int length = random.bounded(1, 24);
        for (int i = 0; i < length; ++i)
            entry += alphabet.at(random.bounded(int(alphabet.size())));
        QString shown;
        for (const StyledRun &r : renderLogLine(entry))
            shown += r.text;
        // Percent encoding keeps control characters readable in the failure message.
        QVERIFY2(logPlainText(entry) == shown, entry.toUtf8().toPercentEncoding().constData());
    }
}

void TestLogRender::palette_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");
    QTest::newRow("cube start") << 16 << 0 << 0 << 0;
    QTest::newRow("cube blue") << 21 << 0 << 0 << 255;
    // 110 - 16 = 94 = 2 * 36 + 3 * 6 + 4, and the cube levels 2, 3 and 4 are 135, 175 and 215.
    QTest::newRow("cube mixed") << 110 << 135 << 175 << 215;
    QTest::newRow("cube end") << 231 << 255 << 255 << 255;
    QTest::newRow("grey start") << 232 << 8 << 8 << 8;
    QTest::newRow("grey end") << 255 << 238 << 238 << 238;
}

void TestLogRender::palette()
{
    QFETCH(int, index);
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    // The parentheses around Rgb keep the macro from splitting its arguments at the commas inside
    // the braces.
    QCOMPARE(xtermColor(index), (Rgb{quint8(r), quint8(g), quint8(b)}));
    // 0-15 are the basic palette, normal then bright
    QCOMPARE(xtermColor(3), renderLogLine(E + "33mx").first().foreground.value());
    QCOMPARE(xtermColor(11), renderLogLine(E + "93mx").first().foreground.value());
}

QTEST_GUILESS_MAIN(TestLogRender)
#include "tst_logrender.moc"
