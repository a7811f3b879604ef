#include "mountrun.h"

#include "core/children.h"
#include "core/pageerror.h"
#include "core/pause.h"
#include "mountprocess.h"
#include "mountpulse.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace skein {

int pendingUploads(const UploadQueue &uploads, const std::optional<MountFigures> &figures)
{
    const int logged = uploads.size();
    if (!figures)
        return logged;
    // The remote control's count is rclone's own; a count no disk cache holds is not believed.
    const qint64 told = std::clamp<qint64>(figures->pendingUploads(), 0, std::numeric_limits<int>::max());
    return std::max(logged, int(told));
}

MountRun::MountRun(Host host, MountPulse &pulse, ChildProcess *child, QString dst, std::optional<RcloneControl> control,
                   GateCredential credential, QObject *parent)
    : QObject(parent), m_host(host), m_pulse(pulse), m_child(child), m_processId(child->id()), m_dst(std::move(dst))
{
    m_output.control = std::move(control);
    m_output.gateCredential = credential.value;
    m_gate = credential.gate;
    connect(child, &ChildProcess::stdoutLine, this, &MountRun::onLine);
    connect(child, &ChildProcess::stderrLine, this, &MountRun::onLine);
    connect(child, &ChildProcess::closed, this, [this](std::optional<int> code, std::optional<int> signal) {
        onEnd(childEndLine(QStringLiteral("mount"), code, signal));
    });
    connect(child, &ChildProcess::error, this,
            [this](const QString &text) { onEnd(QStringLiteral("mount error: ") + text); });
}

MountRun::~MountRun()
{
    if (m_gate && !m_output.gateCredential.isEmpty()) // the host may have gone first
        m_gate->removeCredential(m_output.gateCredential.toLatin1());
    if (std::exchange(m_needsFigures, false))
        m_pulse.needFigures(false);
    if (m_joined)
        m_pulse.leave(starting());
}

void MountRun::setLogShowsUploads(bool shows)
{
    m_logShowsUploads = shows;
    reviewNeed();
}

void MountRun::reviewNeed()
{
    const bool need = m_joined && m_alive && m_output.control && (!m_logShowsUploads || pendingUploads() > 0);
    if (need != std::exchange(m_needsFigures, need))
        m_pulse.needFigures(need);
}

void MountRun::adopt(qint64 pid)
{
    m_pid = pid;
    m_startedAt = QDateTime::currentMSecsSinceEpoch();
    m_adopted = true;
    if (m_alive) {
        m_joined = true;
        m_pulse.join(true);
        connect(&m_pulse, &MountPulse::healthTick, this, &MountRun::lookAtHealth);
        connect(&m_pulse, &MountPulse::tableChanged, this, &MountRun::onTableChanged);
        connect(&m_pulse, &MountPulse::figuresTick, this, &MountRun::askFigures);
        reviewNeed();
    }
    const QStringList held = std::exchange(m_held, {});
    for (qsizetype i = 0; i < held.size(); ++i) {
        if (m_endedEarly && i == held.size() - 1)
            finish(held.at(i));
        else
            deliver(held.at(i));
    }
}

void MountRun::setStopping()
{
    m_stopping = true;
}

QCoro::Task<> MountRun::kill()
{
    const QPointer<MountRun> self(this);
    const QPointer<ChildProcess> child = m_child;
    if (!m_alive || !child)
        co_return;
    co_await child->kill();
    // A look at the folder under way holds it open for a moment after rclone is gone (its answer is
    // an error then): the folder is unmounted once it came back, not kept busy by the program itself.
    for (int wait = 0; wait < 40 && self && self->m_probing; ++wait)
        co_await pause(std::chrono::milliseconds(25));
}

void MountRun::onLine(const QString &line)
{
    if (!m_adopted) {
        m_held.append(line);
        return;
    }
    deliver(line);
}

void MountRun::onEnd(const QString &line)
{
    if (!m_alive)
        return;
    m_alive = false;
    if (!m_adopted) {
        m_held.append(line);
        m_endedEarly = true;
        return;
    }
    finish(line);
}

void MountRun::deliver(const QString &line)
{
    const int before = pendingUploads();
    const auto failing = m_output.uploads.failing(); // shared, not copied, unless the line changes it
    const qint64 errorsBefore = m_output.errorLines;
    const QString kept = m_output.read(line);
    Q_EMIT lineRead(kept);
    // rclone tells of trouble with its server or its files: the mount's health may have changed.
    if (m_output.errorLines != errorsBefore && m_joined)
        m_pulse.lookSoon();
    if (pendingUploads() != before) {
        reviewNeed();
        Q_EMIT uploadsChanged();
    }
    if (failing != m_output.uploads.failing())
        Q_EMIT failingChanged();
}

void MountRun::finish(const QString &line)
{
    m_alive = false;
    reviewNeed();
    if (std::exchange(m_joined, false))
        m_pulse.leave(starting());
    disconnect(&m_pulse, nullptr, this, nullptr);
    const bool hadFigures = m_figures.has_value();
    const int before = pendingUploads();
    m_figures.reset();
    if (hadFigures)
        Q_EMIT figuresChanged();
    if (pendingUploads() != before)
        Q_EMIT uploadsChanged();
    Q_EMIT ended(m_output.read(line));
}

bool MountRun::starting() const
{
    return m_seen == MountHealth::Starting;
}

void MountRun::report(MountHealth health, const QVariantMap &failure)
{
    if (!m_alive || m_stopping)
        return;
    const bool wasStarting = starting();
    m_seen = health;
    if (wasStarting && !starting() && m_joined)
        m_pulse.settled();
    Q_EMIT healthSeen(health, failure);
}

