#include "host.h"

namespace skein {

QString osDisplayName(OsType os)
{
    switch (os) {
    case OsType::Linux:
        return QStringLiteral("Linux");
    case OsType::Windows:
        return QStringLiteral("Windows_NT");
    case OsType::MacOS:
        return QStringLiteral("Darwin");
    }
    return QString();
}

HostError::HostError(const QString &text) : std::runtime_error(text.toStdString()) {}

UpdateCancelled::UpdateCancelled() : HostError(QStringLiteral("The update was cancelled")) {}

} // namespace skein
