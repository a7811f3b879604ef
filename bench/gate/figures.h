#pragma once

// What bench_gate measures of each write and read, and how it sums them up.

#include <QList>
#include <QString>

#include <algorithm>

namespace benchgate {

enum class Path { Direct, Gate };

QString pathName(Path path);

// CPU seconds, and context switches (of every thread), so far of each party.
struct Marks {
    double rclone = 0, server = 0, self = 0, gate = 0;
    double rcloneSwitches = 0, serverSwitches = 0, selfSwitches = 0, gateSwitches = 0;
};

Marks operator-(const Marks &a, const Marks &b);

// One write or one read of the file.
struct Phase {
    double seconds = 0;
    double closeS = 0; // a write: when its close returned
    Marks cost;
};

double median(QList<double> values);

// The median of some figures and their spread.
struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spreadOf(const QList<double> &values);

template <typename F> Spread spreadOf(const QList<Phase> &phases, F value)
{
    QList<double> values;
    for (const Phase &p : phases)
        values << value(p);
    return spreadOf(values);
}

// Medians of the phases of one kind: MiB/s with its spread, CPU seconds per GiB and context switches per MiB.
struct Summary {
    int count = 0;
    Spread rate;
    double seconds = 0, closeS = 0;
    Marks perGiB;   // CPU seconds per GiB
    Marks switches; // per MiB
};

Summary summarize(const QList<Phase> &phases, qint64 bytes);
void printPhase(const QString &label, const char *what, const QString &mode, Path path, const Phase &p, qint64 bytes);
QString spreadText(const Spread &s, const char *unit = "");
QString rateText(const Spread &s);

} // namespace benchgate
