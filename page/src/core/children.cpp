#include "core/children.h"

namespace skein {

QMap<QString, QString> proxyEnvironment(const QString &httpProxy)
{
    if (httpProxy.isEmpty())
        return {};
    return {{QStringLiteral("http_proxy"), httpProxy}, {QStringLiteral("https_proxy"), httpProxy}};
}

QString childEndLine(const QString &what, std::optional<int> code, std::optional<int> signal)
{
    const auto text = [](std::optional<int> value) { return value ? QString::number(*value) : QStringLiteral("null"); };
    return QStringLiteral("%1 finished with code %2 and signal %3").arg(what, text(code), text(signal));
}

} // namespace skein
