#include "hostconfig.h"

static void initHostResources()
{
    Q_INIT_RESOURCE(host);
}

namespace skein::config {

void initResources()
{
    initHostResources();
}

// version, updateSources() and updatePublicKey() come from the build: buildsettings.cpp.

} // namespace skein::config
