// A restart schedule as the user types it (or a stored one): parsed, and when it parses, its next times.
#include "fuzz_text.h"
#include "server/cron.h"

#include <QDateTime>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const skein::CronPattern pattern = skein::CronPattern::parse(fuzzText(data, size));
        QDateTime at(QDate(2026, 1, 1), QTime(0, 0));
        for (int i = 0; i < 3; ++i) {
            const auto next = pattern.nextFire(at);
            if (!next)
                break;
            at = *next;
        }
    } catch (const skein::CronError &) {
    }
    return 0;
}
