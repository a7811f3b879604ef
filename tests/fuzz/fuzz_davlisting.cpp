// The server's answer to a folder listing (PROPFIND of depth 1): the folders read out of it, for the
// folder it was asked about and for the top of the share.
#include "api/davlisting.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView xml(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QString &folder : {QStringLiteral("/local"), QStringLiteral("/")}) {
        QString problem;
        if (const auto folders = skein::parseDavFolders(xml, folder, &problem)) {
            for (const QString &name : *folders)
                (void)skein::davFolderPath(skein::childServerPath(folder, name));
        }
    }
    return 0;
}
