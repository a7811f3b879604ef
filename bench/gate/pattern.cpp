/*
 * Produces a byte sequence that can be made again from the block size alone, and uses it to write
 * a file, to check a file and to check an HTTP body without keeping a reference copy. The writer
 * and both checkers each build their own Pattern from the same fixed seed, so they agree only if
 * they are given the same block size. Data moves block by block through one buffer that is stamped
 * anew for each index, and a mismatch or an I/O error ends the run of the function with an
 * exception.
 */
#include "pattern.h"

#include "support.h"

#include <QFile>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace benchgate {

// The block size should be a multiple of 4096: the fill covers whole 32-bit words only, and
// block() puts eight bytes at the start of each page it counts.
Pattern::Pattern(qsizetype blockBytes) : m_data(blockBytes, Qt::Uninitialized)
{
    QRandomGenerator random(0x5e1a);
    random.fillRange(reinterpret_cast<quint32 *>(m_data.data()), blockBytes / 4);
}

// Only the first eight bytes of each page change between calls; the rest is the same random data
// in every block. The pointer returned is the same buffer each time.
const char *Pattern::block(qint64 index)
{
    char *data = m_data.data();
    for (qsizetype page = 0; page * kPage < m_data.size(); ++page) {
        // The low 20 bits hold the page and the bits above it the block, so block 3, page 5 gives
        // 3 * 1048576 + 5 = 3145733. The stamps stay distinct while a block has at most 2^20
        // pages, as multiplying by an odd number modulo 2^64 maps no two values to one.
        const quint64 stamp = (quint64(index) << 20 | quint64(page)) * 0x9E3779B97F4A7C15ull;
        std::memcpy(data + page * kPage, &stamp, sizeof stamp);
    }
    return data;
}

// Writes \a bytes of the pattern to a new file at \a path: open, blocks, fsync, close.
void writePattern(const QString &path, qint64 bytes, qsizetype blockBytes)
{
    Pattern pattern(blockBytes);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw failure(QStringLiteral("cannot create %1: %2").arg(path, errnoText()));
    const auto fail = [&](const char *what) {
        // The text is made before close(), which may change errno.
        const QString text = QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(what), path, errnoText());
        ::close(fd);
        return failure(text);
    };
    // Whole blocks are written, so a size that is not a multiple of the block is rounded up: 10
    // bytes in blocks of 4 become 12. readAndCheck() needs an exact multiple.
    for (qint64 index = 0; index * blockBytes < bytes; ++index) {
        checkStop();
        const char *data = pattern.block(index);
        qsizetype left = blockBytes;
        while (left > 0) {
            const ssize_t n = ::write(fd, data, size_t(left));
            // A stop signal leaves through checkStop(); after another signal the write is simply
            // repeated.
            if (n < 0 && errno == EINTR) {
                checkStop();
                continue;
            }
            // Zero counts as a failure too, since the loop would otherwise make no progress.
            if (n <= 0)
                throw fail("writing");
            data += n;
            left -= n;
        }
    }
    if (::fsync(fd) != 0)
        throw fail("fsync of");
    // close() can still report a write error. It throws failure() rather than fail(), which would
    // close the descriptor a second time.
    if (::close(fd) != 0)
        throw failure(QStringLiteral("closing %1: %2").arg(path, errnoText()));
}

