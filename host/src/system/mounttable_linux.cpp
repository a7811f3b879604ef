#include "mounttable.h"

#include <QFile>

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

} // namespace skein
