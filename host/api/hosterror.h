#pragma once

// What every part of the host shares: its failures and the system it runs on.

#include <QString>
#include <QVariantMap>

#include <stdexcept>

namespace skein {

/*! \brief The operating system the program runs on. */
enum class OsType { Linux, Windows, MacOS };

/*! \brief The system's name as the page shows it: "Linux", "Windows_NT" or "Darwin". */
QString osDisplayName(OsType os);

/*! \brief A failure raised by a host facility. Its text is shown to the user as it stands, or, where
    it has a key, as the page's table has that key with values() filled in ("why" being the system's
    own words and "errno" its error number, when known). */
class HostError : public std::runtime_error {
public:
    explicit HostError(const QString &text, QString key = {}, QVariantMap values = {});
    QString text() const { return QString::fromUtf8(what()); }
    QString key() const { return m_key; }
    QVariantMap values() const { return m_values; }

private:
    QString m_key;
    QVariantMap m_values;
};

} // namespace skein
