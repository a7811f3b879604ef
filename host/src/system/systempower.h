#pragma once

// The system's sleep and shutdown as the host sees them: a lock that delays them while the program
// finishes something, and word of their coming and of the wake-up. One file per system.

#include <QObject>
#include <QString>

#include <memory>

namespace skein {

/*! \brief Delay locks on the system's shutdown and sleep, and the signals around them. Where the
    system has none of this, hold() and release() do nothing and no signal comes. */
class SystemPower : public QObject {
    Q_OBJECT
public:
    explicit SystemPower(QObject *parent = nullptr);
    ~SystemPower() override;

    /*! \brief Holds a delay lock naming \a reason; a lock held for another reason is replaced by a new
        one (taken before the old one goes). */
    void hold(const QString &reason);
    /*! \brief Lets go of the lock, also of one still being asked for. */
    void release();
    /*! \brief True while a lock is held (granted, not only asked for). */
    bool held() const;

Q_SIGNALS:
    /*! \brief The system is about to sleep or shut down. */
    void goingDown();
    /*! \brief The system woke up. */
    void resumed();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace skein
