// Every colour pair the page draws, in both themes, against the WCAG 2 ratios: 4.5:1 for text on its
// background, 3:1 for a control's edge, check mark or knob beside what surrounds it. The colours come
// from the theme and the palette the program sets, the log's from the delegate's own rules.

#include "logs/logrender.h"
#include "shell/contrast.h"
#include "shell/logdelegate.h"
#include "shell/pagestyle.h"
#include "shell/theme.h"
#include "views/storage/storagetable.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

using namespace skein;

namespace {

constexpr double kText = 4.5;
constexpr double kControl = 3.0;
// How far apart, as a contrast ratio, a button's disabled fill stands from its enabled one.
constexpr double kApart = 2.0;

struct Pair {
    const char *what;
    QColor front;
    QColor back;
    double needed;
};

QList<Pair> themePairs(bool dark)
{
    const ThemeColors c = themeColors(dark);
    const QPalette p = themePalette(dark);
    const QColor base = p.color(QPalette::Base);
    const QColor softPrimary = composite(c.primarySoft, c.window);
    const QColor softDanger = composite(c.dangerSoft, c.window);
    QList<Pair> pairs = {
        {"text on the window", c.text, c.window, kText},
        {"text on a card", c.text, c.surface, kText},
        {"muted text on the window", c.muted, c.window, kText},
        {"muted text on a card", c.muted, c.surface, kText},
        {"palette: window text", p.color(QPalette::WindowText), p.color(QPalette::Window), kText},
        {"palette: field text", p.color(QPalette::Text), base, kText},
        {"palette: placeholder", p.color(QPalette::PlaceholderText), base, kText},
        {"palette: button text", p.color(QPalette::ButtonText), p.color(QPalette::Button), kText},
        {"palette: selected entry (drop-down lists, selections)", p.color(QPalette::HighlightedText),
         p.color(QPalette::Highlight), kText},
        {"palette: tooltip", p.color(QPalette::ToolTipText), p.color(QPalette::ToolTipBase), kText},
        {"palette: link", p.color(QPalette::Link), p.color(QPalette::Window), kText},
        {"palette: alternate rows", p.color(QPalette::Text), p.color(QPalette::AlternateBase), kText},
        {"selected tab, outline-primary button", c.primary, c.window, kText},
        {"outline-primary button hovered", c.primary, softPrimary, kText},
        {"menu entry under the pointer", c.text, softPrimary, kText},
        {"outline-secondary button", c.secondaryText, c.window, kText},
        {"outline-secondary button hovered", c.secondaryText, c.surface, kText},
        {"danger label", c.danger, c.window, kText},
        {"danger notice", c.danger, softDanger, kText},
        {"green link", c.success, c.window, kText},
        {"gradient button", c.gradientText, c.gradientFrom, kText},
        {"gradient button, its other end", c.gradientText, c.gradientTo, kText},
        {"gradient button hovered", c.gradientText, c.gradientHoverFrom, kText},
        {"gradient button hovered, its other end", c.gradientText, c.gradientHoverTo, kText},
        {"field edge", c.outline, base, kControl},
        {"field edge on the window", c.outline, c.window, kControl},
        {"field edge on a card", c.outline, c.surface, kControl},
        {"focused field edge", c.primary, c.window, kControl},
        {"focus ring", c.text, c.window, kControl},
        {"check box edge", c.outline, base, kControl},
        {"check box ticked", c.primary, c.window, kControl},
        {"check mark", c.accentText, c.primary, kControl},
        {"radio button dot", c.primary, base, kControl},
        {"switch off, its track", c.outline, c.window, kControl},
        {"switch off, its knob", c.switchKnob, c.outline, kControl},
        {"switch on, its track", c.primary, c.window, kControl},
        {"switch on, its knob", c.switchKnobOn, c.primary, kControl},
        {"disabled button", c.disabledText, c.disabledFill, kControl},
    };
    // Filled buttons and badges, and the same under the pointer.
    const QList<QPair<const char *, QColor>> fills = {
        {"primary", c.primary},     {"primary hovered", c.primaryHover},
        {"success", c.success},     {"success hovered", c.successHover},
        {"danger", c.danger},       {"danger hovered", c.dangerHover},
        {"secondary", c.secondary}, {"secondary hovered", c.secondaryHover},
        {"warning", c.warning},     {"warning hovered", c.warningHover},
    };
    for (const auto &[name, fill] : fills)
        pairs.append({name, c.accentText, fill, kText});
    // The storage list's status chips.
    for (const char *chip : {"success", "warning"})
        pairs.append({chip, c.accentText, chipColor(QString::fromLatin1(chip), dark), kText});
    return pairs;
}

// A button of \a variant as the application's palette and style sheet draw it.
QImage drawnButton(const QString &variant, bool enabled)
{
    QPushButton button(QStringLiteral("Add storage"));
    button.setProperty("variant", variant);
    button.setEnabled(enabled);
    button.resize(button.sizeHint());
    return button.grab().toImage();
}

// Its fill: left of the text, clear of the edge and the rounded corners.
QColor fillOf(const QImage &button)
{
    return button.pixelColor(4, button.height() / 2);
}

// The colour inside \a button that stands out most from \a fill: the core of its letters.
double textContrast(const QImage &button, const QColor &fill)
{
    double best = 1;
    for (int y = 3; y < button.height() - 3; ++y)
        for (int x = 3; x < button.width() - 3; ++x)
            best = std::max(best, contrastRatio(button.pixelColor(x, y), fill));
    return best;
}

} // namespace

