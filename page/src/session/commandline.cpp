/*
 * Turns the program's arguments into one CommandLine, and such a line back into words. The
 * kOptions table drives both directions: parseCommandLine() looks names up in it, and words()
 * looks up the action. Errors are returned as a line with the action Invalid, whose key and values
 * commandLineError() later puts into the wanted language.
 */
#include "session/commandline.h"

#include "locales/i18n.h"

namespace skein {

namespace {
struct Option {
    const char *name;
    CommandLine::Action action;
    bool takesPath;
};

// Launch and Invalid have no row, so words() gives an empty list for them. A new option that takes
// no path needs no change in the parser, but actsOnInstance() must be told about its action.
constexpr Option kOptions[] = {
    {"--help", CommandLine::Action::Help, false},
    {"--version", CommandLine::Action::Version, false},
    {"--status", CommandLine::Action::Status, false},
    {"--show", CommandLine::Action::Show, false},
    {"--quit", CommandLine::Action::Quit, false},
    {"--start-server", CommandLine::Action::StartServer, false},
    {"--stop-server", CommandLine::Action::StopServer, false},
    {"--mount", CommandLine::Action::Mount, true},
    {"--unmount", CommandLine::Action::Unmount, true},
};

// Qt reads these itself (a session manager restarting the program passes -session).
bool isQtOption(const QString &arg)
{
    // The match is exact, and these options take their value from the next argument, which the
    // parser skips too; otherwise that value would be taken for a stray word.
    static const QStringList withValue = {QStringLiteral("-session"),         QStringLiteral("-platform"),
                                          QStringLiteral("-display"),         QStringLiteral("-style"),
                                          QStringLiteral("-qwindowgeometry"), QStringLiteral("-name")};
    return withValue.contains(arg);
}

CommandLine invalid(const QString &text, const char *key, const QString &word)
{
    CommandLine line;
    line.action = CommandLine::Action::Invalid;
    line.error = text;
    line.errorKey = QString::fromLatin1(key);
    line.errorValues = {{QStringLiteral("word"), word}};
    return line;
}
} // namespace

bool CommandLine::actsOnInstance() const
{
    // Without a default branch, a compiler that checks enum switches can point out an action that
    // is not listed here.
    switch (action) {
    case Action::Status:
    case Action::Show:
    case Action::Quit:
    case Action::StartServer:
    case Action::StopServer:
    case Action::Mount:
    case Action::Unmount:
        return true;
    case Action::Launch:
    case Action::Help:
    case Action::Version:
    case Action::Invalid:
        break;
    }
    return false;
}

QStringList CommandLine::words() const
{
    for (const Option &option : kOptions) {
        if (option.action != action)
            continue;
        // For a mount of /a this gives "--mount", "/a", which parseCommandLine() reads back as the
        // same action and path.
        QStringList out{QLatin1String(option.name)};
        if (option.takesPath)
            out << path;
        return out;
    }
    return {};
}

// The list must not hold the program name: it would count as a stray word and make "--quit" fail.
// Arguments are read from left to right and the first error found is returned.
CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    QString stray; // a plain word: a launch hands it to the running instance, an action takes none
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (isQtOption(arg)) {
            ++i; // its value
            continue;
        }
        const Option *found = nullptr;
        for (const Option &option : kOptions)
            if (arg == QLatin1String(option.name))
                found = &option;
        if (!found) {
            if (arg.startsWith(u'-'))
                return invalid(QStringLiteral("unknown option %1 (see --help)").arg(arg), "cli_unknown_option", arg);
            if (stray.isNull())
                stray = arg;
            continue;
        }
        // Launch here means that no action was seen yet, so repeating an option, as in "--show
        // --show", fails as well.
        if (line.action != CommandLine::Action::Launch)
            return invalid(QStringLiteral("%1 cannot be combined with another option").arg(arg), "cli_two_actions",
                           arg);
        line.action = found->action;
        if (found->takesPath) {
            // The size is tested first so that at() stays in range. The word is taken as it
            // stands, even when it starts with a dash.
            if (i + 1 >= arguments.size() || arguments.at(i + 1).isEmpty())
                return invalid(QStringLiteral("%1 needs the folder a mount is mounted at").arg(arg), "cli_needs_path",
                               arg);
            line.path = arguments.at(++i);
        }
    }
    // Checked after the loop because the stray word may come before the option, as in "foo
    // --quit".
    if (!stray.isNull() && line.action != CommandLine::Action::Launch)
        return invalid(QStringLiteral("unexpected argument %1 (see --help)").arg(stray), "cli_stray_word", stray);
    return line;
}

QString commandLineHelp(const QString &program, const QString &language)
{
    return I18n::translateIn(language, QStringLiteral("cli_help"), {{QStringLiteral("program"), program}});
}

// Meant for a line with the action Invalid, the one case in which the parser fills errorKey and
// errorValues.
QString commandLineError(const CommandLine &line, const QString &language)
{
    return I18n::translateIn(language, line.errorKey, line.errorValues);
}

} // namespace skein
