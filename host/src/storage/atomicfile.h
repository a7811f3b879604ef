#pragma once

#include <QByteArray>
#include <QString>

namespace skein {

/*! \brief Replaces \a path with \a contents, owner-only, atomically and durably: a crash at any moment
    leaves either the old or the new file. Returns an error text, empty on success. */
QString writeFileAtomically(const QString &path, const QByteArray &contents);

} // namespace skein