class TestContrast : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ratios_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("the same") << QColor("#777777") << QColor("#777777") << 1.0;
        QTest::newRow("either way round") << QColor(Qt::white) << QColor("#767676") << 4.54;
        QTest::newRow("blue on white") << QColor("#0000ff") << QColor(Qt::white) << 8.59;
    }
    void ratios()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        QVERIFY2(qAbs(contrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(contrastRatio(a, b))));
    }

    void readableColours_data()
    {
        QTest::addColumn<QColor>("front");
        QTest::addColumn<QList<QColor>>("backs");
        QTest::addColumn<bool>("kept");
        QTest::newRow("already readable") << QColor("#1f2328") << QList<QColor>{QColor("#f4f6f8")} << true;
        QTest::newRow("terminal yellow on light grey")
            << QColor(229, 229, 16) << QList<QColor>{QColor("#f4f6f8")} << false;
        QTest::newRow("terminal blue on dark grey")
            << QColor(36, 114, 200) << QList<QColor>{QColor("#22252b")} << false;
        QTest::newRow("on a card and a selected row")
            << QColor(13, 188, 121) << QList<QColor>{QColor("#f4f6f8"), QColor("#c6d5f7")} << false;
    }
    void readableColours()
    {
        QFETCH(QColor, front);
        QFETCH(QList<QColor>, backs);
        QFETCH(bool, kept);
        const QColor readable = readableOn(front, backs, kText);
        QCOMPARE(readable == front, kept);
        for (const QColor &back : std::as_const(backs))
            QVERIFY2(contrastRatio(readable, back) >= kText, qPrintable(readable.name()));
        // Moved along its own hue, towards black or white, not replaced by one of them.
        if (!kept)
            QVERIFY(readable != QColor(Qt::black) && readable != QColor(Qt::white));
    }

    void themes_data()
    {
        QTest::addColumn<QColor>("front");
        QTest::addColumn<QColor>("back");
        QTest::addColumn<double>("needed");
        for (bool dark : {false, true})
            for (const Pair &pair : themePairs(dark))
                QTest::addRow("%s: %s", dark ? "dark" : "light", pair.what) << pair.front << pair.back << pair.needed;
    }
    void themes()
    {
        QFETCH(QColor, front);
        QFETCH(QColor, back);
        QFETCH(double, needed);
        const double ratio = contrastRatio(front, back);
        QVERIFY2(ratio >= needed, qPrintable(QStringLiteral("%1 on %2: %3:1, needs %4:1")
                                                 .arg(front.name(), back.name())
                                                 .arg(ratio, 0, 'f', 2)
                                                 .arg(needed)));
    }

    // A filled button that cannot act, drawn for real: its fill is plainly not the enabled one's nor an
    // accent, and its text still reads.
    void disabledButtons_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("variant");
        for (bool dark : {false, true})
            for (const char *variant : {"primary", "danger", "success", "secondary", "warning", "gradient"})
                QTest::addRow("%s, %s", dark ? "dark" : "light", variant) << dark << QString::fromLatin1(variant);
    }
    void disabledButtons()
    {
        QFETCH(bool, dark);
        QFETCH(QString, variant);
        QApplication::setStyle(new PageStyle);
        QApplication::setPalette(themePalette(dark));
        qApp->setStyleSheet(themeStyleSheet(dark));
        const QColor enabled = fillOf(drawnButton(variant, true));
        const QImage disabled = drawnButton(variant, false);
        const QColor fill = fillOf(disabled);
        const double apart = contrastRatio(enabled, fill);
        QVERIFY2(apart >= kApart, qPrintable(QStringLiteral("enabled %1, disabled %2: %3:1")
                                                 .arg(enabled.name(), fill.name())
                                                 .arg(apart, 0, 'f', 2)));
        QVERIFY2(fill.hslSaturationF() < 0.15, qPrintable(fill.name()));
        const double text = textContrast(disabled, fill);
        QVERIFY2(text >= kControl,
                 qPrintable(QStringLiteral("text at %1:1 on %2").arg(text, 0, 'f', 2).arg(fill.name())));
    }

    // A drop-down shows its arrow, drawn at least 3:1 against the box, in both themes (the theme styles
    // the arrow's area, and a styled area without an arrow of its own draws none).
    void dropDownArrow()
    {
        for (bool dark : {false, true}) {
            QApplication::setStyle(new PageStyle);
            QApplication::setPalette(themePalette(dark));
            qApp->setStyleSheet(themeStyleSheet(dark));
            QComboBox box;
            box.addItem(QStringLiteral("Local"));
            box.resize(200, box.sizeHint().height());
            const QImage shot = box.grab().toImage();
            const QColor back = shot.pixelColor(box.width() / 2, box.height() / 2);
            // The arrow's area: the right end of the box, inside its frame.
            double best = 1.0;
            for (int x = box.width() - 24; x < box.width() - 3; ++x)
                for (int y = 3; y < box.height() - 3; ++y)
                    best = std::max(best, contrastRatio(shot.pixelColor(x, y), back));
            QVERIFY2(best >= kControl, qPrintable(QStringLiteral("%1: the arrow at most %2:1 on %3")
                                                      .arg(dark ? "dark" : "light")
                                                      .arg(best, 0, 'f', 2)
                                                      .arg(back.name())));
        }
    }

    // Every colour a log line can ask for, as the log card draws it: each of the 256 terminal
    // colours as text, as a background under the normal text, reversed and dim, on the card and on
    // a selected row of both themes.
    void logColours()
    {
        const QString e = QStringLiteral("\x1b[");
        for (bool dark : {false, true}) {
            const QPalette palette = themePalette(dark);
            const QColor text = palette.color(QPalette::Text);
            const QList<QColor> backgrounds = logBackgrounds(palette);
            QStringList lines = {QStringLiteral("2024/01/02 03:04:05 ERROR : a.bin: failed")};
            for (int i = 0; i < 256; ++i) {
                lines << e + QStringLiteral("38;5;%1mx").arg(i) << e + QStringLiteral("48;5;%1mx").arg(i)
                      << e + QStringLiteral("38;5;%1;7mx").arg(i) << e + QStringLiteral("2;38;5;%1mx").arg(i);
            }
            for (int i = 30; i < 38; ++i)
                lines << e + QStringLiteral("%1mWARN").arg(i) << e + QStringLiteral("%1mx").arg(i + 60)
                      << e + QStringLiteral("%1;%2mx").arg(i).arg(i + 10);
            lines << e + QStringLiteral("2mdim");
            for (const QString &line : std::as_const(lines)) {
                const QList<StyledRun> runs = renderLogLine(line);
                for (const QTextLayout::FormatRange &range :
                     readableLogFormats(logRunFormats(runs, text, backgrounds.first()), text, backgrounds)) {
                    const QTextCharFormat &f = range.format;
                    const QColor front = f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : text;
                    const QList<QColor> under = f.hasProperty(QTextFormat::BackgroundBrush)
                                                    ? QList<QColor>{f.background().color()}
                                                    : backgrounds;
                    for (const QColor &back : under) {
                        const QColor shown = composite(front, back);
                        QVERIFY2(contrastRatio(shown, back) >= kText,
                                 qPrintable(QStringLiteral("%1 theme, %2: %3 on %4")
                                                .arg(dark ? "dark" : "light", QString(line).replace(QChar(0x1b), u'^'),
                                                     shown.name(), back.name())));
                    }
                }
            }
            // Text the log does not colour keeps the view's own colour.
            const auto plain = readableLogFormats(
                logRunFormats(renderLogLine(QStringLiteral("plain")), text, backgrounds.first()), text, backgrounds);
            QVERIFY(plain.isEmpty());
        }
    }
};

QTEST_MAIN(TestContrast)
#include "tst_contrast.moc"
