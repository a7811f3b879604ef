#pragma once

#include "host.h"
#include "mounts/mountfigures.h"
#include "session/traynotices.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace skein {

class I18n;
class MountStore;
class ServerStore;
class ServerWatchdog;

/*! \brief Something that needs the user's attention: what the tray's emblem stands for. */
struct TrayProblem {
    /*! \brief Stable across languages: "server", "failed:<id>", "unhealthy:<id>", "waiting:<id>",
        "uploads:<id>". */
    QString key;
    /*! \brief What it is, in the active language. */
    QString text;
    /*! \brief Nobody asked for it (the server ended, a mount failed): worth announcing. */
    bool unasked = false;
    /*! \brief A notification's text, when nothing else tells of it as it arises. */
    QString notice;
};

/*! \brief The tray icon's tooltip text: whether the server runs, how many mounts are up, the
    uploads and rate of all mounts (\a figures) while there are any, and each problem on a line of its own. */
QString trayToolTip(const I18n &i18n, bool serverRunning, int mountsUp, const QList<TrayProblem> &problems = {},
                    const MountFigures &figures = {});

/*! \brief Keeps the tray icon's tooltip and emblem on the server's state and the mounts', in the
    active language: the emblem shows while the server ended unexpectedly, a mount failed, or a
    mount waits for a server that ended unexpectedly and is not coming (neither running nor
    starting); never for the user's own Stop. */
class TrayStatus : public QObject {
    Q_OBJECT
public:
    /*! \brief Without \a watchdog an unexpected end of the server is not told. */
    TrayStatus(Host host, I18n &i18n, ServerStore &server, MountStore *mounts, ServerWatchdog *watchdog = nullptr,
               QObject *parent = nullptr);

    QString text() const { return m_text; }
    QList<TrayProblem> problems() const { return m_problems; }
    bool attention() const { return !m_problems.isEmpty(); }

Q_SIGNALS:
    /*! \brief A problem nobody asked for came up; \a text says what, in the active language. */
    void problemArose(const QString &text);
    void changed();

private:
    void refresh();
    QList<TrayProblem> findProblems() const;

    Host m_host;
    I18n &m_i18n;
    ServerStore &m_server;
    MountStore *m_mounts;
    ServerWatchdog *m_watchdog;
    QString m_text;
    QList<TrayProblem> m_problems;
    bool m_attention = false;
    NoticeBurst m_uploadNotices; // many mounts failing together are told as one
};

} // namespace skein
