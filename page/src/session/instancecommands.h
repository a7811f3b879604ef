#pragma once

#include "session/commandline.h"

#include <QCoroTask>

namespace skein {

class Session;

/*! \brief The running system as --status prints it: the server's state and every mount's, as JSON. */
QString sessionStatusJson(const Session &session);

/*! \brief Runs an action another launch asked for (see CommandLine) against the running system:
    resolves with what that launch prints, fails with the reason. The window and the program's
    end (--show, --quit) are the caller's. \a cwd is the asking launch's working folder: a relative
    PATH is taken from there. */
QCoro::Task<QString> runInstanceCommand(Session &session, CommandLine command, QString cwd);

} // namespace skein
