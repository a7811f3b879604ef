/*
 * Turns SIGTERM and SIGINT into calls on the event loop: the signal handler writes one byte into a
 * socket pair, and a notifier reads it and calls the handler.
 */
#include "terminationsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace skein {

namespace {
int wakeFds[2] = {-1, -1};

void onSignal(int)
{
    // Only async-signal-safe work here: the event loop does the rest.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeFds[0], &byte, 1);
}
} // namespace

void onTerminationSignal(QObject *context, std::function<void()> handler)
{
    // Later calls reuse the pair. If it cannot be made, the signals keep their current handling.
    if (wakeFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
        char bytes[16];
        // Three waiting bytes give three calls; the non-blocking read then fails and ends the
        // loop.
        for (ssize_t n; (n = ::read(wakeFds[1], bytes, sizeof bytes)) > 0;)
            for (ssize_t i = 0; i < n; ++i)
                handler();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace skein
