#include "updaterfolder.h"

#include "host.h"
#include "hostlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>

namespace skein::updater {

namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

HostError badPackage(const QString &why)
{
    return HostError(QStringLiteral("The update package cannot be installed: %1").arg(why));
}

// The entry's path as components below the destination, or a refusal.
QStringList safeComponents(const QString &path)
{
    if (path.isEmpty())
        throw badPackage(QStringLiteral("it holds an entry without a name"));
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) ||
        (path.size() > 1 && path[1] == QLatin1Char(':')))
        throw badPackage(QStringLiteral("the entry \"%1\" has an absolute path").arg(path));
    QStringList components;
    for (const QString &c : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (c == QLatin1String("."))
            continue;
        if (c == QLatin1String("..") || c.contains(QLatin1Char('\\')))
            throw badPackage(QStringLiteral("the entry \"%1\" leads outside the program folder").arg(path));
        components.append(c);
    }
    return components;
}

void writeEntry(archive *a, const QString &target, mode_t mode, const QString &name)
{
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, out.errorString()));
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc;
    while ((rc = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
        // Sparse entries report holes through the offset.
        if (out.pos() != offset && !out.seek(offset))
            throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, out.errorString()));
        if (out.write(static_cast<const char *>(block), qint64(size)) != qint64(size))
            throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, out.errorString()));
    }
    if (rc != ARCHIVE_EOF)
        throw badPackage(QString::fromUtf8(archive_error_string(a)));
    if (!out.flush())
        throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, out.errorString()));
    out.close();
    // Keep only the executable bit from the package: no set-id bits, no write for others.
    const bool executable = mode & 0111;
    QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        perms |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    QFile::setPermissions(target, perms);
}

} // namespace

QString notWritableText(const QString &folder)
{
    return QStringLiteral("Cannot update: the program folder %1 is not writable. "
                          "A system package is updated by its package manager.")
        .arg(QDir::toNativeSeparators(folder));
}

void extractTarGz(const QByteArray &archiveData, const QString &destDir)
{
    ArchivePtr a(archive_read_new(), &archive_read_free);
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), archiveData.constData(), size_t(archiveData.size())) != ARCHIVE_OK)
        throw badPackage(
            QStringLiteral("it is not a .tar.gz archive (%1)").arg(QString::fromUtf8(archive_error_string(a.get()))));
    const QDir dest(destDir);
    int files = 0;
    archive_entry *entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        const char *utf8 = archive_entry_pathname_utf8(entry);
        const QString path = QString::fromUtf8(utf8 ? utf8 : archive_entry_pathname(entry));
        const QStringList components = safeComponents(path);
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || type == AE_IFLNK)
            throw badPackage(QStringLiteral("the entry \"%1\" is a link").arg(path));
        if (type != AE_IFDIR && type != AE_IFREG)
            throw badPackage(QStringLiteral("the entry \"%1\" is not a file or folder").arg(path));
        if (components.isEmpty()) {
            if (type == AE_IFDIR)
                continue; // "./" itself
            throw badPackage(QStringLiteral("the entry \"%1\" has no file name").arg(path));
        }
        const QString relative = components.join(QLatin1Char('/'));
        const QString target = dest.filePath(relative);
        if (type == AE_IFDIR) {
            if (!dest.mkpath(relative))
                throw badPackage(QStringLiteral("the folder \"%1\" could not be created").arg(path));
            continue;
        }
        if (components.size() > 1 && !dest.mkpath(components.mid(0, components.size() - 1).join(QLatin1Char('/'))))
            throw badPackage(QStringLiteral("the folder for \"%1\" could not be created").arg(path));
        if (QFileInfo(target).isDir())
            throw badPackage(QStringLiteral("the entry \"%1\" is both a file and a folder").arg(path));
        writeEntry(a.get(), target, archive_entry_perm(entry), path);
        ++files;
    }
    if (rc != ARCHIVE_EOF)
        throw badPackage(QStringLiteral("it is not a valid .tar.gz archive (%1)")
                             .arg(QString::fromUtf8(archive_error_string(a.get()))));
    // An empty package would leave an empty program folder behind.
    if (files == 0)
        throw badPackage(QStringLiteral("it holds no files"));
}

void replaceFolder(const QByteArray &archive, const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        throw HostError(QStringLiteral("Cannot update: the program folder %1 does not exist")
                            .arg(QDir::toNativeSeparators(folder)));
    const QString target = info.canonicalFilePath();
    const QString parent = QFileInfo(target).path();
    const QString name = QFileInfo(target).fileName();

    // Unpacked beside the folder, so that the swap is a rename on one file system.
    QTemporaryDir staging(parent + QStringLiteral("/.%1.update-XXXXXX").arg(name));
    if (!staging.isValid())
        throw HostError(notWritableText(target));
    extractTarGz(archive, staging.path());
    std::error_code ec;
    std::filesystem::permissions(staging.path().toStdString(),
                                 std::filesystem::status(target.toStdString(), ec).permissions(), ec);

    const QString aside =
        parent +
        QStringLiteral("/.%1.old-%2").arg(name).arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    if (!QDir().rename(target, aside))
        throw HostError(notWritableText(target));
    if (!QDir().rename(staging.path(), target)) {
        if (!QDir().rename(aside, target))
            qCCritical(lcHost) << "update: could not move the old program folder back from" << aside;
        throw HostError(QStringLiteral("Cannot update: the new version could not be moved into %1; "
                                       "the installed version was kept")
                            .arg(QDir::toNativeSeparators(target)));
    }
    staging.setAutoRemove(false);
    if (!QDir(aside).removeRecursively())
        qCWarning(lcHost) << "update: the old program folder could not be removed:" << aside;
}

} // namespace skein::updater
