#pragma once

#include <QString>
#include <QStringList>

namespace skein {

/*! \brief The launch-at-login entry of this user: XDG autostart file, per-user launch agent, or
    per-user Run key, depending on the system. Failures throw HostError. */
class Autostart {
public:
    Autostart(QString appName, QString executable, QStringList args = {});

    bool isEnabled() const;
    void enable();
    void disable();

private:
    QString m_appName;
    QString m_executable;
    QStringList m_args;
};

namespace autostart {
// Where a file-based entry lives and what it holds (Linux and macOS; defined per system).
QString entryFile(const QString &appName);
QString entryText(const QString &appName, const QString &executable, const QStringList &args);
} // namespace autostart

} // namespace skein
