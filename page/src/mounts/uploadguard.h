#pragma once

#include <QObject>
#include <QTimer>

namespace skein {

class I18n;
class MountStore;

/*! \brief Keeps the system from shutting down or sleeping while the mounts have uploads queued, so
    nothing written into them is lost: a delay lock naming how many files are left (in the active
    language), let go once the queues are empty. Once the system announces that it goes down, the
    lock is held at most the store's upload wait limit longer, and not taken again until it wakes. */
class UploadGuard : public QObject {
    Q_OBJECT
public:
    UploadGuard(MountStore &mounts, I18n &i18n, QObject *parent = nullptr);
    ~UploadGuard() override;

    /*! \brief True while the host was asked to hold the system up. */
    bool holding() const { return m_holding; }

private:
    void review();
    void listen();
    void letGo();
    QString reason(int count) const;

    MountStore &m_mounts;
    I18n &m_i18n;
    bool m_holding = false;
    int m_heldCount = 0;
    bool m_listening = false;
    bool m_spent = false; // the system goes down and the limit ran out: no lock until it wakes
    QTimer m_limit;
    QTimer m_retell; // a new count is told to the system at most this often
};

} // namespace skein
