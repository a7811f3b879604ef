#include "core/pageerror.h"

#include "host.h"

namespace skein {

PageError::PageError(const QString &message) : std::runtime_error(message.toStdString()) {}

QString errorDisplayText(const std::exception &e)
{
    if (auto *host = dynamic_cast<const HostError *>(&e))
        return host->text();
    const QString message = QString::fromUtf8(e.what());
    return message.isEmpty() ? QStringLiteral("Error") : QStringLiteral("Error: ") + message;
}

QString errorDisplayText(std::exception_ptr e)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return errorDisplayText(ex);
    } catch (...) {
    }
    return QStringLiteral("Error");
}

} // namespace skein