void MountRun::lookAtHealth()
{
    if (!m_alive || m_stopping || m_probing)
        return;
    if (rcloneMountedAt(m_host, m_dst) == false) {
        // rclone takes a moment to mount; after that, a missing mount is a fault.
        if (starting() && QDateTime::currentMSecsSinceEpoch() - m_startedAt < startGraceMs)
            return;
        report(MountHealth::Unhealthy,
               failureValue(PageError(QStringLiteral("%1 is not mounted").arg(m_dst),
                                      QStringLiteral("error_mount_gone"), {{QStringLiteral("path"), m_dst}})));
        return;
    }
    m_probing = true;
    probe(this, m_host, m_dst).then([] {}, [](const std::exception &) {});
}

void MountRun::onTableChanged()
{
    // A mount that answered and is still in the table: the change was another's.
    if (m_seen == MountHealth::Mounted && rcloneMountedAt(m_host, m_dst) == true)
        return;
    lookAtHealth();
}

QCoro::Task<> MountRun::probe(QPointer<MountRun> self, Host host, QString dst)
{
    const bool answered = co_await host.system.probeFolder(dst, probeTimeoutMs);
    if (!self)
        co_return;
    if (answered) {
        self->m_probing = false;
        self->report(MountHealth::Mounted);
        co_return;
    }
    // Where no mount table tells, a mount still coming up does not answer yet.
    if (self->starting() && QDateTime::currentMSecsSinceEpoch() - self->m_startedAt < startGraceMs) {
        self->m_probing = false;
        co_return;
    }
    self->report(
        MountHealth::Unhealthy,
        failureValue(PageError(QStringLiteral("%1 did not answer within %2 s").arg(dst).arg(probeTimeoutMs / 1000),
                               QStringLiteral("error_mount_silent"),
                               {{QStringLiteral("path"), dst}, {QStringLiteral("seconds"), probeTimeoutMs / 1000}})));
    // The probe that hung still runs; look again only once the folder answers, not stacking up
    // stuck probes. The host outlives the page.
    co_await host.system.probeFolder(dst, -1);
    if (self)
        self->m_probing = false;
}

void MountRun::askFigures()
{
    // While rclone comes up its remote control may not listen yet; once the mount answers, it does.
    if (!m_alive || !m_output.control || starting() || m_asking || (!m_pulse.watched() && !m_needsFigures))
        return;
    m_asking = true;
    ask(this, m_host, m_pid, *m_output.control).then([] {}, [](const std::exception &) {});
}

QCoro::Task<> MountRun::ask(QPointer<MountRun> self, Host host, qint64 pid, RcloneControl control)
{
    std::optional<MountFigures> figures;
    std::optional<nlohmann::ordered_json> transferred;
    QString trouble;
    try {
        const auto vfs = co_await callRcloneControl(host, pid, control, QStringLiteral("vfs/stats"));
        const auto core = co_await callRcloneControl(host, pid, control, QStringLiteral("core/stats"));
        figures = readMountFigures(vfs, core);
        if (!figures)
            trouble = QStringLiteral("rclone's remote control answered with figures the program does not understand");
        // A transfer failed since the last look: which one, and how many of the bytes never arrived.
        if (figures && self && figures->errors > self->m_seenErrors)
            transferred = co_await callRcloneControl(host, pid, control, QStringLiteral("core/transferred"));
    } catch (const std::exception &e) {
        trouble = errorDisplayText(e);
    }
    if (!self)
        co_return;
    self->m_asking = false;
    if (!self->m_alive)
        co_return;
    if (figures && transferred)
        self->readTransferred(*transferred, figures->errors);
    if (figures)
        figures->transferred = std::max<qint64>(0, figures->transferred - self->m_failedBytes);
    if (figures) {
        // It answered on its port, found its own: that is not looked at again for this process.
        if (self->m_output.control)
            self->m_output.control->checkedPort = self->m_output.control->port;
        self->setFigures(figures);
        co_return;
    }
    self->setFigures(std::nullopt);
    if (!std::exchange(self->m_troubleTold, true))
        Q_EMIT self->controlTrouble(trouble);
}

void MountRun::readTransferred(const nlohmann::ordered_json &answer, qint64 errors)
{
    m_seenErrors = errors;
    const auto list = answer.find("transferred");
    if (list == answer.end() || !list->is_array())
        return;
    const auto text = [](const nlohmann::ordered_json &entry, const char *name) {
        const auto it = entry.find(name);
        return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    bool changed = false;
    QSet<QString> failedNow;
    for (const auto &entry : *list) {
        if (!entry.is_object())
            continue;
        const QString name = text(entry, "name");
        const QString error = text(entry, "error");
        if (name.isEmpty())
            continue;
        if (error.isEmpty()) {
            changed = m_output.uploads.markDone(name) || changed;
            continue;
        }
        const QString key = name + u'\n' + text(entry, "started_at");
        failedNow.insert(key);
        if (!m_failedTries.contains(key)) {
            const auto bytes = entry.find("bytes");
            if (bytes != entry.end() && bytes->is_number_integer() && bytes->get<qint64>() > 0)
                m_failedBytes += bytes->get<qint64>();
        }
        changed = m_output.uploads.markFailed(name, error) || changed;
    }
    // rclone keeps only its latest transfers: what left its list is not looked at again.
    m_failedTries = failedNow;
    if (changed)
        Q_EMIT failingChanged();
}

void MountRun::setFigures(std::optional<MountFigures> figures)
{
    if (m_figures == figures)
        return;
    const int before = pendingUploads();
    m_figures = figures;
    Q_EMIT figuresChanged();
    if (pendingUploads() != before) {
        reviewNeed();
        Q_EMIT uploadsChanged();
    }
}

} // namespace skein