// Reads the file at \a path to its end and compares it with the pattern block by block.
void readAndCheck(const QString &path, qint64 bytes, qsizetype blockBytes)
{
    Pattern pattern(blockBytes);
    QByteArray buffer(blockBytes, Qt::Uninitialized);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw failure(QStringLiteral("cannot open %1: %2").arg(path, errnoText()));
    qint64 total = 0;
    for (qint64 index = 0;; ++index) {
        checkStop();
        qsizetype got = 0;
        // read() may return less than asked, so the block is filled up before it is compared; only
        // the end of the file leaves it short.
        while (got < blockBytes) {
            const ssize_t n = ::read(fd, buffer.data() + got, size_t(blockBytes - got));
            if (n < 0 && errno == EINTR) {
                checkStop();
                continue;
            }
            if (n < 0) {
                const QString text = QStringLiteral("reading %1: %2").arg(path, errnoText());
                ::close(fd);
                throw failure(text);
            }
            if (n == 0)
                break;
            got += n;
        }
        total += got;
        if (got == 0)
            break;
        // The length is tested first, so memcmp() sees only full blocks. With 4 MiB blocks and a 6
        // MiB file the second block gets 2 MiB and is refused as a wrong length.
        if (total > bytes || got != blockBytes ||
            std::memcmp(buffer.constData(), pattern.block(index), size_t(blockBytes)) != 0) {
            ::close(fd);
            throw failure(total > bytes || got != blockBytes
                              ? QStringLiteral("%1 is not %2 bytes long").arg(path).arg(bytes)
                              : QStringLiteral("%1 differs from what was written in block %2").arg(path).arg(index));
        }
    }
    ::close(fd);
    // Catches a file that ended too early but exactly on a block boundary.
    if (total != bytes)
        throw failure(QStringLiteral("%1 has %2 bytes, not %3").arg(path).arg(total).arg(bytes));
}

// GET \a target on a fresh connection, the answer's body compared with the pattern as it comes (a plain
// HTTP client, no rclone, no FUSE: what the extra hop itself costs). Returns the body's size.
qint64 plainGet(quint16 port, const QByteArray &target, const QByteArray &authorization, qsizetype blockBytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const QString text = QStringLiteral("cannot connect to port %1: %2").arg(port).arg(errnoText());
        if (fd >= 0)
            ::close(fd);
        throw failure(text);
    }
    const QByteArray request = "GET " + target +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: " + authorization +
                               "\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error here instead of a SIGPIPE
    // that would end the process.
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        ::close(fd);
        throw failure(QStringLiteral("cannot send a request to port %1").arg(port));
    }
    Pattern pattern(blockBytes);
    QByteArray buffer(qsizetype(kMiB), Qt::Uninitialized);
    QByteArray head;
    bool inBody = false;
    qint64 body = 0;
    qint64 blockIndex = -1;
    const char *expected = nullptr;
    const auto fail = [&](const QString &text) {
        ::close(fd);
        return failure(text);
    };
    while (true) {
        checkStop();
        const ssize_t n = ::recv(fd, buffer.data(), size_t(buffer.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fail(QStringLiteral("reading from port %1: %2").arg(port).arg(errnoText()));
        if (n == 0)
            break;
        QByteArrayView got(buffer.constData(), n);
        // The header may arrive in several pieces, so it is collected until its blank line is
        // there.
        if (!inBody) {
            head += got;
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            if (!head.startsWith("HTTP/1.1 200 "))
                throw fail(QStringLiteral("GET %1 on port %2 answered %3")
                               .arg(QString::fromUtf8(target))
                               .arg(port)
                               .arg(QString::fromUtf8(head.left(head.indexOf('\r')))));
            inBody = true;
            // The bytes after the blank line already belong to the body. This view points into
            // head, which therefore must not change until the loop below has used it up.
            got = QByteArrayView(head).sliced(end + 4);
        }
        while (!got.isEmpty()) {
            // After 5 MiB of body with 4 MiB blocks, index is 1 and at is 1 MiB, so at most 3 MiB
            // are compared before the next block is needed.
            const qint64 index = body / blockBytes;
            const qsizetype at = qsizetype(body % blockBytes);
            if (index != blockIndex) {
                expected = pattern.block(index);
                blockIndex = index;
            }
            const qsizetype take = std::min<qsizetype>(got.size(), blockBytes - at);
            if (std::memcmp(got.data(), expected + at, size_t(take)) != 0)
                throw fail(QStringLiteral("GET %1 on port %2 differs from what was written in block %3")
                               .arg(QString::fromUtf8(target))
                               .arg(port)
                               .arg(index));
            body += take;
            got = got.sliced(take);
        }
        if (inBody && !head.isEmpty())
            head.clear();
    }
    ::close(fd);
    // The size is not judged here: a body cut short returns fewer bytes, and a connection closed
    // before the header was complete returns 0.
    return body;
}

} // namespace benchgate
