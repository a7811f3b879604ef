#pragma once

// The server's folders as its WebDAV share lists them: paths as a mount's source names them ("/",
// "/local/a b"), the address of a folder under /dav, and the folders of a PROPFIND answer of depth 1.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace skein {

/*! \brief Largest listing read; a folder with this much in it is refused rather than read. */
inline constexpr qsizetype maxFolderListingBytes = 4 * 1024 * 1024;

/*! \brief \a path with one leading slash, no trailing or doubled ones: "/" for the top. `.` and `..`
    segments are dropped, so the result never leads above the top. */
QString normalServerPath(const QString &path);
/*! \brief The folder holding \a path; "/" for the top and for what lies directly below it. */
QString parentServerPath(const QString &path);
/*! \brief \a name below \a folder. */
QString childServerPath(const QString &folder, const QString &name);
/*! \brief The encoded path of \a folder on the share, with the trailing slash of a folder:
    "/dav/a%20b/" for "/a b". */
QByteArray davFolderPath(const QString &folder);

/*! \brief The names of the folders directly inside \a folder in a PROPFIND answer (multistatus)
    of depth 1, sorted without regard to case; the folder's own entry, files, entries elsewhere and
    names that cannot be a folder's are left out. Nothing, with \a problem in plain English, when
    the answer is larger than maxFolderListingBytes or is no multistatus document. */
std::optional<QStringList> parseDavFolders(QByteArrayView xml, const QString &folder, QString *problem = nullptr);

} // namespace skein
