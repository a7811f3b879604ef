// The stored mount records, as a damaged or foreign storage file may hold them: read, and what was
// read written back and read again the same.
#include "fuzz_text.h"
#include "mounts/mountstate.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const skein::MountStateRead read = skein::readMountState(fuzzText(data, size));
    const QString written = skein::mountStateToStored(read.state);
    const skein::MountStateRead again = skein::readMountState(written);
    if (again.reading != skein::StoredReading::Whole || again.state.mounts.size() != read.state.mounts.size())
        std::abort();
    return 0;
}
