#pragma once

// Putting a verified update package in place: one implementation per system.

#include <QString>

#include <functional>

namespace skein::updater {

/*! \brief What an update replaces: the program's folder (Linux), its application bundle (macOS), the
    folder the installer put it in (Windows). */
QString defaultInstallDir();

/*! \brief Whether a package manager owns the program installed in \a programFolder (a system folder, a
    snap, Flatpak or Nix store path, or a dpkg package of ours lists it). Its updates are then the package
    manager's job: the updater refuses them. */
bool isPackageManaged(const QString &programFolder);

/*! \brief Refuses (HostError, nothing changed) a program in \a installDir that cannot be updated in place:
    package-managed, not the user's own, read-only or not writable. */
void checkInstallable(const QString &installDir);

/*! \brief The folder in which the update's staging folder is made: on the install's file system where the
    install swaps files by renames. */
QString stagingParent(const QString &installDir);

/*! \brief The file name the package is downloaded to inside the staging folder. */
QString packageFileName();

/*! \brief Unpacks (where the system needs it) the verified \a packageFile inside \a stagingDir and answers
    the version the package itself carries. Throws HostError for a package that cannot be installed. */
QString unpackPackage(const QString &packageFile, const QString &stagingDir);

/*! \brief Installs the unpacked package over the program in \a installDir; \a beforeStep is called before
    each file is swapped (tests interrupt the install through it). Throws HostError, leaving the installed
    program as it was, when that cannot be done. */
void installPackage(const QString &packageFile, const QString &stagingDir, const QString &installDir,
                    const std::function<void(const QString &)> &beforeStep);

} // namespace skein::updater
