#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <exception>

namespace skein {

class ServerStore;

/*! \brief How long a listing waits for the server to move a byte before it gives up. */
inline constexpr int folderListingTimeoutMs = 10000;

/*! \brief The folders directly inside \a folder on the server's share ("/" is its top, where the
    storages' mount paths begin), sorted. Asks with PROPFIND of depth 1 through the token gate
    (ServerStore::openGate), which adds the administrator token; an answer refusing the token is
    asked again once with a fresh one. Fails with a clear text when the server is not running, does
    not answer within \a timeoutMs, has no such folder, or answers with something else than a
    listing. */
QCoro::Task<QStringList> listServerFolders(ServerStore &server, QString folder, int timeoutMs = folderListingTimeoutMs);

/*! \brief A walk through the server's folders: the folder shown with its folders, the listing on its
    way, and the last failure. A listing only replaces what is shown once it arrived whole; a failed
    one leaves the folder shown as it was, and an answer overtaken by a later request is dropped. */
class ServerFolderBrowser : public QObject {
    Q_OBJECT
public:
    explicit ServerFolderBrowser(ServerStore &server, QObject *parent = nullptr);

    /*! \brief The folder shown ("/" at the top). */
    QString folder() const { return m_folder; }
    /*! \brief Its folders, as the last listing of it gave them. */
    QStringList folders() const { return m_folders; }
    /*! \brief Whether the folder shown was listed at all (false before its first listing arrived). */
    bool listed() const { return m_listed; }
    bool loading() const { return m_loading; }
    /*! \brief The folder a listing is on its way for, while loading(). */
    QString pending() const { return m_pending; }
    /*! \brief Why the last listing failed; null after a success. */
    std::exception_ptr failure() const { return m_failure; }
    /*! \brief The folder whose listing failed. */
    QString failedFolder() const { return m_failedFolder; }
    void setTimeoutMs(int timeoutMs) { m_timeoutMs = timeoutMs; }

    /*! \brief Shows \a folder at once, unlisted, and lists it: the start of a walk. */
    QCoro::Task<> start(QString folder);
    /*! \brief Lists \a folder; once listed it is the folder shown. Never fails: a failure is kept in
        failure(). */
    QCoro::Task<> open(QString folder);
    QCoro::Task<> openChild(QString name);
    QCoro::Task<> up();
    /*! \brief Asks again for what failed last, else for the folder shown. */
    QCoro::Task<> retry();

Q_SIGNALS:
    /*! \brief Anything above changed. */
    void changed();

private:
    ServerStore &m_server;
    QString m_folder = QStringLiteral("/");
    QStringList m_folders;
    bool m_listed = false;
    bool m_loading = false;
    QString m_pending;
    std::exception_ptr m_failure;
    QString m_failedFolder;
    quint64 m_request = 0;
    int m_timeoutMs = folderListingTimeoutMs;
};

} // namespace skein
