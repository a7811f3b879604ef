#include "atomicfile.h"

#include "platform.h"

#include <QFileInfo>
#include <QSaveFile>

namespace skein {

QString writeFileAtomically(const QString &path, const QByteArray &contents)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(contents) != contents.size() || !file.flush())
        return file.errorString();
    // QSaveFile renames without syncing; the data must be on disk before the rename replaces the old file.
    if (!platform::syncFile(file.handle()))
        return QStringLiteral("cannot sync to disk");
    if (!file.commit())
        return file.errorString();
    platform::syncDirectory(QFileInfo(path).absolutePath());
    return {};
}

} // namespace skein
