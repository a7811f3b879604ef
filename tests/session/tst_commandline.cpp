// What a launch's command line asks for: each option, its argument, and what is refused.

#include "session/commandline.h"

#include <QTest>

using namespace skein;

// Checks with data tables how an argument list is parsed into an action and a path, how the result
// is turned back into words for a running instance, and how help and refusals read in English and
// Chinese. Each function ending in _data fills the rows that Qt Test feeds, one at a time, to the
// function of the same name without that ending. Columns and fetches are matched by name and type,
// so both must change together.
Q_DECLARE_METATYPE(CommandLine::Action)

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<CommandLine::Action>("action");
        QTest::addColumn<QString>("path");
        // True where the action is meant for an instance already running; it also decides whether
        // parse() makes the round trip through words().
        QTest::addColumn<bool>("remote");
        using A = CommandLine::Action;
        QTest::newRow("nothing") << QStringList{} << A::Launch << "" << false;
        QTest::newRow("help") << QStringList{"--help"} << A::Help << "" << false;
        QTest::newRow("version") << QStringList{"--version"} << A::Version << "" << false;
        QTest::newRow("status") << QStringList{"--status"} << A::Status << "" << true;
        QTest::newRow("show") << QStringList{"--show"} << A::Show << "" << true;
        QTest::newRow("quit") << QStringList{"--quit"} << A::Quit << "" << true;
        QTest::newRow("start") << QStringList{"--start-server"} << A::StartServer << "" << true;
        QTest::newRow("stop") << QStringList{"--stop-server"} << A::StopServer << "" << true;
        QTest::newRow("mount") << QStringList{"--mount", "/mnt/a b"} << A::Mount << "/mnt/a b" << true;
        QTest::newRow("unmount relative") << QStringList{"--unmount", "x"} << A::Unmount << "x" << true;
        // The word after --mount is its path even when it spells an option, so this is one action
        // on "--quit" and not two actions.
        QTest::newRow("path like an option") << QStringList{"--mount", "--quit"} << A::Mount << "--quit" << true;
        // Both words are accepted without an error and leave an ordinary launch.
        QTest::newRow("session manager's own") << QStringList{"-session", "abc"} << A::Launch << "" << false;
        QTest::newRow("unknown") << QStringList{"--frobnicate"} << A::Invalid << "" << false;
        // Without an action, loose words, even an empty one, do not spoil the launch; beside an
        // action, as in the next row, they do.
        QTest::newRow("plain words are handed over") << QStringList{"a b", ""} << A::Launch << "" << false;
        QTest::newRow("a word beside an action") << QStringList{"--status", "now"} << A::Invalid << "" << false;
        QTest::newRow("mount without path") << QStringList{"--mount"} << A::Invalid << "" << false;
        QTest::newRow("empty path") << QStringList{"--unmount", ""} << A::Invalid << "" << false;
        QTest::newRow("two actions") << QStringList{"--status", "--quit"} << A::Invalid << "" << false;
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(CommandLine::Action, action);
        QFETCH(QString, path);
        QFETCH(bool, remote);
        const CommandLine line = parseCommandLine(args);
        QCOMPARE(line.action, action);
        // QString treats null and empty as equal, so rows with "" hold for a path that was never
        // set.
        QCOMPARE(line.path, path);
        QCOMPARE(line.actsOnInstance(), remote);
        // An error text must be there exactly when the action is Invalid, in both directions.
        QCOMPARE(line.error.isEmpty(), action != CommandLine::Action::Invalid);
        // What travels to the running instance reads back as the same action.
        if (remote) {
            // The words must keep a path in one piece: "/mnt/a b" has to come back with its space,
            // and "--quit" still as a path.
            const CommandLine again = parseCommandLine(line.words());
            QCOMPARE(again.action, action);
            QCOMPARE(again.path, path);
        }
    }

    void helpNamesEveryOption_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("usage");
        QTest::newRow("en") << "en"
                            << "Usage: skein-desktop [OPTION]";
        QTest::newRow("zh") << "zh-CN"
                            << "用法：skein-desktop [选项]";
    }
    void helpNamesEveryOption()
    {
        QFETCH(QString, language);
        QFETCH(QString, usage);
        const QString help = commandLineHelp(QStringLiteral("skein-desktop"), language);
        QVERIFY2(help.startsWith(usage), qPrintable(help));
        // Option names and the PATH placeholder stay untranslated, so the same list is looked for
        // in both languages.
        for (const char *option : {"--status", "--show", "--quit", "--start-server", "--stop-server", "--mount PATH",
                                   "--unmount PATH", "--help", "--version"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }

    // A refused command line is said in the user's language; in English just as the refusal reads.
    void refusalInTheUsersLanguage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("zh");
        QTest::newRow("unknown") << QStringList{"--frobnicate"} << "未知选项 --frobnicate（参见 --help）";
        // The refusal names the second action, the one that met an action already given.
        QTest::newRow("two actions") << QStringList{"--status", "--quit"} << "--quit 不能与其他选项一起使用";
        QTest::newRow("no path") << QStringList{"--mount"} << "--mount 需要挂载所在的文件夹";
        QTest::newRow("a word beside") << QStringList{"--status", "now"} << "多余的参数 now（参见 --help）";
    }
    void refusalInTheUsersLanguage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, zh);
        const CommandLine line = parseCommandLine(args);
        QCOMPARE(commandLineError(line, QStringLiteral("en")), line.error);
        QCOMPARE(commandLineError(line, QStringLiteral("zh-CN")), zh);
    }
};

// Runs without creating an application object, which the functions tested here must therefore not
// need.
QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
