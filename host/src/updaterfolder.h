#pragma once

// Replacing a program folder (or application bundle) with the contents of a verified .tar.gz.

#include <QByteArray>
#include <QString>

namespace skein::updater {

/*! \brief Unpacks \a archive into the existing, empty folder \a destDir. Only folders and regular files are
    accepted; an entry with an absolute path, a ".." step, a link or a special file fails the whole
    package with HostError. */
void extractTarGz(const QByteArray &archive, const QString &destDir);

/*! \brief Replaces \a folder by the contents of \a archive: unpacked beside it, then swapped in by renames.
    On any failure \a folder is left as it was and HostError says why. */
void replaceFolder(const QByteArray &archive, const QString &folder);

/*! \brief The refusal for a folder this program cannot replace. */
QString notWritableText(const QString &folder);

} // namespace skein::updater
