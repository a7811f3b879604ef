// The kernel's tables as the host reads them: /proc/net/tcp (or tcp6) before the first NUL byte,
// looked at for the server's listening socket and the gate's connection to it, and
// /proc/self/mountinfo after it. A mount point read, written back as the kernel escapes it, reads the
// same.
#include "mounttable.h"
#include "procnet_linux.h"

#include <cstdlib>

namespace {

constexpr quint16 serverPort = 5244; // 147C in the tables
constexpr quint16 gatePort = 40000;  // 9C40

// Space, tab, newline and backslash as mountinfo writes them.
QByteArray escaped(const QString &field)
{
    QByteArray out;
    for (char c : field.toUtf8()) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
            out += '\\' + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
        else
            out += c;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = input.indexOf('\0');
    const QByteArray sockets = cut < 0 ? input : input.first(cut);
    (void)skein::procnet::listeningInodes(sockets, serverPort);
    (void)skein::procnet::connectionInode(sockets, serverPort, gatePort);
    if (cut < 0)
        return 0;
    for (const skein::MountTableEntry &entry : skein::parseMountInfo(input.sliced(cut + 1))) {
        if (!entry.path.startsWith(u'/'))
            continue; // the kernel writes mount points as full paths
        const QByteArray line = "36 35 0:52 / " + escaped(entry.path) + " rw,nosuid - " + escaped(entry.type) + ' ' +
                                escaped(entry.source) + " rw";
        const QList<skein::MountTableEntry> again = skein::parseMountInfo(line);
        if (again.size() != 1 || again[0].path != entry.path || again[0].type != entry.type ||
            again[0].source != entry.source)
            std::abort();
    }
    return 0;
}
