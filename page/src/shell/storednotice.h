#pragma once

#include "host.h"

#include <QList>
#include <QString>

namespace skein {

class I18n;
class Toast;
class Toasts;

/*! \brief What of the stored settings could not be read and where each copy is, in the active
    language: a heading, then one line each. Empty when everything could be read. */
QString unreadableStorageText(const I18n &i18n, const QList<UnreadableValue> &unreadable);

/*! \brief Tells the user of \a unreadable once, in a toast that stays until closed and follows the
    language; nothing when the list is empty. */
Toast *showUnreadableStorage(Toasts &toasts, I18n &i18n, const QList<UnreadableValue> &unreadable);

} // namespace skein
