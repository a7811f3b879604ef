#pragma once

// What every part of the host shares: its failures and the system it runs on.

#include <QString>

#include <stdexcept>

namespace skein {

/*! \brief The operating system the program runs on. */
enum class OsType { Linux, Windows, MacOS };

/*! \brief The system's name as the page shows it: "Linux", "Windows_NT" or "Darwin". */
QString osDisplayName(OsType os);

/*! \brief A failure raised by a host facility. Its text is shown to the user as it stands. */
class HostError : public std::runtime_error {
public:
    explicit HostError(const QString &text);
    QString text() const { return QString::fromUtf8(what()); }
};

} // namespace skein
