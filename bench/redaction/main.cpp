// Redacting one long line, at doubling lengths, of the texts that made the rules slow: a run of
// secret names with no separator, and ordinary log text. Linear rules keep the time per KiB flat.

#include "diagnostics/redaction.h"

#include <QElapsedTimer>

#include <cstdio>

using namespace skein;

int main()
{
    const QList<std::pair<const char *, QString>> kinds{
        {"\"token\" repeated", QStringLiteral("token")},
        {"log text", QStringLiteral("2024/01/01 INFO : vfs cache: queuing a.txt for upload; user=bob ")},
        {"--pass options", QStringLiteral("--webdav-pass ")},
    };
    std::printf("%-18s %8s %10s %12s\n", "line", "KiB", "ms", "µs per KiB");
    for (const auto &[name, unit] : kinds) {
        for (int kib : {16, 32, 64, 128, 256}) {
            QString line;
            while (line.size() < kib * 1024)
                line += unit;
            line.truncate(kib * 1024);
            QElapsedTimer clock;
            clock.start();
            const QString out = redactText(line);
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            std::printf("%-18s %8d %10.2f %12.1f\n", name, kib, ms, ms * 1000 / kib);
            (void)out;
        }
    }
    return 0;
}
