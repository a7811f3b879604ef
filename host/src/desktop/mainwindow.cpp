#include "mainwindow.h"

#include "hostconfig.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace skein {

MainWindow::MainWindow(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    config::initResources();
    setObjectName(config::windowLabel);
    setWindowTitle(config::windowTitle);
    setWindowIcon(QIcon(config::windowIcon));
    m_layout->setContentsMargins(0, 0, 0, 0);
    const QSize size(config::windowWidth, config::windowHeight);
    resize(size);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size);
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void MainWindow::setContent(QWidget *content)
{
    delete m_content;
    m_content = content;
    m_layout->addWidget(content);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    if (m_trayShown && !m_trayShown())
        showMinimized();
    else
        hide();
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
