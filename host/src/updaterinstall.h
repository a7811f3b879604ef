#pragma once

// Putting a verified update package in place: one implementation per system.

#include <QByteArray>
#include <QString>

namespace skein::updater {

/*! \brief Installs \a package, already verified, over the program in \a installDir. Throws HostError,
    leaving the installed program as it was, when that cannot be done. */
void installPackage(const QByteArray &package, const QString &installDir);

/*! \brief What an update replaces: the program's folder (Linux), its application bundle (macOS), the
    folder the installer put it in (Windows). */
QString defaultInstallDir();

} // namespace skein::updater
