#include "shell/theme.h"

#include "host.h"
#include "shell/pagestyle.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <memory>

// The glyphs live in this static library: their resource is registered by hand.
static void initGlyphResource()
{
    // The macro declares an external function and does not work inside a namespace, so this helper
    // stands outside skein.
    Q_INIT_RESOURCE(glyphs);
}

namespace skein {

namespace {

QString css(const QColor &c)
{
    if (c.alpha() < 255)
        return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
    return c.name(QColor::HexRgb);
}

// Parsed once per glyph: the same few glyphs are drawn again at every palette, style or language change.
QSvgRenderer &glyphRenderer(const QString &name)
{
    // The initialiser of this static runs on the first call, so the resource is registered before
    // a glyph path is opened.
    static const bool registered = (initGlyphResource(), true);
    Q_UNUSED(registered);
    // The renderers sit behind shared pointers, so a returned reference stays valid when the hash
    // grows. Like the pixmaps, the hash is for the GUI thread only.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    std::shared_ptr<QSvgRenderer> &renderer = renderers[name];
    if (!renderer)
        renderer = std::make_shared<QSvgRenderer>(QStringLiteral(":/skein/glyphs/%1.svg").arg(name));
    return *renderer;
}

QPixmap glyphPixmap(const QString &name, const QColor &color, int size, qreal dpr)
{
    // The key names everything that changes the pixels. A new colour after a theme change, or
    // another device ratio, therefore gets its own entry instead of a stale picture.
    const QString key = QStringLiteral("skein-glyph/%1/%2/%3/%4").arg(name).arg(color.rgba()).arg(size).arg(dpr);
    QPixmap pix;
    if (QPixmapCache::find(key, &pix))
        return pix;
    // Sized in device pixels: size 16 at ratio 2 gives 32 by 32. The ratio is set only after
    // painting, so the painter works on raw pixels and both the glyph and the colour fill cover
    // the whole pixmap.
    pix = QPixmap(QSize(size, size) * dpr);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    glyphRenderer(name).render(&p);
    // The glyphs are drawn in black; they take the text colour they stand beside.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn keeps the coverage already painted and swaps the colour: a half covered edge pixel
    // stays half covered, and an empty one stays empty.
    p.fillRect(pix.rect(), color);
    p.end();
    pix.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pix);
    return pix;
}

} // namespace

ThemeColors themeColors(bool dark)
{
    ThemeColors c;
    if (dark) {
        c.window = QColor("#17191d");
        c.surface = QColor("#22252b");
        c.text = QColor("#e6e8eb");
        c.muted = QColor("#9aa1ab");
        c.border = QColor("#3a3f48");
        c.outline = QColor("#7d8590");
        c.primary = QColor("#5b93ff");
        c.success = QColor("#2fb865");
        c.danger = QColor("#f47067");
        c.secondary = QColor("#94a3b8");
        c.warning = QColor("#e0a43a");
        // Light fills in the dark: white on them would fall under 3:1, the page's dark reads on each.
        c.accentText = c.window;
        c.secondaryText = c.text;
        c.switchKnob = c.text;
    } else {
        c.window = QColor("#ffffff");
        c.surface = QColor("#f4f6f8");
        c.text = QColor("#1f2328");
        c.muted = QColor("#59636e");
        c.border = QColor("#d0d7de");
        c.outline = QColor("#818b98");
        c.primary = QColor("#2563eb");
        c.success = QColor("#15803d");
        c.danger = QColor("#d1242f");
        c.secondary = QColor("#64748b");
        c.warning = QColor("#b45309");
        c.accentText = QColor("#ffffff");
        c.secondaryText = QColor("#4b5563");
        c.switchKnob = QColor("#ffffff");
    }
    // Hovering moves a fill away from the page, so its text keeps its contrast.
    const auto hover = [dark](const QColor &fill) { return dark ? fill.lighter(112) : fill.darker(112); };
    c.primaryHover = hover(c.primary);
    c.dangerHover = hover(c.danger);
    c.successHover = hover(c.success);
    c.warningHover = hover(c.warning);
    c.secondaryHover = hover(c.secondary);
    c.switchKnobOn = c.accentText;
    // A grey a step away from the page: plainly not the accent, with the muted text on it.
    c.disabledFill = dark ? QColor("#2e323a") : QColor("#e4e7eb");
    c.disabledText = c.muted;
    c.gradientText = QColor("#ffffff");
    c.gradientFrom = QColor("#7c3aed");
    c.gradientTo = QColor("#be185d");
    c.gradientHoverFrom = QColor("#6d28d9");
    c.gradientHoverTo = QColor("#9d174d");
    c.primarySoft = c.primary;
    c.primarySoft.setAlpha(dark ? 36 : 20);
    c.dangerSoft = c.danger;
    c.dangerSoft.setAlpha(dark ? 40 : 22);
    return c;
}

