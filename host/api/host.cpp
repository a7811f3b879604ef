/*
 * Carries a host failure as plain text plus a key and values for the page's table, and gives the
 * page system names and tray menu comparison.
 */
#include "host.h"

#include <algorithm>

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
    // Only a value outside the enumerators gets here; it yields a null string.
    return QString();
}

// The base class stores the text as UTF-8, which text() decodes again.
HostError::HostError(const QString &text, QString key, QVariantMap values)
    : std::runtime_error(text.toStdString()), m_key(std::move(key)), m_values(std::move(values))
{}

QVariantMap HostError::asValue() const
{
    return {{QStringLiteral("key"), m_key}, {QStringLiteral("values"), m_values}, {QStringLiteral("text"), text()}};
}

RunTimedOut::RunTimedOut(const QString &text, int limitMs, QString key, QVariantMap values)
    : HostError(text, std::move(key), std::move(values)), m_limitMs(limitMs)
{}

UpdateCancelled::UpdateCancelled()
    : HostError(QStringLiteral("The update was cancelled"), QStringLiteral("host_update_cancelled"))
{}

bool operator==(const TrayMenuItem &a, const TrayMenuItem &b)
{
    // Children compare through this same operator, level by level; with both ends given,
    // std::equal returns false for two children against three instead of reading past the shorter
    // list.
    return a.id == b.id && a.text == b.text && a.enabled == b.enabled && a.checkable == b.checkable &&
           a.checked == b.checked && a.separator == b.separator &&
           std::equal(a.children.cbegin(), a.children.cend(), b.children.cbegin(), b.children.cend());
}

} // namespace skein
