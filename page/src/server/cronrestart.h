#pragma once

#include "server/restartschedule.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace skein {

/*! \brief What the settings say under a pattern as it is typed: the reason a bad one is refused, or
    when a good one would restart the server next. key is a table key and values its placeholders
    ("field" holds the table key of a field's name; "time" the local time as yyyy-MM-dd HH:mm:ss). */
struct CronCheck {
    bool valid = false;
    QString key;
    QVariantMap values;
};

/*! \brief Checks \a text and, when it parses, finds its first firing after \a now. */
CronCheck checkCronPattern(const QString &text, const QDateTime &now);

class Preferences;
class ServerStore;

/*! \brief The scheduled restart of the server: the pattern being edited and whether it is armed.
    The stored schedule (Preferences::restartSchedule()) exists exactly while it is armed. */
class CronRestart : public QObject {
    Q_OBJECT
public:
    static inline const QString defaultPattern = QStringLiteral("0 0 0 * * *");

    /*! \brief Shows the stored pattern (or the default); arms nothing until restore() or enable(). */
    CronRestart(Preferences &prefs, ServerStore &server, QObject *parent = nullptr);

    QString pattern() const { return m_pattern; }
    bool enabled() const { return m_schedule.isActive(); }
    const RestartSchedule &schedule() const { return m_schedule; }

    /*! \brief Stores the current pattern, then arms the schedule with it. A pattern that cannot be
        parsed changes nothing and returns false; a failed store throws and arms nothing. */
    bool enable();
    /*! \brief Removes the stored schedule, then disarms the schedule; a failed removal throws and keeps it armed. */
    void disable();
    /*! \brief An edit of the pattern: disarms first, then takes \a text. */
    void setPattern(const QString &text);
    /*! \brief Re-arms the schedule when it was left enabled at the last run. */
    void restore();

Q_SIGNALS:
    void enabledChanged(bool enabled);

private:
    void arm();

    Preferences &m_prefs;
    ServerStore &m_server;
    RestartSchedule m_schedule;
    QString m_pattern;
};

} // namespace skein
