#pragma once

// The data bench_gate writes and checks: one random block, every 4 KiB page stamped with its place.

#include <QByteArray>
#include <QString>

namespace benchgate {

// The bytes written: one random block, each 4 KiB page of it stamped with the block's and the
// page's number, so that no two pages of the file are alike and a page out of place shows.
class Pattern {
public:
    explicit Pattern(qsizetype blockBytes);
    // The block at \a index of the file, valid until the next call.
    const char *block(qint64 index);

private:
    static constexpr qsizetype kPage = 4096;
    QByteArray m_data;
};

// Writes \a bytes of the pattern to a new file at \a path: open, blocks, fsync, close.
void writePattern(const QString &path, qint64 bytes, qsizetype blockBytes);
// Reads the file at \a path to its end and compares it with the pattern block by block.
void readAndCheck(const QString &path, qint64 bytes, qsizetype blockBytes);
// GET \a target on a fresh connection, the body compared with the pattern as it comes; its size.
qint64 plainGet(quint16 port, const QByteArray &target, const QByteArray &authorization, qsizetype blockBytes);

} // namespace benchgate
