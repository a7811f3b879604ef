#pragma once

// The program's built-in configuration, in one place: product, window, tray, sidecars, the page's
// permission scopes and the updater settings.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace skein::config {

inline const QString productName = QStringLiteral("skein-desktop");
extern const QString version; // from the build
// Keys the single-instance lock and names the per-user data directory.
inline const QString identifier = QStringLiteral("app.skein.desktop");

// The installed desktop entry (packaging/linux/<desktopEntryId>.desktop): its id, which is also the
// icon's name in the icon theme, and its names. The launch-at-login entry looks the same.
inline const QString desktopEntryId = QStringLiteral("app.skein.SkeinDesktop");
inline const QString displayName = QStringLiteral("Skein Desktop");
inline const QString displayNameZh = QStringLiteral("Skein 桌面版");

inline const QString windowLabel = QStringLiteral("main");
inline const QString windowTitle = QStringLiteral("Skein Desktop");
inline constexpr int windowWidth = 800;
inline constexpr int windowHeight = 744;

inline const QString trayIcon = QStringLiteral(":/icons/icon.png");
inline const QString windowIcon = QStringLiteral(":/icons/32x32.png");
inline const QString logo = QStringLiteral(":/icons/logo.svg");

// Programs the page may run (Program in host.h): the sidecars live beside the program under these
// names, the system commands come from PATH (scopes::resolveProgram).
inline const QString serverSidecar = QStringLiteral("skein");
inline const QString rcloneSidecar = QStringLiteral("rclone");

// The HTTP scope: plain HTTP to the loopback host, any port, under this path.
inline const QStringList httpHosts = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")};
inline const QString httpPathPrefix = QStringLiteral("/api/");
// The server's share is only listed (the source picker), never read or written through this scope.
inline const QString davPathPrefix = QStringLiteral("/dav/");
inline const QByteArray davListMethod = QByteArrayLiteral("PROPFIND");
// rclone's remote control methods the page calls (figures, the transfers that failed, the bandwidth
// limit): nothing that reaches files or the configuration.
inline const QStringList rcloneControlPaths = {QStringLiteral("/core/stats"), QStringLiteral("/vfs/stats"),
                                               QStringLiteral("/core/transferred"), QStringLiteral("/core/bwlimit")};

// Children get this long in all to end after SIGTERM at exit before they are killed.
inline constexpr int childTerminateGraceMs = 3000;

/*! \brief Registers the embedded icons (a static library's resources are not registered by themselves). */
void initResources();

// Build settings: update manifest addresses tried in order, and the Base64 of the minisign key text.
QStringList updateSources();
QByteArray updatePublicKey();

} // namespace skein::config
