#pragma once

#include "hosterror.h"

#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace skein {

/*! \brief A command another launch is waiting on: answer it once with respond(). Unanswered, the
    asking launch gets no answer (and says so) when this goes away. */
class PendingCommand : public QObject {
    Q_OBJECT
public:
    PendingCommand(QLocalSocket *socket, QStringList words, QString cwd, QObject *parent = nullptr);
    QStringList words() const { return m_words; }
    QString cwd() const { return m_cwd; }
    /*! \brief Sends the outcome: \a text is printed by the asking launch (to its error output when
        not \a ok), which then exits 0 or 1. Only the first answer counts. */
    void respond(bool ok, const QString &text);

private:
    QPointer<QLocalSocket> m_socket;
    QStringList m_words;
    QString m_cwd;
    bool m_answered = false;
};

/*! \brief What the running instance answered to a command. */
struct CommandReply {
    bool ok = false;
    QString text;
    /*! False when the instance went away before it answered (it had only been asking, too). */
    bool running = true;
};

/*! \brief One running instance per user: a lock file decides who is first, a user-private local
    socket carries a later launch's arguments and working directory to it. A lock left by a killed
    instance is recognised as stale (its process is gone) and taken over. */
class SingleInstance : public QObject {
    Q_OBJECT
public:
    /*! \brief \a identifier names the lock and the socket in the user's private folder
        (platform::instanceFolder()). */
    explicit SingleInstance(const QString &identifier, QObject *parent = nullptr);
    ~SingleInstance() override;

    /*! \brief Why there is no private folder for the lock and the socket; empty when there is one.
        With a problem nothing is claimed, sent or listened to. */
    QString problem() const { return m_failure ? m_failure->text() : QString(); }
    /*! \brief The same as a failure the user reads in their language. */
    const std::optional<HostError> &failure() const { return m_failure; }
    /*! \brief The local socket the first instance listens on. */
    QString socketName() const { return m_socketName; }
    QString lockFile() const { return m_lock.fileName(); }

    /*! \brief True when this process is the first instance. Needs no application object, so a second
        launch can hand over before any window system is touched. */
    bool claim();
    /*! \brief The first instance starts taking hand-overs (needs the application object). */
    void listen();
    enum class HandOver {
        Delivered,  //!< the first instance took the arguments
        Unanswered, //!< the first instance holds the lock but never answered
        Claimed,    //!< the lock came free (its holder was only asking) and this process now holds it
    };
    /*! \brief Hands \a args and \a cwd to the first instance and waits for its receipt. Start-up
        only: blocks. The lock's holder may be a launch that only asks the running program a
        question and ends at once; then this process becomes the first instance after all. */
    HandOver handOver(const QStringList &args, const QString &cwd);
    /*! \brief Sends the command \a words to the first instance and waits (up to \a timeoutMs) for
        its answer; nothing when it did not answer. Blocks: only for a launch that ends after it. */
    std::optional<CommandReply> sendCommand(const QStringList &words, const QString &cwd, int timeoutMs);
    /*! \brief Gives up the lock and the socket (before a relaunch). */
    void release();

Q_SIGNALS:
    void secondLaunch(const QStringList &args, const QString &cwd);
    /*! \brief A command from another launch; \a pending is owned by its connection. */
    void commandReceived(skein::PendingCommand *pending);

private:
    void readFrom(QLocalSocket *socket);

    std::optional<HostError> m_failure; // before m_folder: it is set while m_folder is found
    QString m_folder;
    QString m_socketName;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
};

/*! \brief The diagnostic line written for a second launch: product, quoted arguments, working directory. */
QString secondLaunchLine(const QString &product, const QStringList &args, const QString &cwd);

} // namespace skein
