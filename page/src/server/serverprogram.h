#pragma once

// Whether a program answers `version` as the server does: the check a server program passes before
// it is run, whether it lies beside this program or the user chose it.

#include "host.h"

#include <QString>

#include <optional>

namespace skein {

class I18n;

/*! \brief What a program answered to `version`, judged. */
struct VersionCheck {
    enum class Fault {
        None,        ///< it printed a version text and ended with code 0
        Missing,     ///< no file is there
        NotAProgram, ///< the file cannot be run
        NotStarted,  ///< it could not be started (said: the system's reason)
        TimedOut,    ///< it did not end within limitSeconds
        ExitCode,    ///< it ended with a code other than 0
        Signal,      ///< it was ended by a signal
        NoText,      ///< it ended with code 0 but printed no version text
    };
    Fault fault = Fault::None;
    std::optional<int> code;
    int limitSeconds = 0;
    QString said;       // what it wrote (error output first), trimmed and cut short; or the system's reason
    QVariantMap reason; // the failure behind the system's reason, when it was not started (failureValue())

    bool ok() const { return fault == Fault::None; }
};

/*! \brief The judgement of one `version` run: a version text on standard output and exit code 0. */
VersionCheck judgeVersionAnswer(const ProcessOutput &out);
/*! \brief The version the server's `version` answer names on its "Version:" line; empty when none. */
QString serverVersionOf(const QString &versionAnswer);

/*! \brief The check of a run that failed with \a failure (a time-out, a file that cannot be started). */
VersionCheck versionRunFailure(const std::exception &failure);

/*! \brief Why the check failed, in the active language (a phrase, e.g. "it printed no version
    text"); empty when it passed. */
QString versionCheckText(const I18n &i18n, const VersionCheck &check);

/*! \brief The same in plain English for logs and --status: what it said when it said something. */
QString versionCheckDetail(const VersionCheck &check);

} // namespace skein
