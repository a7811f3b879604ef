#pragma once

#include <QIcon>
#include <QString>

namespace skein {

/*! \brief An icon read from the image file \a fileName the first time something draws or measures
    it, and from then on exactly the icon QIcon(fileName) would be. Until then it costs nothing: the
    tray image is large, and without a tray nothing ever asks for it. */
QIcon lazyFileIcon(const QString &fileName);

} // namespace skein
