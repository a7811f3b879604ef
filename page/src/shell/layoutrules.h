#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace skein {

/*! \brief Tab keys in tab order: home, mount, storage, settings first, any others after them by key. */
QStringList orderTabKeys(QStringList keys);

/*! \brief Width of the content column in a window \a windowWidth wide: the largest of 640, 768,
    1024, 1280 and 1536 that fits, or the whole width of a narrower window. */
int contentColumnWidth(int windowWidth);

/*! \brief A link's address: \a value itself when it is an address, else the text of that key. */
QString resolveLinkAddress(const QString &value, const std::function<QString(const QString &)> &translate);

} // namespace skein
