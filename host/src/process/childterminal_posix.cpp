/*
 * Opens a raw pseudo-terminal pair, keeps one end for reading and lends the other to the child.
 * Reading drains what is there and reports the end once no writer holds the child's end.
 */
#include "childterminal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace skein {

std::unique_ptr<ChildTerminal> ChildTerminal::open()
{
    // Non-blocking applies to our end alone; the child's end is opened without it, so the child's
    // writes wait when the terminal is full.
    const int ours = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (ours < 0)
        return nullptr;
    const char *name = (::grantpt(ours) == 0 && ::unlockpt(ours) == 0) ? ::ptsname(ours) : nullptr;
    const int childEnd = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (childEnd < 0) {
        ::close(ours);
        return nullptr;
    }
    termios raw{};
    if (::tcgetattr(childEnd, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(childEnd, TCSANOW, &raw);
    }
    return std::unique_ptr<ChildTerminal>(new ChildTerminal(ours, childEnd));
}

ChildTerminal::~ChildTerminal()
{
    closeChildEnd();
    ::close(m_ours);
}

// Until this runs we count as a writer ourselves, and reading would never report the end. The
// destructor calls it again, which -1 makes harmless.
void ChildTerminal::closeChildEnd()
{
    if (m_childEnd >= 0)
        ::close(m_childEnd);
    m_childEnd = -1;
}

QByteArray ChildTerminal::readAvailable(bool *closed)
{
    QByteArray data;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(m_ours, chunk, sizeof chunk);
        if (n > 0) {
            data.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EIO: the last writer closed its end and nothing is left to read.
        *closed = n == 0 || errno != EAGAIN;
        return data;
    }
}

} // namespace skein
