// The log's readable colours against their anchor: the char formats of 20,000 coloured entries (the
// server's levels, rclone's, 256-colour runs, backgrounds) made as the log card makes them, with the
// colours moved until they read on both themes' cards (now) and without (anchor), in alternating
// rounds. Prints the machine's load beside the figures.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_logcolours [entries] [rounds]

#include "logs/logrender.h"
#include "shell/logdelegate.h"
#include "shell/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace skein;

namespace {

QStringList entries(int count)
{
    const QString e = QStringLiteral("\x1b[");
    const QStringList kinds = {
        e + QStringLiteral("36mINFO") + e + QStringLiteral("0m[2024-01-02 03:04:05] start HTTP server @ 0.0.0.0:5244"),
        e + QStringLiteral("33mWARN") + e + QStringLiteral("0m[2024-01-02 03:04:05] failed to get storage"),
        QStringLiteral("2024/01/02 03:04:05 ERROR : a.bin: Failed to copy: 405 Method Not Allowed"),
        e + QStringLiteral("38;5;%1mcolour") + e + QStringLiteral("0m ") + e + QStringLiteral("48;5;%2m on ") + e +
            QStringLiteral("0m plain"),
        QStringLiteral("[SD] Starting Skein..."),
    };
    QStringList out;
    for (int i = 0; i < count; ++i) {
        QString line = kinds.at(i % kinds.size());
        if (line.contains(QStringLiteral("%1")))
            line = line.arg(i % 256).arg((i * 7) % 256);
        out << line + QStringLiteral(" #%1").arg(i); // distinct, as a log's entries are
    }
    return out;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QStringLiteral("?");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const QStringList lines = entries(count);
    const QPalette palettes[] = {themePalette(false), themePalette(true)};
    std::printf("load before: %s\n", qPrintable(loadAverage()));
    std::printf("%-6s %-8s %14s %14s\n", "round", "theme", "anchor us/entry", "now us/entry");
    std::vector<double> anchor, now;
    qsizetype sink = 0;
    for (int round = 1; round <= rounds; ++round) {
        for (const QPalette &palette : palettes) {
            const QColor text = palette.color(QPalette::Text);
            const QList<QColor> backgrounds = logBackgrounds(palette);
            QElapsedTimer timer;
            // Alternating: the anchor first in odd rounds, second in even ones.
            double a = 0;
            double n = 0;
            for (int pass = 0; pass < 2; ++pass) {
                const bool adjusted = (pass == 0) == (round % 2 == 0);
                timer.start();
                for (const QString &line : lines) {
                    auto formats = logRunFormats(renderLogLine(line), text, backgrounds.first());
                    if (adjusted)
                        formats = readableLogFormats(std::move(formats), text, backgrounds);
                    sink += formats.size();
                }
                const double us = double(timer.nsecsElapsed()) / 1000.0 / count;
                (adjusted ? n : a) = us;
            }
            anchor.push_back(a);
            now.push_back(n);
            std::printf("%-6d %-8s %14.2f %14.2f\n", round, &palette == &palettes[0] ? "light" : "dark", a, n);
        }
    }
    std::sort(anchor.begin(), anchor.end());
    std::sort(now.begin(), now.end());
    std::printf("median %-8s %13.2f %14.2f   (%lld formats)\n", "both", anchor[anchor.size() / 2], now[now.size() / 2],
                static_cast<long long>(sink));
    // For scale: laying the same entries out as the card does, in its monospace type, 700 px wide.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QElapsedTimer timer;
    timer.start();
    for (const QString &line : lines) {
        QTextLayout layout(logPlainText(line), mono);
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine())
            l.setLineWidth(700);
        layout.endLayout();
        sink += layout.lineCount();
    }
    std::printf("layout alone: %.2f us/entry\n", double(timer.nsecsElapsed()) / 1000.0 / count);
    std::printf("load after: %s\n", qPrintable(loadAverage()));
    return 0;
}
