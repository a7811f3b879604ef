#include "platform.h"

namespace skein::platform {

OsType osType()
{
    return OsType::Linux;
}

QString trayMenuText(QString text, bool platformMenu)
{
    text.replace(u'&', QStringLiteral("&&")).replace(u'\t', u' ');
    // Qt hands the label to com.canonical.dbusmenu with only its first '&' turned into '_'.
    if (platformMenu)
        text.replace(u'_', QStringLiteral("__"));
    return text;
}

} // namespace skein::platform
