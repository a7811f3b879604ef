#include "logrender.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>

namespace skein {

namespace {

// VS Code's terminal palette: readable on both light and dark backgrounds.
constexpr std::array<Rgb, 16> kBasicColors{{
    {0, 0, 0},
    {205, 49, 49},
    {13, 188, 121},
    {229, 229, 16},
    {36, 114, 200},
    {188, 63, 188},
    {17, 168, 205},
    {229, 229, 229},
    {102, 102, 102},
    {241, 76, 76},
    {35, 209, 139},
    {245, 245, 67},
    {59, 142, 234},
    {214, 112, 214},
    {41, 184, 219},
    {255, 255, 255},
}};

// The six steps of each channel in the xterm colour cube; they are not evenly spaced, so they are
// looked up rather than computed.
constexpr std::array<quint8, 6> kCubeLevels{0, 95, 135, 175, 215, 255};

QString foldBackspaces(QString text)
{
    // Each pass removes characters directly followed by a backspace, together with it, and that
    // can bring a new pair together: "abc\b\bX" becomes "ab\bX" and then "aX". The loop ends with
    // the first pass that removes nothing.
    for (;;) {
        QString out;
        out.reserve(text.size());
        bool removed = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A line feed is never erased, so a backspace cannot join two lines.
            if (i + 1 < text.size() && text[i] != QLatin1Char('\n') && text[i + 1] == QLatin1Char('\b')) {
                ++i;
                removed = true;
                continue;
            }
            out += text[i];
        }
        if (!removed)
            return text;
        text = std::move(out);
    }
}

// Overwrites each line from its start with what follows a carriage return, as a terminal does.
QString foldCarriageReturns(const QString &text)
{
    if (!text.contains(QLatin1Char('\r')))
        return text;
    static const QRegularExpression crlf(QStringLiteral("\r+\n"));
    QString joined = text;
    // Carriage returns right before a line feed only end the line; left in, they would be taken
    // for an overwrite.
    joined.replace(crlf, QStringLiteral("\n"));
    QStringList lines = joined.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        // Each round folds the first run of carriage returns in the line, so the loop ends when
        // none is left or only trailing ones are.
        for (;;) {
            const qsizetype cr = line.indexOf(QLatin1Char('\r'));
            if (cr < 0)
                break;
            qsizetype from = cr;
            while (from < line.size() && line[from] == QLatin1Char('\r'))
                ++from;
            if (from == line.size())
                break; // carriage returns at the very end stay
            qsizetype to = line.indexOf(QLatin1Char('\r'), from);
            if (to < 0)
                to = line.size();
            const QString newer = line.mid(from, to - from);
            const QString older = line.left(cr);
            // The newer text covers the start and a longer older text shows past its end:
            // "100%\r5%" becomes "5%0%". Anything from the next carriage return on waits for the
            // next round.
            line = newer + older.mid(newer.size()) + line.mid(to);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

struct SgrState {
    std::optional<Rgb> foreground;
    std::optional<Rgb> background;
    // There is room for one attribute only, so a later one replaces an earlier one: "1;4" gives
    // underline without bold.
    LogAttribute attribute = LogAttribute::None;
};

// Digits only reach here; an empty parameter counts as "not a number".
std::optional<qint64> parameterValue(const QString &p)
{
    if (p.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : p) {
        value = value * 10 + (c.unicode() - '0');
        // Stopping here also keeps a very long run of digits from overflowing.
        if (value > 1'000'000)
            return value; // far outside every range we honour
    }
    return value;
}

std::optional<Rgb> rgbFrom(const QStringList &params, qsizetype at)
{
    // All three components must be present and at most 255; otherwise there is no colour at all
    // and the caller keeps the one it had.
    if (at + 2 >= params.size())
        return std::nullopt;
    std::array<quint8, 3> c{};
    for (int k = 0; k < 3; ++k) {
        const auto v = parameterValue(params[at + k]);
        if (!v || *v > 255)
            return std::nullopt;
        c[k] = quint8(*v);
    }
    return Rgb{c[0], c[1], c[2]};
}

void applySgr(SgrState &state, const QString &parameters)
{
    // Indexed by the SGR number itself. Entries 0 and 6 only hold their places, as neither number
    // reaches the lookup.
    static const std::array<LogAttribute, 10> attributes{
        LogAttribute::None,      LogAttribute::Bold,         LogAttribute::Dim,  LogAttribute::Italic,
        LogAttribute::Underline, LogAttribute::Blink,        LogAttribute::None, LogAttribute::Reverse,
        LogAttribute::Hidden,    LogAttribute::StrikeThrough};
    const QStringList params = parameters.split(QLatin1Char(';'));
    for (qsizetype i = 0; i < params.size(); ++i) {
        const auto value = parameterValue(params[i]);
        // Splitting an empty string gives one empty parameter, so ESC [ m resets everything just
        // as ESC [ 0 m does.
        if (!value || *value == 0) {
            state = {};
            continue;
        }
        const qint64 n = *value;
        if (n >= 1 && n <= 9 && n != 6) {
            state.attribute = attributes[n];
        } else if (n >= 30 && n <= 37) {
            state.foreground = kBasicColors[n - 30];
        } else if (n >= 90 && n <= 97) {
            // The bright colours are the second half of the table: 91 gives index 9.
            state.foreground = kBasicColors[n - 90 + 8];
        } else if (n >= 40 && n <= 47) {
            state.background = kBasicColors[n - 40];
        } else if (n >= 100 && n <= 107) {
            state.background = kBasicColors[n - 100 + 8];
        } else if (n == 39) {
            state.foreground.reset();
        } else if (n == 49) {
            state.background.reset();
        } else if (n == 38 || n == 48) {
            auto &target = n == 38 ? state.foreground : state.background;
            const QString mode = i + 1 < params.size() ? params[i + 1] : QString();
            if (mode == QLatin1String("5")) {
                const auto index = i + 2 < params.size() ? parameterValue(params[i + 2]) : std::nullopt;
                if (index && *index <= 255)
                    target = xtermColor(int(*index));
                // The mode and index are skipped even when the index is missing or out of range.
                // Otherwise the 5 and 1 of "38;5;1" would be read again as blink and bold.
                i += 2;
            } else if (mode == QLatin1String("2")) {
                if (const auto rgb = rgbFrom(params, i + 2))
                    target = *rgb;
                // Skips the mode and three components in the same way; going past the end simply
                // ends the loop.
                i += 4;
            }
        }
    }
}

} // namespace

Rgb xtermColor(int index)
{
    // A negative index is treated as 0, and one above 255 gets the last grey.
    if (index < 16)
        return kBasicColors[std::max(index, 0)];
    if (index < 232) {
        const int i = index - 16;
        // The offset is read as three base-6 digits, red first: 196 gives 180, digits 5, 0, 0, and
        // so (255, 0, 0).
        return {kCubeLevels[i / 36], kCubeLevels[(i / 6) % 6], kCubeLevels[i % 6]};
    }
    // A grey ramp in steps of 10, from 8 at index 232 to 238 at 255.
    const auto grey = quint8(8 + 10 * (std::min(index, 255) - 232));
    return {grey, grey, grey};
}

namespace {
// rclone writes its level as a word, without colours: "2024/01/02 03:04:05 ERROR : a.bin: …".
const QRegularExpression rcloneLevel(QStringLiteral(R"(^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )(ERROR|CRITICAL)( ?: ))"));
} // namespace

QList<StyledRun> renderLogLine(const QString &text)
{
    // A line without colours of its own whose level is an error shows that level as an error.
    if (!text.contains(QChar(0x1b)) && !text.contains(QChar(0x08)) && !text.contains(u'\r')) {
        const QRegularExpressionMatch level = rcloneLevel.match(text);
        if (level.hasMatch()) {
            QList<StyledRun> runs{{level.captured(1), std::nullopt, std::nullopt, LogAttribute::None},
                                  {level.captured(2), xtermColor(1), std::nullopt, LogAttribute::Bold}};
            const QString rest = text.mid(level.capturedEnd(2));
            if (!rest.isEmpty())
                runs.append({rest, std::nullopt, std::nullopt, LogAttribute::None});
            return runs;
        }
    }
    // private parameters, parameters, intermediates, final character, then the piece's text
    static const QRegularExpression sequence(
        QStringLiteral("^([!<-?]*)([0-9;]*)[\\x{20}-\\x{2c}]*([\\x{40}-\\x{7e}])"));
    static const QString introducer = QStringLiteral("\x1b[");

    const QString folded = foldCarriageReturns(foldBackspaces(text));
    const QStringList pieces = folded.split(introducer);
    QList<StyledRun> runs;
    const auto add = [&runs](QString piece, const SgrState &state) {
        if (!piece.isEmpty())
            runs.append({std::move(piece), state.foreground, state.background, state.attribute});
    };

    SgrState state;
    add(pieces.first(), {});
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString &piece = pieces[i];
        const QRegularExpressionMatch m = sequence.match(piece);
        if (!m.hasMatch()) {
            add(piece, {});
            continue;
        }
        const QString rest = piece.mid(m.capturedEnd());
        if (!m.capturedView(1).isEmpty() || m.capturedView(3) != QLatin1String("m")) {
            add(rest, {});
            continue;
        }
        state.attribute = LogAttribute::None;
        applySgr(state, m.captured(2));
        add(rest, state);
    }
    return runs;
}

QString logPlainText(const QString &text)
{
    // Backspaces and carriage returns rewrite the line: only the full rendering knows the result.
    if (std::any_of(text.cbegin(), text.cend(),
                    [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\b'); })) {
        QString joined;
        for (const StyledRun &run : renderLogLine(text))
            joined += run.text;
        return joined;
    }
    // Otherwise the shown text is the text without its control sequences, found as renderLogLine
    // finds them (a piece after ESC [ that is no sequence only loses the introducer). This runs
    // for every entry a search looks at, so it avoids the full rendering.
    static const QString introducer = QStringLiteral("\x1b[");
    qsizetype next = text.indexOf(introducer);
    if (next < 0)
        return text;
    QString out = text.first(next);
    const auto in = [](QChar c, char16_t from, char16_t to) { return c.unicode() >= from && c.unicode() <= to; };
    while (next >= 0) {
        const qsizetype start = next + 2;
        next = text.indexOf(introducer, start);
        const qsizetype end = next < 0 ? text.size() : next;
        // The three loops follow the groups of renderLogLine's expression in order. The final
        // character lies in none of the ranges they skip, so taking as much as possible each time
        // stops where the expression does.
        qsizetype i = start;
        while (i < end && (text[i] == QLatin1Char('!') || in(text[i], u'<', u'?')))
            ++i;
        while (i < end && (in(text[i], u'0', u'9') || text[i] == QLatin1Char(';')))
            ++i;
        while (i < end && in(text[i], 0x20, 0x2c))
            ++i;
        const bool sequence = i < end && in(text[i], 0x40, 0x7e);
        // A sequence is skipped with its final character: in "x", ESC, "[31mred" the scan stops at
        // the m at 5 and copies from 6, giving "xred".
        out += QStringView(text).sliced(sequence ? i + 1 : start, end - (sequence ? i + 1 : start));
    }
    return out;
}

QString logCopyText(const QString &text)
{
    QString out = logPlainText(text);
    // Done last, because the steps before need these characters to find what is shown. Offsets
    // into this result need not match the drawn entry.
    out.removeIf([](QChar c) { return c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n'); });
    return out;
}

} // namespace skein
