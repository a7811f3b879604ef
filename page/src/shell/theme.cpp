#include "shell/theme.h"

#include "host.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleFactory>
#include <QSvgRenderer>

#include <memory>

// The glyphs live in this static library: their resource is registered by hand.
static void initGlyphResource()
{
    Q_INIT_RESOURCE(glyphs);
}

namespace skein {

namespace {

QString css(const QColor &c)
{
    return c.name(QColor::HexRgb);
}

// Parsed once per glyph: the same few glyphs are drawn again at every palette, style or language change.
QSvgRenderer &glyphRenderer(const QString &name)
{
    static const bool registered = (initGlyphResource(), true);
    Q_UNUSED(registered);
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    std::shared_ptr<QSvgRenderer> &renderer = renderers[name];
    if (!renderer)
        renderer = std::make_shared<QSvgRenderer>(QStringLiteral(":/skein/glyphs/%1.svg").arg(name));
    return *renderer;
}

QPixmap glyphPixmap(const QString &name, const QColor &color, int size, qreal dpr)
{
    const QString key = QStringLiteral("skein-glyph/%1/%2/%3/%4").arg(name).arg(color.rgba()).arg(size).arg(dpr);
    QPixmap pix;
    if (QPixmapCache::find(key, &pix))
        return pix;
    pix = QPixmap(QSize(size, size) * dpr);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    glyphRenderer(name).render(&p);
    // The glyphs are drawn in black; they take the text colour they stand beside.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pix.rect(), color);
    p.end();
    pix.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pix);
    return pix;
}

} // namespace

ThemeColors themeColors(bool dark)
{
    if (dark)
        return {QColor("#17191d"), QColor("#22252b"), QColor("#e6e8eb"), QColor("#9aa1ab"), QColor("#3a3f48"),
                QColor("#5b93ff"), QColor("#2fb865"), QColor("#f2545b"), QColor("#94a3b8"), QColor("#ffffff")};
    return {QColor("#ffffff"), QColor("#f4f6f8"), QColor("#1f2328"), QColor("#656d76"), QColor("#d0d7de"),
            QColor("#2563eb"), QColor("#16a34a"), QColor("#dc2626"), QColor("#64748b"), QColor("#ffffff")};
}