ThemeColors themeColors(const QPalette &palette)
{
    // Lightness runs from 0 to 255 and is split in the middle: #17191d has 26 and counts as dark,
    // #ffffff has 255 and counts as light. The result is one of the two fixed sets, even for a
    // palette that themePalette did not make.
    return themeColors(palette.color(QPalette::Window).lightness() < 128);
}

QPalette themePalette(bool dark)
{
    const ThemeColors c = themeColors(dark);
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Base, dark ? c.surface : c.window);
    p.setColor(QPalette::AlternateBase, c.surface);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Button, c.surface);
    p.setColor(QPalette::ButtonText, c.text);
    p.setColor(QPalette::BrightText, c.accentText);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.accentText);
    p.setColor(QPalette::Link, c.primary);
    p.setColor(QPalette::PlaceholderText, c.muted);
    p.setColor(QPalette::ToolTipBase, c.surface);
    p.setColor(QPalette::ToolTipText, c.text);
    p.setColor(QPalette::Mid, c.border);
    p.setColor(QPalette::Dark, c.outline); // the edge of fields drawn by style sheets (palette(dark))
    p.setColor(QPalette::Light, c.surface.lighter(110));
    p.setColor(QPalette::Disabled, QPalette::WindowText, c.muted);
    p.setColor(QPalette::Disabled, QPalette::Text, c.muted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c.muted);
    return p;
}

