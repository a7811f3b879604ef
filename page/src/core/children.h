#pragma once

// What the page's long-running children (the server, the rclone mounts) share.

#include <QMap>
#include <QString>

#include <optional>

namespace skein {

/*! \brief Variables added to a child's inherited environment: {http_proxy, https_proxy} when a
    proxy is set, else none. */
QMap<QString, QString> proxyEnvironment(const QString &httpProxy);

/*! \brief The log line written when a child ends: "<what> finished with code C and signal S",
    each missing value written as null. */
QString childEndLine(const QString &what, std::optional<int> code, std::optional<int> signal);

} // namespace skein
