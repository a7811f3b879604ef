#pragma once

#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace skein {

/*! \brief One running instance per user: a lock file decides who is first, a user-private local
    socket carries a later launch's arguments and working directory to it. A lock left by a killed
    instance is recognised as stale (its process is gone) and taken over. */
class SingleInstance : public QObject {
    Q_OBJECT
public:
    /*! \brief \a identifier names the lock and the socket in the user's runtime directory. */
    explicit SingleInstance(const QString &identifier, QObject *parent = nullptr);
    ~SingleInstance() override;

    /*! \brief True when this process is the first instance. Needs no application object, so a second
        launch can hand over before any window system is touched. */
    bool claim();
    /*! \brief The first instance starts taking hand-overs (needs the application object). */
    void listen();
    /*! \brief Hands \a args and \a cwd to the first instance and waits for its receipt. Start-up only: blocks. */
    bool handOver(const QStringList &args, const QString &cwd);
    /*! \brief Gives up the lock and the socket (before a relaunch). */
    void release();

Q_SIGNALS:
    void secondLaunch(const QStringList &args, const QString &cwd);

private:
    void readFrom(QLocalSocket *socket);

    QString m_socketName;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
};

/*! \brief The diagnostic line written for a second launch: product, quoted arguments, working directory. */
QString secondLaunchLine(const QString &product, const QStringList &args, const QString &cwd);

} // namespace skein
