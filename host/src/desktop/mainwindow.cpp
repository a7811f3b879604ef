#include "mainwindow.h"

#include "hostconfig.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMoveEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace skein {

namespace {
// Room the window manager's frame takes around the window before it says how much: a title bar
// and thin borders.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;
} // namespace

MainWindow::MainWindow(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    config::initResources();
    setObjectName(config::windowLabel);
    setWindowTitle(config::windowTitle);
    setWindowIcon(QIcon(config::windowIcon));
    m_layout->setContentsMargins(0, 0, 0, 0);
    fitToScreen();
}

void MainWindow::fitToScreen()
{
    QSize size(config::windowWidth, config::windowHeight);
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        resize(size);
        return;
    }
    const QRect area = screen->availableGeometry();
    size = size.boundedTo(area.size() - QSize(kFrameWidth, kFrameHeight));
    resize(size);
    QRect frame(QPoint(), size + QSize(kFrameWidth, kFrameHeight));
    frame.moveCenter(area.center());
    move(std::max(area.left(), frame.left()), std::max(area.top(), frame.top()));
}

void MainWindow::setContent(QWidget *content)
{
    delete m_content;
    // On a small screen the window is smaller than what the content needs at least: it scrolls.
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("windowScroll"));
    scroll->setAccessibleName(config::windowTitle); // a screen reader names every part it walks through
    scroll->viewport()->setAccessibleName(config::windowTitle);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    m_content = scroll;
    m_layout->addWidget(scroll);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    if (m_trayShown && !m_trayShown())
        showMinimized();
    else
        hide();
}

void presentWindow(QWidget *window)
{
    // Taken out of minimised by the state itself: on X11 that maps the window again, which every
    // window manager honours, where a request to activate may be taken as a wish for attention.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The title bar Qt draws itself on Wayland (where the compositor draws none) takes the palette's
    // colours when it is made: a new one is made by taking the frame away and giving it back.
    if (event->type() != QEvent::PaletteChange || !windowHandle() ||
        QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
    const Qt::WindowFlags flags = windowHandle()->flags();
    if (flags.testFlag(Qt::FramelessWindowHint))
        return;
    windowHandle()->setFlags(flags | Qt::FramelessWindowHint);
    windowHandle()->setFlags(flags);
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // The window manager says how large its frame is only once the window is up, and may place it
    // where the frame reaches past the screen's edge: moved inside once, the user's moves kept.
    if (m_framePlaced || !isVisible() || frameGeometry() == geometry() || !screen())
        return;
    m_framePlaced = true;
    const QRect area = screen()->availableGeometry();
    QRect frame = frameGeometry();
    frame.moveRight(std::min(frame.right(), area.right()));
    frame.moveBottom(std::min(frame.bottom(), area.bottom()));
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
    if (frame.topLeft() != frameGeometry().topLeft())
        move(frame.topLeft());
}

QWidget *createPlaceholderContent()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->addStretch();
    auto *logo = new QLabel;
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap picture(QSize(128, 128) * ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    QSvgRenderer(config::logo).render(&painter);
    painter.end();
    picture.setDevicePixelRatio(ratio);
    logo->setPixmap(picture);
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    auto *title = new QLabel(config::windowTitle);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    title->setFont(font);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto *version = new QLabel(QStringLiteral("Version ") + config::version);
    version->setEnabled(false);
    layout->addWidget(version, 0, Qt::AlignHCenter);
    layout->addStretch();
    return content;
}

} // namespace skein
