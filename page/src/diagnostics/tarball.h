#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace skein {

/*! \brief One file of an archive: its relative path ('/'-separated) and its bytes. */
struct ArchiveFile {
    QString name;
    QByteArray contents;
};

/*! \brief A gzip-compressed POSIX ustar archive of \a files, in their order, each a regular file
    readable by all (0644) dated \a time, each folder on their paths once (0755) before its first
    file. Throws PageError for a name that is absolute, holds `..`, or is too long for ustar. Pure. */
QByteArray tarGz(const QList<ArchiveFile> &files, const QDateTime &time);

} // namespace skein
