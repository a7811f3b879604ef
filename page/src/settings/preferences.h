#pragma once

#include "host.h"
#include <QObject>
#include <QString>

#include <optional>

namespace skein {

struct ServerProgram;

/*! \brief Every setting the user makes, typed, with its default: the one place they are read and
    written. Each lives in page local storage under the key and in the form it has always had, so a
    storage file of any earlier version loads as it stands:

    | setting           | key               | form                                        | default  |
    |-------------------|-------------------|---------------------------------------------|----------|
    | silenceStart      | "silenceStart"    | "true" / "false"                            | false    |
    | httpProxy         | "httpProxy"       | the text as typed                           | none     |
    | autoRestart       | "autoRestart"     | "true" / "false"                            | false    |
    | restartSchedule   | "cron-restart"    | the cron pattern; the key exists while armed | not armed |
    | language          | "language"        | a language tag                              | none     |
    | showPrerequisites | "mount"           | a member of the mount records' value        | true     |
    | serverProgram     | "serverProgram"   | an absolute path (kept by the host, which runs it) | beside |

    The mount records' value has one writer, the mount store: it writes showPrerequisites from here
    whenever showPrerequisitesChanged() comes. A stored switch or pattern this program cannot read
    is kept (Files::keepUnreadable()) and reads as the default.

    Setters store first and change the member only once that worked: a failed write throws and
    leaves the setting as it was. A signal comes only for a real change. */
class Preferences : public QObject {
    Q_OBJECT
public:
    static inline const QString silenceStartKey = QStringLiteral("silenceStart");
    static inline const QString httpProxyKey = QStringLiteral("httpProxy");
    static inline const QString autoRestartKey = QStringLiteral("autoRestart");
    static inline const QString restartScheduleKey = QStringLiteral("cron-restart");
    static inline const QString languageKey = QStringLiteral("language");
    static inline const QString mountKey = QStringLiteral("mount");

    /*! \brief The language-table key of the label the user knows the setting stored under \a key
        by; empty for a key that holds no setting of the user's. */
    static QString labelOf(const QString &key);

    /*! \brief Reads every setting from \a host's local storage. */
    explicit Preferences(Host host, QObject *parent = nullptr);

    /*! \brief The server starts without the window when the program starts. */
    bool silenceStart() const { return m_silenceStart; }
    void setSilenceStart(bool silence);

    /*! \brief The proxy the server and rclone use (http_proxy, https_proxy); empty: none. */
    QString httpProxy() const { return m_httpProxy; }
    void setHttpProxy(const QString &proxy);

    /*! \brief The server is started again when it ends by itself. */
    bool autoRestart() const { return m_autoRestart; }
    void setAutoRestart(bool on);

    /*! \brief The pattern of the scheduled restart left armed; nothing while none is. A stored
        pattern that does not parse is read as it stands (and kept): it arms nothing. */
    std::optional<QString> restartSchedule() const { return m_restartSchedule; }
    /*! \brief Arms (stores) \a pattern, or disarms (removes the key) with nothing. The pattern is
        the caller's to check. */
    void setRestartSchedule(const std::optional<QString> &pattern);

    /*! \brief The language tag chosen; empty until one was stored. */
    QString language() const { return m_language; }
    void setLanguage(const QString &code);

    /*! \brief The Mount tab shows what mounting needs. */
    bool showPrerequisites() const { return m_showPrerequisites; }
    void setShowPrerequisites(bool show);

    /*! \brief The server program run: the user's choice or the one beside this program. */
    ServerProgram serverProgram() const;
    /*! \brief Runs the program at \a path from now on (empty: the one beside this program again).
        Throws NotAProgram when \a path is not an executable file. */
    void setServerProgram(const QString &path);

    Host host() const { return m_host; }

Q_SIGNALS:
    void silenceStartChanged(bool silence);
    void httpProxyChanged(const QString &proxy);
    void autoRestartChanged(bool on);
    void restartScheduleChanged(const std::optional<QString> &pattern);
    void languageChanged(const QString &code);
    void showPrerequisitesChanged(bool show);
    void serverProgramChanged();

private:
    bool readSwitch(const QString &key);
    void storeSwitch(const QString &key, bool on);

    Host m_host;
    bool m_silenceStart = false;
    QString m_httpProxy;
    bool m_autoRestart = false;
    std::optional<QString> m_restartSchedule;
    QString m_language;
    bool m_showPrerequisites = true;
};

} // namespace skein
