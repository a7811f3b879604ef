#include "mounttable.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace skein {

namespace {
// mountinfo writes space, tab, newline and backslash as three octal digits after a backslash.
QString unescape(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value < 256) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}
} // namespace

QList<MountTableEntry> parseMountInfo(const QByteArray &text)
{
    // "36 35 98:0 /root /mnt/point rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    QList<MountTableEntry> table;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 6 || separator + 2 >= fields.size())
            continue;
        table.append({unescape(fields[4]), unescape(fields[separator + 1]), unescape(fields[separator + 2]),
                      QString::fromUtf8(line)});
    }
    return table;
}

std::optional<QList<MountTableEntry>> readMountTable()
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A proc file reports no size: read until its end.
    return parseMountInfo(info.readAll());
}

namespace {
// The kernel marks each open mountinfo with POLLPRI (and POLLERR) once the table changed since that
// file's last poll; the poll takes the mark away.
bool changedSinceLastPoll(int fd)
{
    pollfd look{fd, POLLPRI, 0};
    int ready = 0;
    do
        ready = ::poll(&look, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (look.revents & (POLLPRI | POLLERR)) != 0;
}
} // namespace

// Two files: the event loop polls one (and may take its mark before the notifier's turn comes), the
// other is polled only right before the kept table is trusted.
struct MountTableWatch::Watch {
    int events = -1;
    int looks = -1;
    QSocketNotifier *notifier = nullptr;

    ~Watch()
    {
        delete notifier;
        for (const int fd : {events, looks})
            if (fd >= 0)
                ::close(fd);
    }
};

MountTableWatch::MountTableWatch(QObject *parent) : QObject(parent)
{
    auto watch = std::make_unique<Watch>();
    watch->events = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    watch->looks = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (watch->events < 0 || watch->looks < 0)
        return;
    changedSinceLastPoll(watch->events);
    watch->notifier = new QSocketNotifier(watch->events, QSocketNotifier::Exception);
    connect(watch->notifier, &QSocketNotifier::activated, this, [this] {
        m_kept = false;
        Q_EMIT changed();
    });
    m_watch = std::move(watch);
}

MountTableWatch::~MountTableWatch() = default;

std::optional<QList<MountTableEntry>> MountTableWatch::table()
{
    // One poll of a file is much cheaper than reading and parsing the table.
    if (!m_watch || changedSinceLastPoll(m_watch->looks))
        m_kept = false;
    if (!m_kept) {
        m_table = readMountTable();
        m_kept = m_watch != nullptr;
    }
    return m_table;
}

} // namespace skein
