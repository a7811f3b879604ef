/*
 * Turns the raw phases of the benchmark into the figures and texts it prints. A phase's cost is
 * the difference of two readings of running counters; the summary scales the costs by the bytes
 * moved and takes each median on its own, so the figures of one summary may come from different
 * phases. A phase does not hold its size: the caller passes it, and it must be the same for all
 * phases summed up together.
 */
#include "figures.h"

#include "support.h"

#include <cstdio>
#include <cstring>

namespace benchgate {

QString pathName(Path path)
{
    return path == Path::Direct ? QStringLiteral("direct") : QStringLiteral("gate");
}

Marks operator-(const Marks &a, const Marks &b)
{
    return {a.rclone - b.rclone,
            a.server - b.server,
            a.self - b.self,
            a.gate - b.gate,
            a.rcloneSwitches - b.rcloneSwitches,
            a.serverSwitches - b.serverSwitches,
            a.selfSwitches - b.selfSwitches,
            a.gateSwitches - b.gateSwitches};
}

// Sorts its own copy, so the caller's list keeps its order. An even count averages the middle two:
// 10, 1, 4, 2 gives (2 + 4) / 2 = 3. An empty list gives 0.
double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

Spread spreadOf(const QList<double> &values)
{
    if (values.isEmpty())
        return {};
    return {median(values), *std::min_element(values.begin(), values.end()),
            *std::max_element(values.begin(), values.end())};
}

Summary summarize(const QList<Phase> &phases, qint64 bytes)
{
    const double mib = double(bytes) / kMiB;
    const double gib = double(bytes) / kGiB;
    Summary s;
    s.count = int(phases.size());
    // The rate is worked out for each phase before the median is taken: 1024 MiB in 2, 4 and 8 s
    // are 512, 256 and 128 MiB/s, so the median is 256.
    s.rate = spreadOf(phases, [&](const Phase &p) { return mib / p.seconds; });
    s.seconds = spreadOf(phases, [](const Phase &p) { return p.seconds; }).median;
    s.closeS = spreadOf(phases, [](const Phase &p) { return p.closeS; }).median;
    // A pointer to the field lets one lambda serve both the CPU seconds, per GiB, and the
    // switches, per MiB.
    const auto of = [&](double Marks::*field, double per) {
        return spreadOf(phases, [&](const Phase &p) { return p.cost.*field / per; }).median;
    };
    s.perGiB = {of(&Marks::rclone, gib), of(&Marks::server, gib), of(&Marks::self, gib), of(&Marks::gate, gib)};
    s.switches = {of(&Marks::rcloneSwitches, mib), of(&Marks::serverSwitches, mib), of(&Marks::selfSwitches, mib),
                  of(&Marks::gateSwitches, mib)};
    return s;
}

void printPhase(const QString &label, const char *what, const QString &mode, Path path, const Phase &p, qint64 bytes)
{
    const double mib = double(bytes) / kMiB;
    const double gib = double(bytes) / kGiB;
    QString close;
    // Told only where the write goes on after its close, which is when rclone has a cache to
    // upload from.
    if (std::strcmp(what, "write") == 0 && mode != QLatin1String("off"))
        close = QStringLiteral(" (close at %1 s)").arg(p.closeS, 0, 'f', 2);
    std::printf("  %-7s  %-5s %-6s %-6s %7.1f MiB/s %6.2f s%s   CPU s/GiB: rclone %.2f  server %.2f  bench %.2f  gate "
                "thread %.2f   switches/MiB: rclone %.1f  server %.1f  bench %.1f  gate thread %.1f   load %s\n",
                qPrintable(label), what, qPrintable(mode), qPrintable(pathName(path)), mib / p.seconds, p.seconds,
                qPrintable(close), p.cost.rclone / gib, p.cost.server / gib, p.cost.self / gib, p.cost.gate / gib,
                p.cost.rcloneSwitches / mib, p.cost.serverSwitches / mib, p.cost.selfSwitches / mib,
                p.cost.gateSwitches / mib, qPrintable(loadAverage()));
    std::fflush(stdout);
}

QString spreadText(const Spread &s, const char *unit)
{
    // arg() fills the lowest marker left, so the unit, though printed second, is %4 and is given
    // last.
    return QStringLiteral("%1%4 (%2–%3)")
        .arg(s.median, 0, 'f', 2)
        .arg(s.min, 0, 'f', 2)
        .arg(s.max, 0, 'f', 2)
        .arg(QString::fromUtf8(unit));
}

QString rateText(const Spread &s)
{
    return QStringLiteral("%1 (%2–%3)").arg(s.median, 0, 'f', 1).arg(s.min, 0, 'f', 1).arg(s.max, 0, 'f', 1);
}

} // namespace benchgate
