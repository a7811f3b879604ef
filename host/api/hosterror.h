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
    own words and "errno" its error number, when known; "why_key" names a table text that stands for
    "why"). A value may itself be a failure (asValue()), which then reads in the user's language too. */
class HostError : public std::runtime_error {
public:
    explicit HostError(const QString &text, QString key = {}, QVariantMap values = {});
    QString text() const { return QString::fromUtf8(what()); }
    QString key() const { return m_key; }
    QVariantMap values() const { return m_values; }
    /*! \brief This failure as a value of another one that says it in its own words. */
    QVariantMap asValue() const;

private:
    QString m_key;
    QVariantMap m_values;
};

} // namespace skein