ThemeColors themeColors(const QPalette &palette)
{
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
    p.setColor(QPalette::Dark, c.border.darker(130));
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
QPushButton[variant="outline-primary"] { background: transparent; color: @primary; border-color: @primary; }
QPushButton[variant="outline-primary"]:hover { background: @primarySoft; }
QPushButton[variant="outline-secondary"] { background: transparent; color: @secondaryText; border-color: @border; }
QPushButton[variant="outline-secondary"]:hover { background: @surface; }
QPushButton[variant="gradient"] { color: #ffffff; border: none;
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #7c3aed, stop:1 #db2777); }
QPushButton[variant="gradient"]:hover {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #8b5cf6, stop:1 #ec4899); }
QPushButton[variant="ghost"] { background: transparent; border: none; padding: 2px; border-radius: 4px; }
QPushButton[variant="ghost"]:hover { background: @border; }
QPushButton[variant]::menu-indicator { image: none; width: 0; }
QLabel[badge] { color: #ffffff; border-radius: 8px; padding: 1px 7px; font-size: 11px; font-weight: 600; }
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
QLineEdit { background: @base; border: 1px solid @border; border-radius: 6px; padding: 5px 8px;
    selection-background-color: @primary; }
QLineEdit:focus { border-color: @primary; }
QMenu { background: @window; border: 1px solid @border; border-radius: 6px; padding: 4px; }
QMenu::item { padding: 6px 18px; border-radius: 4px; }
QMenu::item:selected { background: @primarySoft; color: @text; }
QScrollArea, QScrollArea > QWidget > QWidget#scrollBody { background: transparent; }
QLabel[tint="green"] { color: @success; }
QLabel[tint="blue"] { color: @primary; }
QPushButton[variant="warning"] { background: #e6a23c; color: #ffffff; }
QPushButton[variant="warning"]:hover { background: #ebb563; }
QLabel[badge="primary"] { background: @primary; }
QLabel[badge="warning"] { background: #e6a23c; }
QPushButton[size="small"] { padding: 3px 9px; font-size: 12px; }
QProgressBar { background: @border; border: none; border-radius: 3px; min-height: 6px; max-height: 6px; }
QProgressBar::chunk { background: @primary; border-radius: 3px; }
QPushButton[variant]:focus { border: 2px solid @focus; padding: 5px 13px; }
QPushButton[variant="ghost"]:focus { border: 1px solid @focus; padding: 1px; }
QPushButton[size="small"]:focus { padding: 2px 8px; }
QToolButton:focus { border: 1px solid @focus; border-radius: 4px; }
QTabBar::tab:focus { background: @primarySoft; border-top-left-radius: 4px; border-top-right-radius: 4px; }
QLabel[tint] { border: 1px solid transparent; border-radius: 4px; padding: 1px 3px; }
QLabel[tint]:focus { border-color: @focus; }
)");
    QColor soft = c.primary;
    soft.setAlpha(dark ? 60 : 28);
    const QString softCss =
        QStringLiteral("rgba(%1, %2, %3, %4)").arg(soft.red()).arg(soft.green()).arg(soft.blue()).arg(soft.alpha());
    QColor dangerSoft = c.danger;
    dangerSoft.setAlpha(dark ? 40 : 22);
    const QString dangerSoftCss = QStringLiteral("rgba(%1, %2, %3, %4)")
                                      .arg(dangerSoft.red())
                                      .arg(dangerSoft.green())
                                      .arg(dangerSoft.blue())
                                      .arg(dangerSoft.alpha());
    const QList<QPair<QString, QString>> values = {
        {QStringLiteral("@dangerSoft"), dangerSoftCss},
        {QStringLiteral("@primaryHover"), css(dark ? c.primary.lighter(112) : c.primary.darker(112))},
        {QStringLiteral("@dangerHover"), css(dark ? c.danger.lighter(112) : c.danger.darker(112))},
        {QStringLiteral("@successHover"), css(dark ? c.success.lighter(112) : c.success.darker(112))},
        {QStringLiteral("@primarySoft"), softCss},
        {QStringLiteral("@secondaryText"), css(dark ? c.text : c.secondary.darker(115))},
        {QStringLiteral("@primary"), css(c.primary)},
        {QStringLiteral("@danger"), css(c.danger)},
        {QStringLiteral("@success"), css(c.success)},
        {QStringLiteral("@secondary"), css(c.secondary)},
        {QStringLiteral("@surface"), css(c.surface)},
        {QStringLiteral("@border"), css(c.border)},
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
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    apply(desktop.darkScheme());
    connect(&desktop, &Desktop::darkSchemeChanged, this, &Theme::apply);
}

void Theme::apply(bool dark)
{
    m_dark = dark;
    QApplication::setPalette(themePalette(dark));
    qApp->setStyleSheet(themeStyleSheet(dark));
    Q_EMIT changed(dark);
}

QIcon glyphIcon(const QString &name, const QColor &color, const QColor &selected, int size)
{
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QIcon icon;
    icon.addPixmap(glyphPixmap(name, color, size, dpr), QIcon::Normal, QIcon::Off);
    icon.addPixmap(glyphPixmap(name, selected, size, dpr), QIcon::Normal, QIcon::On);
    icon.addPixmap(glyphPixmap(name, selected, size, dpr), QIcon::Selected, QIcon::On);
    return icon;
}

QIcon glyphIcon(const QString &name, const QColor &color, int size)
{
    return glyphIcon(name, color, color, size);
}

} // namespace skein
