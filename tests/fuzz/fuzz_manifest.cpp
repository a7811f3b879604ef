// The release manifest an update source answers with: read for this build's target or refused with
// a ManifestError, never otherwise. What is read names a semantic version and, if any, a size above 0.
#include "semver.h"
#include "updatermanifest.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString target = skein::updateTarget();
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const skein::UpdateManifest manifest = skein::parseManifest(json, target);
        if (!skein::parseSemVer(manifest.version) || (manifest.size && *manifest.size <= 0) ||
            manifest.url != manifest.url.trimmed() || manifest.signature != manifest.signature.trimmed())
            std::abort();
    } catch (const skein::ManifestError &) {
    }
    return 0;
}
