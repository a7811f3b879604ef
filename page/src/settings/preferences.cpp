/*
 * Loads the user's settings from the host's storage once at construction and answers reads from
 * members afterwards. The setters for stored values write to storage first, then swap the member
 * and signal if the value differs. Two settings go another way: the prerequisites switch is only
 * held and signalled here, and the server program is kept by the host and asked for on each read.
 */
#include "settings/preferences.h"

#include "core/pagelog.h"
#include "host.h"
#include "mounts/mountstate.h"
#include "server/cron.h"

#include <QHash>

#include <utility>

namespace skein {

namespace {
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");
} // namespace

QString Preferences::labelOf(const QString &key)
{
    static const QHash<QString, QString> labels{{silenceStartKey, QStringLiteral("silence_start")},
                                                {autoRestartKey, QStringLiteral("auto_restart")},
                                                {restartScheduleKey, QStringLiteral("cron_restart")},
                                                {httpProxyKey, QStringLiteral("http_proxy")},
                                                {languageKey, QStringLiteral("language")}};
    return labels.value(key);
}

Preferences::Preferences(Host host, QObject *parent) : QObject(parent), m_host(host)
{
    m_silenceStart = readSwitch(silenceStartKey);
    m_httpProxy = m_host.files.storageGet(httpProxyKey).value_or(QString());
    m_autoRestart = readSwitch(autoRestartKey);
    m_restartSchedule = m_host.files.storageGet(restartScheduleKey);
    // Parsing is only a check and its result is discarded. The member keeps the text even when it
    // does not parse, so whoever reads restartSchedule() must be ready for a pattern that fails.
    if (m_restartSchedule) {
        try {
            CronPattern::parse(*m_restartSchedule);
        } catch (const CronError &) {
            // Left armed with a pattern this program cannot arm: kept, and the user told.
            m_host.files.keepUnreadable(restartScheduleKey, false, 0);
        }
    }
    try {
        m_language = m_host.files.storageGet(languageKey).value_or(QString());
    } catch (const std::exception &e) {
        // The language is chosen as if none was stored.
        qCWarning(lcPage) << "stored language unreadable:" << e.what();
    }
    // The mount store reads (and, when it cannot, keeps) the rest of this value.
    m_showPrerequisites = mountStateFromStored(m_host.files.storageGet(mountKey)).showPrerequisites;
}

// Only the exact text "true" is on. A missing key is off without further ado, while something like
// "1" is off too but is first handed to keepUnreadable().
bool Preferences::readSwitch(const QString &key)
{
    const auto stored = m_host.files.storageGet(key);
    if (stored && *stored != kTrue && *stored != kFalse)
        m_host.files.keepUnreadable(key, false, 0);
    return stored == kTrue;
}

void Preferences::storeSwitch(const QString &key, bool on)
{
    m_host.files.storageSet(key, on ? kTrue : kFalse);
}

void Preferences::setSilenceStart(bool silence)
{
    storeSwitch(silenceStartKey, silence);
    // std::exchange returns the old value, so the member is already new when the signal goes out
    // and a slot reading the getter sees the new value.
    if (std::exchange(m_silenceStart, silence) != silence)
        Q_EMIT silenceStartChanged(silence);
}

void Preferences::setHttpProxy(const QString &proxy)
{
    m_host.files.storageSet(httpProxyKey, proxy);
    if (std::exchange(m_httpProxy, proxy) != proxy)
        Q_EMIT httpProxyChanged(proxy);
}

void Preferences::setAutoRestart(bool on)
{
    storeSwitch(autoRestartKey, on);
    if (std::exchange(m_autoRestart, on) != on)
        Q_EMIT autoRestartChanged(on);
}

void Preferences::setRestartSchedule(const std::optional<QString> &pattern)
{
    if (pattern)
        m_host.files.storageSet(restartScheduleKey, *pattern);
    else
        m_host.files.storageRemove(restartScheduleKey);
    // Compared as optionals, so disarmed and an empty pattern count as different values.
    if (std::exchange(m_restartSchedule, pattern) != pattern)
        Q_EMIT restartScheduleChanged(pattern);
}

void Preferences::setLanguage(const QString &code)
{
    m_host.files.storageSet(languageKey, code);
    if (std::exchange(m_language, code) != code)
        Q_EMIT languageChanged(code);
}

// Writes nothing to storage itself; the change is stored only through whoever listens to the
// signal.
void Preferences::setShowPrerequisites(bool show)
{
    if (std::exchange(m_showPrerequisites, show) != show)
        Q_EMIT showPrerequisitesChanged(show);
}

ServerProgram Preferences::serverProgram() const
{
    return m_host.processes.serverProgram();
}

void Preferences::setServerProgram(const QString &path)
{
    // The host decides what the path turns into, so the program is read before and after and the
    // two are compared. Both fields matter: the path can stay the same while chosen changes. If
    // the host throws, no signal is sent.
    const ServerProgram before = m_host.processes.serverProgram();
    m_host.processes.setServerProgram(path);
    const ServerProgram now = m_host.processes.serverProgram();
    if (now.path != before.path || now.chosen != before.chosen)
        Q_EMIT serverProgramChanged();
}

} // namespace skein
