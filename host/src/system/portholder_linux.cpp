#include "platform.h"
#include "procnet_linux.h"

#include <QFile>

namespace skein::platform {

PortHolder portHolder(quint16 port, qint64 pid)
{
    QList<quint64> listening;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (file.open(QIODevice::ReadOnly))
            listening += procnet::listeningInodes(file.readAll(), port);
    }
    if (listening.isEmpty())
        return PortHolder::Nobody;
    const QList<quint64> own = procnet::socketInodesOf(pid);
    for (quint64 inode : std::as_const(listening))
        if (!own.contains(inode))
            return PortHolder::OtherProgram;
    return PortHolder::Process;
}

} // namespace skein::platform
