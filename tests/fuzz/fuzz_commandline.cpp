// A launch's arguments (also those another launch hands over): one per line of the input.
#include "fuzz_text.h"
#include "session/commandline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList args = fuzzText(data, size).split(QLatin1Char('\n'));
    args.prepend(QStringLiteral("skein-desktop"));
    const skein::CommandLine line = skein::parseCommandLine(args);
    (void)line.words();
    (void)line.actsOnInstance();
    return 0;
}
