#pragma once

// The program's own updates: the check, the install with its progress, the relaunch.

#include "hosterror.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace skein {

/*! \brief How far an update install has come. */
struct UpdateProgress {
    enum class Step { Downloading, Verifying, Installing };
    Step step = Step::Downloading;
    qint64 received = 0;         // bytes of the package downloaded so far
    std::optional<qint64> total; // the package's size, where known
};

/*! \brief The update install was cancelled while it downloaded; nothing was changed. */
class UpdateCancelled : public HostError {
public:
    UpdateCancelled();
};

/*! \brief What the update check found. */
struct UpdateInfo {
    QString version;
    QString currentVersion;
    QString notes;
    QString url;
    QString signature;
};

/*! \brief Updating the program itself from signed release packages. */
class Updates : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /*! \brief True when a package manager installed the program: its updates come from there, and the
        program never checks for or installs one itself. */
    virtual bool updatesFromPackageManager() = 0;
    /*! \brief False when this build names no real place to look for updates (only reserved
        placeholder addresses such as *.example): a check could only fail. */
    virtual bool hasUpdateSource() = 0;
    /*! \brief Resolves with the newer release, or nothing when this version is the latest. */
    virtual QCoro::Task<std::optional<UpdateInfo>> checkUpdate() = 0;
    /*! \brief Downloads, verifies and installs \a update; updateProgress() tells how far it came.
        Throws UpdateCancelled when cancelUpdate() stopped the download. */
    virtual QCoro::Task<> installUpdate(UpdateInfo update) = 0;
    /*! \brief Stops the download of the install under way, leaving everything as it was. Once the
        package is downloaded the install goes on: this changes nothing then. */
    virtual void cancelUpdate() = 0;
    /*! \brief Ends this process and starts the installed program anew. */
    virtual QCoro::Task<> relaunch() = 0;

Q_SIGNALS:
    /*! \brief An update install came as far as \a progress says. */
    void updateProgress(const skein::UpdateProgress &progress);
};

} // namespace skein
