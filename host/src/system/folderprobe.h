#pragma once

#include "host.h"

#include <QString>

#include <QCoroTask>

namespace skein {

/*! \brief Looks at the folder \a path (its attributes and the start of its listing) on a thread of
    its own, so that a file system that hangs never stalls the event loop. Resolves true when the
    folder answered within \a timeoutMs (< 0: however long it takes); false when it failed or did
    not answer in time. A probe that hangs ends by itself whenever the file system answers. */
QCoro::Task<bool> probeFolder(QString path, int timeoutMs);

/*! \brief What \a path is, looked at the same way; FolderState::Unanswered when it did not answer
    within \a timeoutMs or could not be read. */
QCoro::Task<FolderState> folderState(QString path, int timeoutMs);

} // namespace skein