QString themeStyleSheet(bool dark)
{
    const ThemeColors c = themeColors(dark);
    QString s = QStringLiteral(R"(
QPushButton[variant] { border-radius: 6px; padding: 6px 14px; font-weight: 600; border: 1px solid transparent; }
QPushButton[variant="primary"] { background: @primary; color: @on; }
QPushButton[variant="primary"]:hover { background: @primaryHover; }
QPushButton[variant="danger"] { background: @danger; color: @on; }
QPushButton[variant="danger"]:hover { background: @dangerHover; }
QPushButton[variant="success"] { background: @success; color: @on; }
QPushButton[variant="success"]:hover { background: @successHover; }
QPushButton[variant="secondary"] { background: @secondary; color: @on; }
QPushButton[variant="secondary"]:hover { background: @secondaryHover; }
QPushButton[variant="outline-primary"] { background: transparent; color: @primary; border-color: @primary; }
QPushButton[variant="outline-primary"]:hover { background: @primarySoft; }
QPushButton[variant="outline-secondary"] { background: transparent; color: @secondaryText; border-color: @outline; }
QPushButton[variant="outline-secondary"]:hover { background: @surface; }
QPushButton[variant="gradient"] { color: @gradientText; border: none;
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 @gradientFrom, stop:1 @gradientTo); }
QPushButton[variant="gradient"]:hover {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 @gradientHoverFrom, stop:1 @gradientHoverTo); }
QPushButton[variant="ghost"] { background: transparent; border: none; padding: 2px; border-radius: 4px; }
QPushButton[variant="ghost"]:hover { background: @border; }
QPushButton[variant]::menu-indicator { image: none; width: 0; }
QLabel[badge] { color: @on; border-radius: 8px; padding: 1px 7px; font-size: 11px; font-weight: 600; }
QLabel[badge="success"] { background: @success; }
QLabel[badge="danger"] { background: @danger; }
QLabel[badge="secondary"] { background: @secondary; }
QLabel[role="muted"] { color: @muted; }
QLabel[role="danger"] { color: @danger; }
QLabel[role="figures"] { color: @muted; font-size: 11px; }
QBalloonTip QLabel { color: #1f2328; } /* the tray's message balloon keeps its light background */
QLabel[notice="danger"] { color: @danger; background: @dangerSoft; border: 1px solid @danger;
    border-radius: 6px; padding: 6px 10px; margin-bottom: 8px; }
QFrame[box="copy"] { background: @surface; border: 1px solid @border; border-radius: 6px; }
QTabBar::tab { background: transparent; border: none; border-bottom: 2px solid transparent;
    padding: 8px 16px; margin: 0 2px; color: @muted; font-weight: 600; }
QTabBar::tab:selected { color: @primary; border-bottom-color: @primary; }
QTabBar::tab:hover:!selected { color: @text; }
QFrame#tabRule { background: @border; max-height: 1px; min-height: 1px; border: none; }
QFrame#toast { background: #333639; border-radius: 8px; }
QLabel#toastText { color: #ffffff; }
QPushButton[role="toastClose"] { background: transparent; border: none; padding: 2px; border-radius: 4px; }
QPushButton[role="toastClose"]:hover { background: #4a4e52; }
QPushButton[role="toastClose"]:focus { border: 1px solid #ffffff; padding: 1px; }
QFrame#modalCard { background: @window; border: 1px solid @border; border-radius: 10px; }
QLineEdit { background: @base; border: 1px solid @outline; border-radius: 6px; padding: 5px 8px;
    selection-background-color: @primary; }
QLineEdit:focus { border-color: @primary; }
QMenu { background: @window; border: 1px solid @border; border-radius: 6px; padding: 4px; }
QMenu::item { padding: 6px 18px; border-radius: 4px; }
QMenu::item:selected { background: @primarySoft; color: @text; }
QScrollArea, QScrollArea > QWidget > QWidget#scrollBody { background: transparent; }
QComboBox QAbstractItemView { background: @base; color: @text; border: 1px solid @outline; outline: none; }
QComboBox { selection-background-color: @primary; selection-color: @on; }
QComboBox:focus { border-color: @primary; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox::down-arrow { image: url(:/skein/glyphs/combo-down-@scheme.svg); width: 12px; height: 12px; }
QLabel[tint="green"] { color: @success; }
QLabel[tint="blue"] { color: @primary; }
QPushButton[variant="warning"] { background: @warning; color: @on; }
QPushButton[variant="warning"]:hover { background: @warningHover; }
QLabel[badge="primary"] { background: @primary; }
QLabel[badge="warning"] { background: @warning; }
QPushButton[size="small"] { padding: 3px 9px; font-size: 12px; }
QProgressBar { background: @border; border: none; border-radius: 3px; min-height: 6px; max-height: 6px; }
QProgressBar::chunk { background: @primary; border-radius: 3px; }
QPushButton[variant]:focus { border: 2px solid @focus; padding: 5px 13px; }
QPushButton[variant="ghost"]:focus { border: 1px solid @focus; padding: 1px; }
QPushButton[size="small"]:focus { padding: 2px 8px; }
QToolButton:focus { border: 1px solid @focus; border-radius: 4px; }
QTabBar::tab:focus { background: @primarySoft; border: 1px solid @focus; border-bottom: 2px solid @focus;
    border-radius: 4px; padding: 7px 15px 8px 15px; }
QTabBar::tab:selected:focus { border-bottom-color: @primary; }
QLabel[tint] { border: 1px solid transparent; border-radius: 4px; padding: 1px 3px; }
QLabel[tint]:focus { border-color: @focus; }
QLabel[notice="danger"]:focus { border: 2px solid @focus; padding: 5px 9px; }
QLabel[selectable] { border: 1px solid transparent; border-radius: 4px; }
QLabel[selectable]:focus { border-color: @focus; }
QListView#logList { border: 1px solid transparent; border-radius: 4px; }
QListView#logList:focus { border-color: @focus; }
QPushButton[variant="primary"]:disabled, QPushButton[variant="danger"]:disabled,
QPushButton[variant="success"]:disabled, QPushButton[variant="secondary"]:disabled,
QPushButton[variant="warning"]:disabled, QPushButton[variant="gradient"]:disabled {
    background: @disabledFill; color: @disabledText; border: 1px solid @border; }
QPushButton[variant="outline-primary"]:disabled, QPushButton[variant="outline-secondary"]:disabled {
    background: transparent; color: @disabledText; border-color: @border; }
QListView[box="list"] { border: 1px solid @outline; border-radius: 4px; padding: 1px; }
QListView[box="list"]:focus { border: 2px solid @focus; padding: 0px; }
)");
    // Longer names first: "@primarySoft" must not be taken for "@primary".
    const QList<QPair<QString, QString>> values = {
        {QStringLiteral("@scheme"), dark ? QStringLiteral("dark") : QStringLiteral("light")},
        {QStringLiteral("@disabledFill"), css(c.disabledFill)},
        {QStringLiteral("@disabledText"), css(c.disabledText)},
        {QStringLiteral("@dangerSoft"), css(c.dangerSoft)},
        {QStringLiteral("@primaryHover"), css(c.primaryHover)},
        {QStringLiteral("@dangerHover"), css(c.dangerHover)},
        {QStringLiteral("@successHover"), css(c.successHover)},
        {QStringLiteral("@warningHover"), css(c.warningHover)},
        {QStringLiteral("@secondaryHover"), css(c.secondaryHover)},
        {QStringLiteral("@gradientText"), css(c.gradientText)},
        {QStringLiteral("@gradientHoverFrom"), css(c.gradientHoverFrom)},
        {QStringLiteral("@gradientHoverTo"), css(c.gradientHoverTo)},
        {QStringLiteral("@gradientFrom"), css(c.gradientFrom)},
        {QStringLiteral("@gradientTo"), css(c.gradientTo)},
        {QStringLiteral("@primarySoft"), css(c.primarySoft)},
        {QStringLiteral("@secondaryText"), css(c.secondaryText)},
        {QStringLiteral("@primary"), css(c.primary)},
        {QStringLiteral("@danger"), css(c.danger)},
        {QStringLiteral("@success"), css(c.success)},
        {QStringLiteral("@secondary"), css(c.secondary)},
        {QStringLiteral("@warning"), css(c.warning)},
        {QStringLiteral("@surface"), css(c.surface)},
        {QStringLiteral("@border"), css(c.border)},
        {QStringLiteral("@outline"), css(c.outline)},
        {QStringLiteral("@window"), css(c.window)},
        {QStringLiteral("@muted"), css(c.muted)},
        {QStringLiteral("@text"), css(c.text)},
        {QStringLiteral("@base"), css(dark ? c.surface : c.window)},
        {QStringLiteral("@on"), css(c.accentText)},
        // The keyboard's place: the text colour, which stands out on every button and on the page.
        {QStringLiteral("@focus"), css(c.text)},
    };
    for (const auto &[name, value] : values)
        s.replace(name, value);
    return s;
}

Theme::Theme(Desktop &desktop, QObject *parent) : QObject(parent)
{
    QApplication::setStyle(new PageStyle);
    apply(desktop.darkScheme());
    connect(&desktop, &Desktop::darkSchemeChanged, this, &Theme::apply);
}

void Theme::apply(bool dark)
{
    // The flag, the palette and the style sheet are all in place when changed() goes out, so a
    // slot can rely on each of them. A repeated call with the same value sets and emits everything
    // again.
    m_dark = dark;
    QApplication::setPalette(themePalette(dark));
    qApp->setStyleSheet(themeStyleSheet(dark));
    Q_EMIT changed(dark);
}

QIcon glyphIcon(const QString &name, const QColor &color, const QColor &selected, int size)
{
    // The application's ratio is the highest among the screens, so the icon has enough pixels for
    // the densest one.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QIcon icon;
    icon.addPixmap(glyphPixmap(name, color, size, dpr), QIcon::Normal, QIcon::Off);
    // On is the state a checked control shows. Modes without a pixmap of their own, such as
    // Disabled, are derived by Qt from the ones given here.
    icon.addPixmap(glyphPixmap(name, selected, size, dpr), QIcon::Normal, QIcon::On);
    icon.addPixmap(glyphPixmap(name, selected, size, dpr), QIcon::Selected, QIcon::On);
    return icon;
}

QIcon glyphIcon(const QString &name, const QColor &color, int size)
{
    // With one colour for both states the three pixmaps share a single cache key, so the glyph is
    // drawn at most once here while its entry stays cached.
    return glyphIcon(name, color, color, size);
}

} // namespace skein
