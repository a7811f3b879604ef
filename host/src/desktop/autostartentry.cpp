#include "autostartentry.h"

#include "autostart.h"

#include <QRegularExpression>

#include <algorithm>

namespace skein {

Autostart::Autostart(QString appName, QString executable, QStringList args)
    : m_appName(std::move(appName)), m_executable(std::move(executable)), m_args(std::move(args))
{}

namespace autostart {

QString quoteExecArgument(const QString &arg)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes =
        arg.isEmpty() || std::any_of(arg.begin(), arg.end(), [](QChar c) { return reserved.contains(c); });
    QString out;
    for (QChar c : arg) {
        if (needsQuotes && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            out += u'\\';
        if (c == u'%')
            out += u'%'; // a lone % would start a field code
        out += c;
    }
    return needsQuotes ? u'"' + out + u'"' : out;
}

static QString escapeDesktopValue(const QString &value)
{
    QString out;
    for (QChar c : value) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QString xdgDesktopEntry(const EntryLook &look, const QString &executable, const QStringList &args)
{
    QStringList exec{quoteExecArgument(executable)};
    for (const QString &arg : args)
        exec << quoteExecArgument(arg);
    QString names = QStringLiteral("Name=%1\n").arg(escapeDesktopValue(look.name));
    for (auto it = look.localizedNames.begin(); it != look.localizedNames.end(); ++it)
        names += QStringLiteral("Name[%1]=%2\n").arg(it.key(), escapeDesktopValue(it.value()));
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Version=1.0\n") +
                   names +
                   QStringLiteral("Comment=%1 startup script\n"
                                  "Exec=%2\n")
                       .arg(escapeDesktopValue(look.name), escapeDesktopValue(exec.join(u' ')));
    if (!look.icon.isEmpty())
        text += QStringLiteral("Icon=%1\n").arg(escapeDesktopValue(look.icon));
    return text + QStringLiteral("StartupNotify=false\n"
                                 "Terminal=false\n");
}

static QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped(); // & < > " (apostrophes never matter inside element text)
}

QString launchAgentPlist(const QString &label, const QString &executable, const QStringList &args)
{
    QString program = QStringLiteral("    <string>%1</string>\n").arg(xmlEscaped(executable));
    for (const QString &arg : args)
        program += QStringLiteral("    <string>%1</string>\n").arg(xmlEscaped(arg));
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n"
                          "<dict>\n"
                          "  <key>Label</key>\n"
                          "  <string>%1</string>\n"
                          "  <key>ProgramArguments</key>\n"
                          "  <array>\n"
                          "%2"
                          "  </array>\n"
                          "  <key>RunAtLoad</key>\n"
                          "  <true/>\n"
                          "</dict>\n"
                          "</plist>\n")
        .arg(xmlEscaped(label), program);
}

// CommandLineToArgvW rules: backslashes are literal unless they precede a quote.
static QString windowsQuote(const QString &arg)
{
    if (!arg.isEmpty() && !arg.contains(QRegularExpression(QStringLiteral("[ \t\"]"))))
        return arg;
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (QChar c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            out += QString(backslashes * 2 + 1, u'\\');
        } else {
            out += QString(backslashes, u'\\');
        }
        backslashes = 0;
        out += c;
    }
    out += QString(backslashes * 2, u'\\');
    return out + u'"';
}

QString windowsRunCommand(const QString &executable, const QStringList &args)
{
    QStringList parts{u'"' + QString(executable).replace(u'/', u'\\') + u'"'};
    for (const QString &arg : args)
        parts << windowsQuote(arg);
    return parts.join(u' ');
}

} // namespace autostart
} // namespace skein
