// The yardstick for bench_startup: a bare Qt Widgets window with the same kind of content as the
// program's finished window (tab bar with icons, big title and badge, a row of buttons, a log list,
// the links row with its two symbols), at the same size and place, built the plain way: no style
// sheet, no theme, no tray, no D-Bus, no child process. It writes the same start-up marker.

#include "startupmarker.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    const QSize size(800, 744);
    window.resize(size);
    QRect frame(QPoint(), size);
    frame.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    window.move(frame.topLeft());

    auto *page = new QVBoxLayout(&window);
    page->setContentsMargins(16, 40, 16, 16);

    auto *tabs = new QTabBar;
    const QStyle::StandardPixmap icons[] = {QStyle::SP_ComputerIcon, QStyle::SP_DriveHDIcon, QStyle::SP_DirIcon,
                                            QStyle::SP_FileDialogDetailedView};
    const char *titles[] = {"Home", "Mount", "Storage", "Settings"};
    for (int i = 0; i < 4; ++i)
        tabs->addTab(window.style()->standardIcon(icons[i]), QString::fromLatin1(titles[i]));
    page->addWidget(tabs, 0, Qt::AlignHCenter);
    auto *rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    page->addWidget(rule);

    auto *titleRow = new QHBoxLayout;
    titleRow->addStretch();
    auto *title = new QLabel(QStringLiteral("Skein Desktop"));
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 2.2);
    big.setBold(true);
    title->setFont(big);
    titleRow->addWidget(title);
    titleRow->addWidget(new QLabel(QStringLiteral("Stopped")), 0, Qt::AlignTop);
    titleRow->addStretch();
    page->addLayout(titleRow);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    for (const char *text : {"Start", "Open in browser", "Admin password", "Restart", "More"})
        buttons->addWidget(new QPushButton(QString::fromLatin1(text)));
    buttons->addStretch();
    page->addLayout(buttons);

    auto *log = new QListWidget;
    for (int i = 0; i < 6; ++i)
        log->addItem(QStringLiteral("2024-01-01 12:00:0%1 INFO start server @ 0.0.0.0:5244").arg(i));
    page->addWidget(log, 1);

    auto *links = new QHBoxLayout;
    links->addStretch();
    links->addWidget(new QLabel(QStringLiteral("📖 Documentation")));
    links->addWidget(new QLabel(QStringLiteral("😺 Github")));
    links->addStretch();
    page->addLayout(links);

    skein::reportStartupWhenShown(&window, [] { return true; });
    window.show();
    return app.exec();
}
