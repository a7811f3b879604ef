#include "uploadguard.h"

#include "core/pagelog.h"
#include "host.h"
#include "locales/i18n.h"
#include "mountstore.h"

namespace skein {

UploadGuard::UploadGuard(MountStore &mounts, I18n &i18n, QObject *parent)
    : QObject(parent), m_mounts(mounts), m_i18n(i18n)
{
    m_limit.setSingleShot(true);
    m_retell.setSingleShot(true);
    m_retell.setInterval(1000);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        qCWarning(lcPage) << "the system goes down with" << m_mounts.queuedUploads() << "uploads still queued";
        m_spent = true;
        letGo();
    });
    connect(&m_retell, &QTimer::timeout, this, &UploadGuard::review);
    // Every change of a count comes as uploadsChanged: a process that leaves takes its count along.
    connect(&mounts, &MountStore::uploadsChanged, this, &UploadGuard::review);
    connect(&i18n, &I18n::languageChanged, this, [this] {
        m_heldCount = 0; // told again in the new language
        review();
    });
}

UploadGuard::~UploadGuard()
{
    letGo();
}

// The system's power is listened to only once there is something to hold it for.
void UploadGuard::listen()
{
    if (std::exchange(m_listening, true))
        return;
    Host host = m_mounts.host();
    connect(&host.system, &System::systemGoingDown, this, [this] {
        if (m_holding && !m_limit.isActive())
            m_limit.start(m_mounts.uploadWaitLimit());
    });
    connect(&host.system, &System::systemResumed, this, [this] {
        m_limit.stop();
        m_spent = false;
        review();
    });
}

void UploadGuard::review()
{
    const int count = m_mounts.queuedUploads();
    if (count == 0 || m_spent) {
        letGo();
        return;
    }
    listen();
    if (m_holding && count == m_heldCount)
        return;
    // The first lock at once; a changed count no more than once a second.
    if (m_holding && m_retell.isActive())
        return;
    m_mounts.host().system.holdShutdown(reason(count));
    m_holding = true;
    m_heldCount = count;
    m_retell.start();
}

void UploadGuard::letGo()
{
    m_retell.stop();
    m_limit.stop();
    if (!std::exchange(m_holding, false))
        return;
    m_heldCount = 0;
    m_mounts.host().system.releaseShutdown();
}

QString UploadGuard::reason(int count) const
{
    return m_i18n.translate(QStringLiteral("uploads_hold_shutdown"), {{QStringLiteral("count"), count}});
}

} // namespace skein
