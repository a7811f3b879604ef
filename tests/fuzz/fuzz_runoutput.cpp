// rclone's output, a line per line of the input, as one run reads it: what is kept never shows the
// remote control's user or password or the credential for the token gate, and what it holds came
// from the lines kept.
#include "fuzz_text.h"
#include "logs/logrender.h"
#include "mounts/runoutput.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Secrets of the program's alphabets, but without an 'X': masked as "XXXX", a secret ending or
    // starting with one could be pieced together again from the mask and the text beside it (which
    // only someone who knows the secret can write).
    skein::RunOutput output;
    output.control = skein::RcloneControl{5573, QStringLiteral("u7Fh2kq9Lm3Np8Rt4Vw6y"),
                                          QStringLiteral("Zb1Cd2Ef3Gh4Ij5Kl6Mn7Op8Qr9St0Uv1Wa2Yc3Ze4"), false, 0};
    output.gateCredential = QStringLiteral("q2Lw8Jd-Hs5_Kt3Rm9Nb4Vc7Yf1Zg6Pa0Ee2Ii5Oo8Uu");
    const QStringList secrets{output.control->user, output.control->password, output.gateCredential};
    QStringList kept;
    for (const QString &line : fuzzText(data, size).split(QLatin1Char('\n'))) {
        kept << output.read(line);
        for (const QString &secret : secrets)
            if (kept.last().contains(secret))
                std::abort();
    }
    const QString announcement = QStringLiteral("Serving remote control on http://127.0.0.1:5573/");
    const bool announced =
        std::any_of(kept.cbegin(), kept.cend(), [&](const QString &l) { return l.contains(announcement); });
    // The last error is told as plain text: the plain text of a line kept.
    const bool errorKept =
        output.lastErrorLine.isEmpty() || std::any_of(kept.cbegin(), kept.cend(), [&](const QString &l) {
            return skein::logCopyText(l).trimmed() == output.lastErrorLine;
        });
    if (output.control->announced != announced || !errorKept)
        std::abort();
    return 0;
}
