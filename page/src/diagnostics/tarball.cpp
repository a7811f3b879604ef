#include "diagnostics/tarball.h"

#include "core/pageerror.h"

#include <QSet>

#include <zlib.h>

#include <cstring>

namespace skein {

namespace {
constexpr int block = 512;

// An octal number in a header field of \a width bytes: digits, then a NUL.
void putOctal(char *field, int width, qint64 value)
{
    // The value must be non-negative and fit in width - 1 octal digits, since only that many are
    // copied. 420 (0644) in a field of 8 becomes "0000644" and a NUL.
    const QByteArray digits = QByteArray::number(value, 8).rightJustified(width - 1, '0');
    std::memcpy(field, digits.constData(), size_t(width - 1));
    field[width - 1] = '\0';
}

// ustar keeps a path of up to 255 bytes as a prefix of up to 155 and a name of up to 100, split at a '/'.
std::pair<QByteArray, QByteArray> splitPath(const QString &path)
{
    const QByteArray bytes = path.toUtf8();
    if (bytes.size() <= 100)
        return {QByteArray(), bytes};
    for (qsizetype slash = bytes.lastIndexOf('/'); slash > 0; slash = bytes.lastIndexOf('/', slash - 1)) {
        if (slash <= 155 && bytes.size() - slash - 1 <= 100)
            return {bytes.left(slash), bytes.mid(slash + 1)};
    }
    throw PageError(QStringLiteral("the name %1 is too long for the archive").arg(path),
                    QStringLiteral("error_archive_name_too_long"), {{QStringLiteral("path"), path}});
}

void appendEntry(QByteArray &tar, const QString &path, char type, int mode, const QByteArray &contents, qint64 time)
{
    // Zeroed first, so unused bytes and the ends of short strings are NULs. A name of exactly 100
    // bytes fills its field and has no NUL, which ustar allows.
    char header[block] = {};
    const auto [prefix, name] = splitPath(path);
    std::memcpy(header, name.constData(), size_t(name.size()));
    putOctal(header + 100, 8, mode);
    putOctal(header + 108, 8, 0); // uid
    putOctal(header + 116, 8, 0); // gid
    putOctal(header + 124, 12, contents.size());
    putOctal(header + 136, 12, time);
    header[156] = type;
    std::memcpy(header + 257, "ustar", 6); // with its NUL
    std::memcpy(header + 263, "00", 2);
    std::memcpy(header + 345, prefix.constData(), size_t(prefix.size()));
    // The checksum is taken with its own field as blanks.
    std::memset(header + 148, ' ', 8);
    // Summed as unsigned bytes once all other fields are set; a field changed later would make the
    // checksum wrong. The sum is at most 512 * 255 = 130560, which fits six octal digits.
    unsigned sum = 0;
    for (unsigned char c : header)
        sum += c;
    putOctal(header + 148, 7, sum);
    header[155] = ' ';
    tar.append(header, block);
    tar.append(contents);
    // Pads the contents to a whole block: 700 bytes get 324 more, while 0 or 512 bytes get none
    // thanks to the outer remainder.
    tar.append(QByteArray((block - contents.size() % block) % block, '\0'));
}

QByteArray gzip(const QByteArray &data)
{
    z_stream stream{};
    // 16 + 15: a gzip wrapper around a full window.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw PageError(QStringLiteral("could not start compressing the archive"),
                        QStringLiteral("error_archive_no_compression"));
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw PageError(QStringLiteral("could not compress the archive"),
                        QStringLiteral("error_archive_not_compressed"));
    out.truncate(written);
    return out;
}
} // namespace

QByteArray tarGz(const QList<ArchiveFile> &files, const QDateTime &time)
{
    const qint64 seconds = qMax<qint64>(0, time.toSecsSinceEpoch());
    QByteArray tar;
    QSet<QString> folders;
    for (const ArchiveFile &file : files) {
        const QStringList parts = file.name.split(u'/');
        if (file.name.isEmpty() || file.name.startsWith(u'/') || parts.contains(QStringLiteral("..")) ||
            parts.contains(QString()))
            throw PageError(QStringLiteral("%1 cannot go into the archive").arg(file.name),
                            QStringLiteral("error_archive_bad_name"), {{QStringLiteral("path"), file.name}});
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString folder = parts.mid(0, i).join(u'/') + u'/';
            if (!folders.contains(folder)) {
                folders.insert(folder);
                appendEntry(tar, folder, '5', 0755, {}, seconds);
            }
        }
        appendEntry(tar, file.name, '0', 0644, file.contents, seconds);
    }
    // The end: two empty blocks.
    tar.append(QByteArray(2 * block, '\0'));
    return gzip(tar);
}

} // namespace skein
