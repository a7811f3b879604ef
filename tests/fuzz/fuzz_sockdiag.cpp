// The kernel's socket-diagnostics answers as the host reads them for a port holder or the gate's
// connection: any bytes are read as messages without reading past them, and every socket read has an
// address of its family's length.
#include "sockdiag_linux.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    // The request number the answer is read for is the first message's own, so the fuzzer gets past it.
    quint32 sequence = 0;
    if (size >= 12)
        std::memcpy(&sequence, data + 8, sizeof sequence);
    const skein::sockdiag::Answer answer = skein::sockdiag::parseAnswer(input, sequence);
    for (const skein::sockdiag::Socket &socket : answer.sockets) {
        const qsizetype length = socket.local.size();
        if ((length != 4 && length != 16) || socket.remote.size() != length ||
            skein::sockdiag::tableForm(socket.local).size() != length * 2)
            std::abort();
    }
    return 0;
}
