/*
 * Exercises DesktopHost and its child processes against the real Linux system: shell scripts
 * written on the fly stand in for the sidecar programs, and sockets, mounts, files and dialogs are
 * real ones. Most tests share one host, made in initTestCase over a temporary folder, and wait for
 * its tasks through settle, which runs the event loop and hands back either a value or the error.
 * Qt Test runs the slots in the order they are declared, so scripts, files and environment
 * variables left by one test are there for the next. Two tests start this same executable again
 * with an environment variable set, and main then runs a small program instead of the suite.
 */
#include "childprocess.h"
#include "desktophost.h"
#include "englishleft.h"
#include "httpanswer.h"
#include "locales/i18n.h"
#include "mounttable.h"
#include "procnet_linux.h"
#include "settings/preferences.h"
#include "settle.h"
#include "sockdiag_linux.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace skein;
using skein::test::settle;

namespace {

// Tells whether a process still runs, taking an exited but unreaped one as dead. Tests that check
// reaping therefore also look at whether the host has forgotten the child or whether its end was
// told.
bool processAlive(qint64 pid)
{
    // Reaped children are gone; a zombie would still answer kill(0), so check its state too.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state letter follows the command name, which stands in parentheses and may itself hold
    // spaces or parentheses, so the search is for the last one. In "4711 (a) b) S 1" the last ")"
    // is followed by a space and then "S", which is the character two places on.
    return !text.mid(text.lastIndexOf(')') + 2, 1).startsWith('Z');
}

QByteArray fileBytes(const QString &path)
{
    // A file that cannot be opened reads as empty, so callers cannot tell a missing file from an
    // empty one and must expect some content where that matters.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList fileLines(const QString &path)
{
    // Empty parts are dropped, so the newline that ends the file adds no entry: "a\nb\n" gives two
    // lines. A missing file gives no lines, which lets a caller poll for a line before the file
    // exists.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
}

// The program of killedProgramWarnsItsCleanerOnce: it starts the sidecar "rclone" (a child that cleans up
// after us), then its threads end one by one, as when the system ends a killed program: the main thread
// first, another a moment later, noting in the child's log that the program is gone.
int dyingProgram(int argc, char **argv)
{
    // Runs in a process of its own, started by killedProgramWarnsItsCleanerOnce. The exit code 0
    // that the test expects comes from the second thread, since the main thread is gone by then.
    QCoreApplication app(argc, argv);
    // The variable does two jobs: its presence makes main() choose this program, and its value is
    // the folder in which the test wrote the "rclone" script.
    const QString programDir = qEnvironmentVariable("SKEIN_TEST_DYING_PROGRAM");
    const QString log = app.arguments().value(1);
    DesktopHost host({programDir, programDir + "/data", programDir + "/storage.json"});
    // The log's path becomes "$1" in the script, so the child and this program append to the same
    // file and its line order shows which came first.
    ChildProcess *child = host.command(Program::Rclone, {log});
    bool ready = false;
    // The script prints its line after setting its trap. Dying before that line arrives would let
    // the signal end the shell by default, and the log would show nothing.
    QObject::connect(child, &ChildProcess::stdoutLine, &app, [&ready] { ready = true; });
    if (!settle(child->spawn()).value)
        return 1;
    while (!ready) // its trap is set
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The path is captured by value because this thread outlives the main thread, whose local
    // variables it must not touch. It is detached since nobody is left to join it.
    std::thread([log] {
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the scenario: a thread outlives the main one
        QFile f(log);
        f.open(QIODevice::Append);
        f.write("program ends\n");
        // The file is closed first because _exit runs no destructors and flushes no buffers:
        // without the close, the line could be lost.
        f.close();
        ::_exit(0);
    }).detach();
    ::syscall(SYS_exit, 0); // this thread alone
    // Not reached: the raw system call above ends the calling thread alone. A plain return from
    // here would end the whole process, and the second thread with it, which is not the scenario
    // under test.
    return 0;
}

// The program of childrenOfAProgramWithoutStandardFiles: started with its standard input, output and
// error closed (as some launchers do), it runs a child through pipes and writes what it got to the file
// named by its first argument.
int programWithoutStandardFiles(int argc, char **argv)
{
    // Gathers what it hears from its child and reports through a file, since it has no standard
    // output left to report on.
    QCoreApplication app(argc, argv);
    const QString log = app.arguments().value(1);
    // The system gives a new descriptor the lowest free number, so with 0, 1 and 2 closed the
    // pipes made for the child land on exactly the numbers the child needs for its own standard
    // files.
    for (int fd = 0; fd < 3; ++fd)
        ::close(fd);
    QStringList got;
    // The script's exit codes tell two outcomes apart: 9 means that the child had no standard
    // input, 4 that it had one and went on to print a line on each output.
    DesktopChildProcess child(
        1, QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("test -e /proc/$$/fd/0 || exit 9; echo out; echo err >&2; exit 4")},
        QProcessEnvironment::systemEnvironment(), false);
    QObject::connect(&child, &ChildProcess::stdoutLine, &app, [&got](const QString &line) { got << "out:" + line; });
    QObject::connect(&child, &ChildProcess::stderrLine, &app, [&got](const QString &line) { got << "err:" + line; });
    QObject::connect(&child, &ChildProcess::closed, &app, [&got](std::optional<int> code, std::optional<int>) {
        // A child ended by a signal has no exit code and is written down as "closed:-1", which the
        // parent test does not accept.
        got << QStringLiteral("closed:%1").arg(code.value_or(-1));
        QCoreApplication::quit();
    });
    // A failed start goes into the list with its reason, so the parent test's comparison shows why
    // instead of only showing that lines are missing.
    const auto pid = settle(child.spawn());
    if (!pid.value)
        got << "failed:" + pid.error.value_or(QString());
    else
        QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    // The loop runs only for a child that started; the timer set above ends it after 10 s if no
    // end is told. The list then lacks its "closed" entry and the parent test fails on it rather
    // than hanging.
    if (pid.value)
        app.exec();
    QFile f(log);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    // Written after the loop ends, in one go, so the parent finds either the whole report or none
    // of it.
    f.write(got.join(u'\n').toUtf8());
    return 0;
}

// Qt's own file dialog, when one is on the screen.
QFileDialog *shownFileDialog()
{
    // A dialog that was answered may still exist for a moment as a hidden top-level widget, so
    // visibility is checked along with the type. Otherwise the next test could pick up the dialog
    // of the one before.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && w->isVisible())
            return dialog;
    // Null lets callers poll: QTRY_VERIFY repeats the call until a dialog appears.
    return nullptr;
}
} // namespace

// Qt Test runs initTestCase first and pairs each slot with the "_data" slot of the same name,
// whose rows it feeds in one at a time. A test may replace or remove the sidecar script, so one
// that needs a script writes its own.
class TestDesktopHost : public QObject {
    Q_OBJECT

private:
    // Declared ahead of m_host on purpose of lifetime: members are destroyed in reverse order, so
    // the host goes before the folder its paths lie in is deleted.
    QTemporaryDir m_tmp;
    // m_outside lies beside the data folder, one level above what the host may touch. It is the
    // target the escaping paths in scopeRefusals aim at.
    QString m_programDir, m_dataDir, m_outside;
    // Held by pointer because its paths are known only once initTestCase has laid out the folders.
    std::unique_ptr<DesktopHost> m_host;

    // The sidecar "skein" is a shell script written by each test: a real child with known behaviour.
    void writeSidecar(const QByteArray &script, const QString &name = QStringLiteral("skein"))
    {
        // A failed check in here returns from this helper alone: the test is marked as failed, but
        // its own code goes on.
        QFile f(m_programDir + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("#!/bin/sh\n" + script);
        f.close();
        // Set after the file is closed, since Linux refuses to execute a file that is still open
        // for writing. Without the execute bit the start would fail with "Permission denied",
        // which some tests bring about deliberately.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Built anew on each call from the same folders, so a second DesktopHost made from it opens
    // the same storage file as m_host. localStorageSurvivesReopening relies on that.
    HostPaths paths() const { return {m_programDir, m_dataDir, m_tmp.filePath("config/storage.json")}; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // The autostart entry checked in launchAtLoginAndMainWindow is written under this folder.
        // Setting it before the host is made keeps the suite out of the user's own configuration.
        qputenv("XDG_CONFIG_HOME", m_tmp.filePath("xdg-config").toUtf8());
        QDir(m_tmp.path()).mkpath("bin");
        // Makes "data" as well as "sub"; the sub-folder has to exist for the row that climbs out
        // through it with "..".
        QDir(m_tmp.path()).mkpath("data/sub");
        m_programDir = m_tmp.filePath("bin");
        m_dataDir = m_tmp.filePath("data");
        m_outside = m_tmp.filePath("outside.txt");
        // scopeRefusals reads this file again after every row, so a write that got through would
        // show as changed contents.
        QFile out(m_outside);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("untouched");
        out.close();
        // Two ways out through links: one leads to a file that exists, the other to one that does
        // not. Writing through the second would create its target, which is why its absence is
        // checked as well.
        QFile::link(m_outside, m_dataDir + "/link-out");
        QFile::link(m_tmp.filePath("nowhere.txt"), m_dataDir + "/dangling");
        m_host = std::make_unique<DesktopHost>(paths());
    }

    void scopeRefusals_data()
    {
        // The facility picks the branch in scopeRefusals. Anything but read, write, spawn and run
        // is an HTTP call, with the method after "http " and GET when there is none. The expected
        // text need only occur somewhere in the error.
        QTest::addColumn<QString>("facility");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file: parent") << "read"
                                      << "../outside.txt"
                                      << "path not allowed";
        // The path begins inside the data folder and leaves it later: "data/sub/../../outside.txt"
        // comes out as "outside.txt" beside "data". A check that looked at the first component
        // alone would let it pass.
        QTest::newRow("file: .. inside") << "write"
                                         << "sub/../../outside.txt"
                                         << "path not allowed";
        QTest::newRow("file: absolute") << "read"
                                        << "/etc/passwd"
                                        << "path not allowed";
        QTest::newRow("file: symlink out") << "write"
                                           << "link-out"
                                           << "path not allowed";
        QTest::newRow("file: dangling link") << "write"
                                             << "dangling"
                                             << "path not allowed";
        // The data folder is not a file in itself, so "." is refused although it does not lead
        // outside.
        QTest::newRow("file: data dir itself") << "write"
                                               << "."
                                               << "path not allowed";
        QTest::newRow("http: https") << "http"
                                     << "https://127.0.0.1:5244/api/me"
                                     << "url not allowed";
        QTest::newRow("http: other host") << "http"
                                          << "http://example.com/api/me"
                                          << "url not allowed";
        QTest::newRow("http: look-alike host") << "http"
                                               << "http://127.0.0.1.example.com/api/me"
                                               << "url not allowed";
        QTest::newRow("http: not under /api/") << "http"
                                               << "http://127.0.0.1:5244/dav/x"
                                               << "url not allowed";
        // The share is only listed: any other method there, or a listing elsewhere, is refused.
        QTest::newRow("http: writing to the share") << "http PUT"
                                                    << "http://127.0.0.1:5244/dav/local/x"
                                                    << "url not allowed";
        QTest::newRow("http: deleting on the share") << "http DELETE"
                                                     << "http://127.0.0.1:5244/dav/local/"
                                                     << "url not allowed";
        // "/davx/" shares its first four characters with the share's path. The match has to end at
        // a slash, not merely begin with "/dav".
        QTest::newRow("http: listing beside the share") << "http PROPFIND"
                                                        << "http://127.0.0.1:5244/davx/"
                                                        << "url not allowed";
        // The path starts with the share's prefix as text, but once its dot-dot is resolved it is
        // "/config/".
        QTest::newRow("http: listing out of the share") << "http PROPFIND"
                                                        << "http://127.0.0.1:5244/dav/../config/"
                                                        << "url not allowed";
        QTest::newRow("http: listing another host's share") << "http PROPFIND"
                                                            << "http://example.com/dav/"
                                                            << "url not allowed";
        QTest::newRow("http: another rclone method") << "http"
                                                     << "http://127.0.0.1:5572/operations/deletefile"
                                                     << "url not allowed";
        // The methods of rclone's control are allowed by their whole path: "/core/stats" may be
        // asked, as a later test does, while a longer path that begins with it may not.
        QTest::newRow("http: below an rclone method") << "http"
                                                      << "http://127.0.0.1:5572/core/stats/x"
                                                      << "url not allowed";
        QTest::newRow("http: an rclone method elsewhere") << "http"
                                                          << "http://example.com/core/stats"
                                                          << "url not allowed";
        QTest::newRow("http: /api without slash") << "http"
                                                  << "http://localhost:5244/api"
                                                  << "url not allowed";
        QTest::newRow("http: dot-dot") << "http"
                                       << "http://127.0.0.1:5244/api/../admin"
                                       << "url not allowed";
        // "%2e%2e" decodes to "..", so this is the row above in another spelling. Both have to be
        // refused, whichever form the check works on.
        QTest::newRow("http: encoded dot-dot") << "http"
                                               << "http://127.0.0.1:5244/api/%2e%2e/admin"
                                               << "url not allowed";
        // Scheme, host and path would do here; the user name and password before the "@" are what
        // makes the address unacceptable.
        QTest::newRow("http: credentials") << "http"
                                           << "http://u:p@127.0.0.1/api/me"
                                           << "url not allowed";
        QTest::newRow("http: file scheme") << "http"
                                           << "file:///etc/passwd"
                                           << "url not allowed";
        // The page names a program by Program alone; a value outside it is refused all the same.
        QTest::newRow("program: not one of ours, spawned") << "spawn"
                                                           << "17"
                                                           << "program 17 is not allowed";
        QTest::newRow("program: not one of ours, run") << "run"
                                                       << "-1"
                                                       << "program -1 is not allowed";
    }

    void scopeRefusals()
    {
        QFETCH(QString, facility);
        QFETCH(QString, target);
        QFETCH(QString, expected);
        // Refusals come in two ways: the direct calls throw, while the tasks carry their error in
        // the settled outcome. Both end up here, so the checks below are the same for every row.
        std::optional<QString> error;
        try {
            if (facility == "read") {
                m_host->readTextFile(target);
            } else if (facility == "write") {
                m_host->writeTextFile(target, "overwritten");
            } else if (facility == "spawn") {
                // command() itself throws for a program outside the list, before there is a child
                // to spawn. run() is a task, so its refusal is found in the outcome instead.
                m_host->command(static_cast<Program>(target.toInt()), {});
            } else if (facility == "run") {
                error = settle(m_host->run(static_cast<Program>(target.toInt()), {})).error;
            } else {
                // "http PUT" without its first five characters is "PUT"; the bare word "http"
                // stands for GET.
                const QByteArray method = facility == "http" ? QByteArray("GET") : facility.mid(5).toLatin1();
                error = settle(m_host->http(HttpRequest{method, target, {}, {}})).error;
            }
        } catch (const HostError &e) {
            error = e.text();
        }
        QVERIFY2(error, "the request was not refused");
        QVERIFY2(error->contains(expected), qPrintable(*error));
        // An error alone does not prove that nothing happened, so the aftermath is checked as
        // well: the outside file keeps its bytes, the dangling link's target was not made, and no
        // child was started.
        QFile out(m_outside);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("untouched"));
        QVERIFY(!QFile::exists(m_tmp.filePath("nowhere.txt")));
        QCOMPARE(m_host->liveChildCount(), 0);
    }

    void filesInsideDataDir()
    {
        // An absolute path is accepted as long as it lies inside the data folder, and a relative
        // one is taken from that folder. The test writes by one form and reads by the other, with
        // a letter outside ASCII in the contents.
        m_host->writeTextFile(m_host->joinPath(m_host->dataDir(), "config.json"), "{\"ü\": 1}");
        m_host->writeTextFile("sub/mount.conf", "token");
        m_host->writeTextFile("sub/mount.conf", "token2"); // replaces
        QCOMPARE(m_host->readTextFile("config.json"), QString("{\"ü\": 1}"));
        QCOMPARE(m_host->readTextFile(m_dataDir + "/sub/mount.conf"), QString("token2"));
        // Qt gives owner, user, group and others one hexadecimal digit each, so the mask keeps
        // every read, write and execute bit. Equality then means that group and others have none:
        // mode 0600. The user digit is set too because the user running the test owns the file.
        QCOMPARE(QFile::permissions(m_dataDir + "/sub/mount.conf") & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // A missing file is an error and not an empty text, so a caller can tell "no configuration
        // yet" from an empty one.
        QVERIFY_THROWS_EXCEPTION(HostError, m_host->readTextFile("missing.json"));
    }

    // What is read is a regular file, opened without waiting, and at most its last 16 MiB: a FIFO
    // put in the place of the server's log fails at once instead of stopping the event loop.
    void readsRegularFilesOnly()
    {
        // The folder "log" is made here because initTestCase lays out only "data/sub".
        QDir().mkpath(m_dataDir + "/log");
        QVERIFY(::mkfifo(QFile::encodeName(m_dataDir + "/log/log.log").constData(), 0600) == 0);
        try {
            m_host->readTextFile("log/log.log");
            // Reaching this line means that the call returned a text. Had the open waited for a
            // writer, the test would not get here at all, as nobody opens the other end.
            QFAIL("a FIFO was read");
        } catch (const HostError &e) {
            QVERIFY2(e.text().contains("not a regular file"), qPrintable(e.text()));
        }
        QFile big(m_dataDir + "/big.log");
        QVERIFY(big.open(QIODevice::WriteOnly));
        // The file is 7 bytes longer than the limit. Reading the last maxTextFileBytes drops seven
        // times "a" from the front, so the text is exactly as long as the limit and still ends
        // with "the end".
        big.write(QByteArray(Files::maxTextFileBytes, 'a'));
        big.write("the end");
        big.close();
        const QString text = m_host->readTextFile("big.log");
        QCOMPARE(text.size(), Files::maxTextFileBytes);
        QVERIFY(text.endsWith("the end"));
        try {
            m_host->readTextFile("missing.json");
        } catch (const HostError &e) {
            // The message names the file as it was asked for, not by its full path, and ends with
            // the system's own words for the failure.
            QCOMPARE(e.text(), QString("failed to read missing.json: No such file or directory"));
        }
    }

    void runHasEmptyEnvironment()
    {
        // The environment the child was started with, before the shell adds its own variables.
        writeSidecar(
            "/usr/bin/tr '\\\\0' '\\\\n' < /proc/$$/environ\necho \"to err\" >&2\nprintf 'a\\r\\nb'\nexit 3\n");
        // Set in this process to show that run() does not pass it on. It stays set afterwards, and
        // spawnEventsInOrder, declared later, expects its child to print it.
        qputenv("SKEIN_TEST_MARK", "inherited");
        const auto outcome = settle(m_host->run(Program::Server, {"version"}));
        QVERIFY2(!outcome.error, qPrintable(outcome.error.value_or("")));
        // The script first prints the environment it was given. That nothing stands before the "a"
        // shows it was empty. The carriage return before the newline is gone as well, and the
        // error text below has lost its final newline.
        QCOMPARE(outcome.value->stdoutText, QString("a\nb"));
        QCOMPARE(outcome.value->stderrText, QString("to err"));
        // An exit code other than zero is a result and not a failure: the outcome has a value, and
        // judging the code is left to the caller.
        QCOMPARE(outcome.value->code, std::optional<int>(3));
    }

    // rclone's output comes through pseudo-terminals (it must outlive a dead program), the server's
    // through pipes: the page sees the same lines and ends either way.
    void spawnEventsInOrder_data()
    {
        // The script's name chooses the channel: the host runs "rclone" through terminals and
        // "skein" through pipes. The expected lines are the same for both rows.
        QTest::addColumn<QString>("sidecar");
        QTest::newRow("pipes") << QStringLiteral("skein");
        QTest::newRow("terminals") << QStringLiteral("rclone");
    }
    void spawnEventsInOrder()
    {
        QFETCH(QString, sidecar);
        // Packs several cases into one output: a line from the environment, a byte that is not
        // valid UTF-8, a line ending in carriage return and newline, and a last line with no
        // newline at all.
        writeSidecar("echo \"$SKEIN_TEST_MARK $EXTRA\"\necho oops >&2\nprintf 'bad \\377 byte\\r\\nlast'\nexit 7\n",
                     sidecar);
        // A spawned child gets this process's environment plus the pairs given here, unlike run(),
        // which starts from an empty one. The first output line, "inherited added", shows both
        // parts.
        ChildProcess *child =
            m_host->command(sidecar == "rclone" ? Program::Rclone : Program::Server, {}, {{"EXTRA", "added"}});
        QStringList log;
        connect(child, &ChildProcess::stdoutLine, this, [&](const QString &l) { log << "out:" + l; });
        connect(child, &ChildProcess::stderrLine, this, [&](const QString &l) { log << "err:" + l; });
        connect(child, &ChildProcess::closed, this, [&](std::optional<int> code, std::optional<int> sig) {
            // A missing code or signal is written as "-", so a normal exit with 7 reads
            // "closed:7:-" and an end by signal 9 would read "closed:-:9".
            log << QStringLiteral("closed:%1:%2")
                       .arg(code ? QString::number(*code) : "-", sig ? QString::number(*sig) : "-");
        });
        const auto pid = settle(child->spawn());
        QVERIFY(pid.value && *pid.value > 0);
        // Five entries are three lines of output, one of error and the end. Waiting for the count
        // rather than for the end also catches an end told too early, because the last entry is
        // checked below.
        QTRY_VERIFY_WITH_TIMEOUT(log.size() == 5, 10000);
        // Output and error travel on separate channels, so their order relative to each other is
        // not fixed. Each is compared on its own, and only the end has a fixed place, after both.
        const QStringList out = log.filter(QRegularExpression("^out:"));
        QCOMPARE(out, QStringList({"out:inherited added", QString("out:bad \uFFFD byte"), "out:last"}));
        QCOMPARE(log.filter(QRegularExpression("^err:")), QStringList{"err:oops"});
        QCOMPARE(log.last(), QString("closed:7:-"));
    }

    // A child that goes away while its start is still awaited (its owner ends at once) resumes
    // nobody: the one awaiting it may be gone already.
    void childGoneBeforeItsStartIsKnown()
    {
        // Made with new so that the test can delete it while its start is still pending. The 30 s
        // sleep makes sure that the child has not ended by itself meanwhile.
        auto *child = new DesktopChildProcess(1, QStringLiteral("/bin/sleep"), {QStringLiteral("30")},
                                              QProcessEnvironment::systemEnvironment(), false);
        bool resumed = false;
        // Both handlers set the flag, so being resumed with a failure counts just as much as being
        // resumed with a process number.
        child->spawn().then([&resumed](qint64) { resumed = true; },
                            [&resumed](const std::exception &) { resumed = true; });
        QVERIFY(!resumed); // the start is told through the event loop, which has not run
        delete child;
        QVERIFY(!resumed);
        // Lets the event loop run, so a notice queued before the deletion would be delivered now
        // and set the flag.
        QTest::qWait(50);
        QVERIFY(!resumed);
    }

    // A child killed and reaped before its start was told (the program ends at once): its start is
    // told first, then its end, each once.
    void childKilledBeforeItsStartIsTold()
    {
        // Used directly, without the host, because the test needs killSoon, waitEnded and the
        // ended signal, which belong to the class itself.
        DesktopChildProcess child(1, QStringLiteral("/bin/sleep"), {QStringLiteral("30")},
                                  QProcessEnvironment::systemEnvironment(), false);
        QStringList events;
        connect(&child, &ChildProcess::closed, this, [&events](std::optional<int> code, std::optional<int> sig) {
            events << QStringLiteral("closed:%1:%2")
                          .arg(code ? QString::number(*code) : "-", sig ? QString::number(*sig) : "-");
        });
        connect(&child, &DesktopChildProcess::ended, this, [&events] { events << "ended"; });
        std::optional<qint64> pid;
        child.spawn().then(
            [&](qint64 p) {
                pid = p;
                events << "started";
            },
            [&events](const std::exception &) { events << "failed"; });
        // The process counts as running from spawn() on, although its start has not been told yet:
        // no event loop has run since.
        QVERIFY(child.isRunning());
        child.killSoon();
        QVERIFY(child.waitEnded(10000));
        // The order is the point: whoever awaits the start learns the process number before
        // hearing of its end. Signal 9 is SIGKILL, and there is no exit code beside it.
        QCOMPARE(events, (QStringList{"started", "closed:-:9", "ended"}));
        QVERIFY(pid && *pid > 0);
        // Dereferenced only after the check above it. A process that has gone from /proc, and is
        // not merely a zombie there, has been reaped.
        QVERIFY(!processAlive(*pid));
        QVERIFY(!child.isRunning());
    }

    // A child that never ends its line: the output comes in pieces of at most 64 KiB, none
    // splitting a UTF-8 character, and nothing is lost.
    void longLinesArriveInPieces()
    {
        // 65535 bytes of "x", then "é" across the 64 KiB mark, then 200000 more, then a short line.
        writeSidecar("head -c 65535 /dev/zero | tr '\\0' x\nprintf '\\303\\251'\n"
                     "head -c 200000 /dev/zero | tr '\\0' y\nprintf '\\nend\\n'\n");
        ChildProcess *child = m_host->command(Program::Server, {});
        QStringList lines;
        bool closed = false;
        connect(child, &ChildProcess::stdoutLine, this, [&](const QString &l) { lines << l; });
        connect(child, &ChildProcess::closed, this, [&](std::optional<int>, std::optional<int>) { closed = true; });
        QVERIFY(settle(child->spawn()).value);
        // The end is told after all output, so once it has arrived the list of pieces is complete
        // and can be counted.
        QTRY_VERIFY_WITH_TIMEOUT(closed, 20000);
        QCOMPARE(lines.last(), QStringLiteral("end"));
        // Takes off the short line, so that what remains are the pieces of the one long line.
        lines.removeLast();
        // The long line has 65535 + 2 + 200000 = 265537 bytes. Four pieces of 65536 hold 262144,
        // so at least five are needed.
        QVERIFY(lines.size() >= 5);
        for (const QString &piece : std::as_const(lines)) {
            QVERIFY(piece.toUtf8().size() <= DesktopChildProcess::maxLineBytes);
            // A character cut in two would decode to a replacement character on either side of the
            // cut, so finding none shows that the cuts fall between characters.
            QVERIFY(!piece.contains(QChar::ReplacementCharacter));
        }
        // The two bytes of "é" would be the 65536th and the 65537th. The first piece therefore
        // stops one byte short of the limit and leaves the whole character to the next.
        QCOMPARE(lines.first(), QString(65535, u'x'));
        QCOMPARE(lines.join(QString()), QString(65535, u'x') + QStringLiteral("é") + QString(200000, u'y'));
    }

    // A start that fails says why, as the system tells it, and ends nothing; a child that starts tells
    // all its output, then its end once, and leaves no zombie behind, through pipes or terminals.
    void childStartsAndEnds_data()
    {
        // A row has either a failure or an end. With a failure, the end, the count and the last
        // line are left empty and are not compared.
        QTest::addColumn<QString>("program"); // relative: inside the temporary folder
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("terminals");
        QTest::addColumn<QString>("failure"); // after "failed to start <program>: "
        QTest::addColumn<QString>("end");     // code:signal
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("lastLine");
        const QString sh = QStringLiteral("/bin/sh");
        QTest::newRow("missing program") << "none" << QStringList() << false << "execvp: No such file or directory"
                                         << QString() << 0 << QString();
        // No such file exists in the temporary folder, so the name stays bare and is looked for
        // along PATH. The failure has to read the same as for a path that does not exist.
        QTest::newRow("missing from the search path")
            << "skein-no-such-program" << QStringList() << false << "execvp: No such file or directory" << QString()
            << 0 << QString();
        QTest::newRow("not executable") << "plain.sh" << QStringList() << false << "execvp: Permission denied"
                                        << QString() << 0 << QString();
        QTest::newRow("a folder") << "bin" << QStringList() << false << "execvp: Permission denied" << QString() << 0
                                  << QString();
        // The file is executable but has no "#!" line. The start is expected to report the
        // system's format error rather than hand the text to a shell.
        QTest::newRow("no interpreter line")
            << "garbage" << QStringList() << false << "execvp: Exec format error" << QString() << 0 << QString();
        QTest::newRow("exits at once") << sh << QStringList{"-c", "exit 5"} << false << QString() << "5:-" << 0
                                       << QString();
        QTest::newRow("last line unterminated")
            << sh << QStringList{"-c", "printf 'a\\nb'"} << false << QString() << "0:-" << 2 << "b";
        // No exit code but a signal: SIGUSR1 has the number 10 on the common Linux architectures.
        // The line printed just before it must still arrive.
        QTest::newRow("killed by a signal")
            << sh << QStringList{"-c", "echo going; kill -USR1 $$"} << false << QString() << "-:10" << 1 << "going";
        QTest::newRow("killed by a signal, terminals")
            << sh << QStringList{"-c", "echo going; kill -USR1 $$"} << true << QString() << "-:10" << 1 << "going";
        // "seq 1 200000" prints one line per number, so both the count and the last line are
        // known. A lost or doubled line shows in the count, and output dropped at the end shows in
        // the last line.
        QTest::newRow("output flood") << sh << QStringList{"-c", "seq 1 200000"} << false << QString() << "0:-"
                                      << 200000 << "200000";
        QTest::newRow("output flood, terminals")
            << sh << QStringList{"-c", "seq 1 200000"} << true << QString() << "0:-" << 200000 << "200000";
    }
    void childStartsAndEnds()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(bool, terminals);
        QFETCH(QString, failure);
        QFETCH(QString, end);
        QFETCH(int, lines);
        QFETCH(QString, lastLine);
        const auto writeFile = [this](const QString &name, const QByteArray &text, QFile::Permissions mode) {
            QFile f(m_tmp.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
            f.close();
            QVERIFY(f.setPermissions(mode));
        };
        // Written again for every row: one file is a proper script without the execute bit, the
        // other has the bit but is no program. They bring about two different failures of the
        // start.
        writeFile("plain.sh", "#!/bin/sh\nexit 0\n", QFile::ReadOwner | QFile::WriteOwner);
        writeFile("garbage", "not a program\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Names of files there (or "none", which is not) are made absolute; others are looked for.
        if (!program.startsWith('/') && (program == "none" || QFileInfo::exists(m_tmp.filePath(program))))
            program = m_tmp.filePath(program);

        auto *child = new DesktopChildProcess(1, program, args, QProcessEnvironment::systemEnvironment(), terminals);
        // The checks below return from the test when they fail, so the child is deleted by a guard
        // and not by a last statement that might be skipped.
        const auto remove = qScopeGuard([child] { delete child; });
        int count = 0, ended = 0;
        QString last, closedAs;
        // Rules broken on the way are noted in flags and checked at the end, because a failed
        // check inside one of these lambdas would return from the lambda alone.
        bool lineAfterEnd = false, eventBeforeStart = false, startKnown = false;
        connect(child, &ChildProcess::stdoutLine, this, [&](const QString &line) {
            ++count;
            last = line;
            lineAfterEnd = lineAfterEnd || !closedAs.isEmpty();
            eventBeforeStart = eventBeforeStart || !startKnown;
        });
        connect(child, &ChildProcess::closed, this, [&](std::optional<int> code, std::optional<int> sig) {
            eventBeforeStart = eventBeforeStart || !startKnown;
            // Appended rather than assigned, so a second closed signal would leave "5:-5:-" and
            // fail the comparison with the expected end.
            closedAs +=
                QStringLiteral("%1:%2").arg(code ? QString::number(*code) : "-", sig ? QString::number(*sig) : "-");
        });
        connect(child, &DesktopChildProcess::ended, this, [&] { ++ended; });
        // The page knows the process before any of its output or its end.
        const auto spawned = [&]() -> QCoro::Task<qint64> {
            // The flag is set right after the await resumes, before settle gets control back. A
            // line or an end told before that moment is therefore caught as coming too early.
            const qint64 pid = co_await child->spawn();
            startKnown = true;
            co_return pid;
        };
        const auto pid = settle(spawned());
        // After a failed start "ended" is still emitted once, so an owner can let go of the
        // object, but "closed" is not: there was no process whose end could be told.
        if (!failure.isEmpty()) {
            QVERIFY(pid.error);
            QCOMPARE(*pid.error, QStringLiteral("failed to start %1: %2").arg(program, failure));
            QCOMPARE(ended, 1);
            QVERIFY(!child->isRunning());
            QCOMPARE(closedAs, QString());
            return;
        }
        QVERIFY2(pid.value, qPrintable(pid.error.value_or("")));
        QTRY_VERIFY_WITH_TIMEOUT(ended == 1, 20000);
        QCOMPARE(closedAs, end);
        QCOMPARE(count, lines);
        QCOMPARE(last, lastLine);
        QVERIFY(!lineAfterEnd);
        QVERIFY(!eventBeforeStart);
        QVERIFY(!child->isRunning());
        // The end was told, and the process is neither running nor left as a zombie, so the exit
        // code must already have been collected.
        QVERIFY2(!processAlive(*pid.value), "the child was not reaped");
        // Gives the event loop a little more time, so that a second "ended" signal could arrive
        // and be counted.
        QTest::qWait(20);
        QCOMPARE(ended, 1);
    }

    // A child holds its standard files and nothing else of ours. One that cleans up after us (rclone)
    // has its watcher beside it, which holds only the line that tells of our end.
    void childrenHoldOnlyTheirStandardFiles_data()
    {
        QTest::addColumn<QString>("sidecar");
        QTest::newRow("pipes") << QStringLiteral("skein");
        QTest::newRow("terminals") << QStringLiteral("rclone");
    }
    void childrenHoldOnlyTheirStandardFiles()
    {
        QFETCH(QString, sidecar);
        // The descriptors of a process appear in /proc as links to pipes, terminals or sockets.
        // Such targets are not regular files and are listed only when QDir::System is given. The
        // result is sorted so that it can be compared as a list.
        const auto openFiles = [](qint64 pid) {
            QStringList fds =
                QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System);
            std::sort(fds.begin(), fds.end());
            return fds;
        };
        // An open file of ours that is not close-on-exec must not reach the child either.
        const int stray = ::open("/dev/null", O_RDONLY);
        // The stray file has to have a number above the standard three: were it 0, 1 or 2, the
        // child would hold that number anyway and a leak would not show.
        QVERIFY(stray > 2);
        const auto closeStray = qScopeGuard([stray] { ::close(stray); });
        writeSidecar("exec sleep 30\n", sidecar);
        // The host deletes a child that has ended, and a QPointer turns null when that happens.
        // The test uses this further down to see that the host has let go.
        QPointer<ChildProcess> child = m_host->command(sidecar == "rclone" ? Program::Rclone : Program::Server, {});
        const auto pid = settle(child->spawn());
        QVERIFY(pid.value);
        // Until the sleep runs, the shell may hold its script open.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(*pid.value)).endsWith("sleep"),
                                 10000);
        // Exactly the three standard files: the stray descriptor, the host's ends of the channels
        // and the shell's open script are all absent.
        QCOMPARE(openFiles(*pid.value), (QStringList{"0", "1", "2"}));
        // The kernel lists a thread's child processes here as numbers separated by spaces. The
        // watcher is a child of the sidecar, so it appears in this list and not among this
        // program's own children.
        const QStringList watchers =
            QString::fromLatin1(fileBytes(QStringLiteral("/proc/%1/task/%1/children").arg(*pid.value)))
                .split(u' ', Qt::SkipEmptyParts);
        if (sidecar == "rclone") {
            QCOMPARE(watchers.size(), 1);
            // The single descriptor left to the watcher is the line on which it hears of this
            // program's end. Holding the sidecar's output as well would keep that channel open
            // after the sidecar had ended.
            QCOMPARE(openFiles(watchers.first().toLongLong()), QStringList{"0"});
        } else {
            QCOMPARE(watchers, QStringList());
        }
        QVERIFY(settle(child->kill()).value);
        QTRY_VERIFY_WITH_TIMEOUT(child.isNull(), 10000);
        QVERIFY(!processAlive(*pid.value));
        for (const QString &watcher : watchers) // it ends with the child it watches
            QTRY_VERIFY_WITH_TIMEOUT(!processAlive(watcher.toLongLong()), 10000);
    }

    // A program started with its standard files closed still gives its children their own: the pipes
    // it makes take those numbers, and no child's set-up overwrites one with another.
    void childrenOfAProgramWithoutStandardFiles()
    {
        const QString log = m_tmp.filePath("no-standard-files.log");
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // main() looks for this variable in the restarted executable and runs
        // programWithoutStandardFiles instead of the suite.
        env.insert("SKEIN_TEST_NO_STANDARD_FILES", "1");
        program.setProcessEnvironment(env);
        program.start(QCoreApplication::applicationFilePath(), {log});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        // The two output lines come through different pipes and may arrive in either order, so the
        // report is sorted before the comparison. "closed:4" rather than "closed:9" shows that the
        // child did have a standard input.
        QStringList lines = fileLines(log);
        lines.sort();
        QCOMPARE(lines, (QStringList{"closed:4", "err:err", "out:out"}));
    }

    // Thirty children started together each tell their own lines and end; a QProcess child of the same
    // program keeps its own end, and none of ours is reaped by anyone else.
    void thirtyChildrenTogether()
    {
        // Each child prints its own number and exits with it, so a line or an exit code that
        // reached the wrong object would not match its index.
        writeSidecar("echo \"child $1\"\nexit \"$1\"\n");
        constexpr int kChildren = 30;
        // Both lists have their full length from the start, because the handlers write by index
        // and the children end in no particular order.
        QList<QStringList> lines(kChildren);
        QList<std::optional<int>> codes(kChildren);
        std::vector<QCoro::Task<qint64>> starts;
        for (int i = 0; i < kChildren; ++i) {
            ChildProcess *child = m_host->command(Program::Server, {QString::number(i)});
            connect(child, &ChildProcess::stdoutLine, this, [&lines, i](const QString &line) { lines[i] << line; });
            connect(child, &ChildProcess::closed, this,
                    [&codes, i](std::optional<int> code, std::optional<int>) { codes[i] = code; });
            // The task is kept and not awaited, so the next child is started while the earlier
            // starts are still pending.
            starts.push_back(child->spawn());
            // Halfway through, with children of the host already started, a QProcess child runs to
            // its end. Qt must get that child's exit code itself, which fails if the host collects
            // the end of processes that are not its own.
            if (i == kChildren / 2) {
                QProcess other;
                other.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")});
                QVERIFY(other.waitForFinished(10000));
                QCOMPARE(other.exitStatus(), QProcess::NormalExit);
                QCOMPARE(other.exitCode(), 3);
            }
        }
        QList<qint64> pids;
        for (auto &start : starts) {
            // A task can be moved but not copied, so each is moved out of the vector into settle.
            const auto pid = settle(std::move(start));
            QVERIFY2(pid.value, qPrintable(pid.error.value_or("")));
            pids << *pid.value;
        }
        // The host drops a child once it has ended, so the count falling to zero means that all
        // thirty have told their lines and ends.
        QTRY_COMPARE_WITH_TIMEOUT(m_host->liveChildCount(), 0, 30000);
        for (int i = 0; i < kChildren; ++i) {
            QCOMPARE(lines[i], QStringList{QStringLiteral("child %1").arg(i)});
            QCOMPARE(codes[i], std::optional<int>(i));
            QVERIFY(!processAlive(pids[i]));
        }
    }

    void listeningSocketsFromTheTable_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<int>("port");
        QTest::addColumn<QList<quint64>>("inodes");
        // The heading that /proc/net/tcp begins with. It has to be skipped and not taken for a
        // socket.
        const QByteArray head =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
        // The table writes an IPv4 address as a hexadecimal number in the byte order of a
        // little-endian machine: 0100007F is 127.0.0.1. The port is plain hexadecimal, 147C being
        // 5244, state 0A is listening, and the inode here is 4242.
        QTest::newRow("listening on loopback") << head + "   0: 0100007F:147C 00000000:0000 0A 00000000:00000000 "
                                                         "00:00000000 00000000     0        0 4242 1 0\n"
                                               << 5244 << QList<quint64>{4242};
        // The same address and port, but state 01 is an established connection, so its inode 11 is
        // not that of a listener.
        QTest::newRow("established is not listening")
            << head +
                   "   0: 0100007F:147C 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000     0        0 11 1 0\n"
            << 5244 << QList<quint64>{};
        // 147D is 5245, one above the port asked for.
        QTest::newRow("other port") << head + "   0: 00000000:147D 00000000:0000 0A 0:0 00:0 0 0 0 12 1\n"
                                    << 5244 << QList<quint64>{};
        QTest::newRow("any address, tcp6 and v4") << head + "   0: 00000000000000000000000000000000:147C "
                                                            "00000000000000000000000000000000:0000 0A 0:0 00:0 0 0 0 "
                                                            "77 1\n"
                                                            "   1: 0100007F:147C 00000000:0000 0A 0:0 00:0 0 0 0 78 1\n"
                                                  << 5244 << QList<quint64>{77, 78};
        // Listeners a connection to 127.0.0.1 never reaches are nobody's there.
        QTest::newRow("IPv6 loopback only, another loopback address")
            << head +
                   "   0: 00000000000000000000000001000000:147C 00000000000000000000000000000000:0000 0A 0:0 00:0 0 0 "
                   "0 "
                   "80 1\n"
                   "   1: 0200007F:147C 00000000:0000 0A 0:0 00:0 0 0 0 81 1\n"
                   "   2: 0000000000000000FFFF00000100007F:147C 00000000000000000000000000000000:0000 0A 0:0 00:0 0 0 "
                   "0 82 1\n"
            << 5244 << QList<quint64>{82};
        QTest::newRow("garbage lines") << head + "nonsense\n  0: x:y z 0A\n\n" << 5244 << QList<quint64>{};
    }
    void listeningSocketsFromTheTable()
    {
        QFETCH(QByteArray, table);
        QFETCH(int, port);
        QFETCH(QList<quint64>, inodes);
        // The port is passed as a number and the table as text, so the parsing is tested without
        // any socket on the machine.
        QCOMPARE(procnet::listeningInodes(table, quint16(port)), inodes);
    }

    // The kernel's socket diagnostics answer for one port what the tables say, for every kind of
    // listener and for one connection.
    void kernelAnswersAsTheTables_data()
    {
        QTest::addColumn<QHostAddress>("address");
        QTest::addColumn<bool>("reached");
        QTest::newRow("IPv4 loopback") << QHostAddress(QHostAddress::LocalHost) << true;
        QTest::newRow("IPv4 any") << QHostAddress(QHostAddress::AnyIPv4) << true;
        QTest::newRow("any address, both stacks") << QHostAddress(QHostAddress::Any) << true;
        QTest::newRow("IPv6 loopback only") << QHostAddress(QHostAddress::LocalHostIPv6) << false;
        QTest::newRow("another loopback address") << QHostAddress(QStringLiteral("127.0.0.2")) << false;
    }
    void kernelAnswersAsTheTables()
    {
        QFETCH(QHostAddress, address);
        QFETCH(bool, reached);
        QTcpServer server;
        // No port is given, so the system picks a free one, which is read back below.
        QVERIFY(server.listen(address));
        const quint16 port = server.serverPort();
        // The first argument is a set of states with one bit for each: TCP_LISTEN is 10, so the
        // bit is 0x400 and only listening sockets are asked for.
        const auto asked = sockdiag::query(1U << TCP_LISTEN, port, 0);
        QVERIFY2(asked, "the kernel refused its socket diagnostics");
        QCOMPARE(asked->size(), 1);
        QCOMPARE(asked->first().localPort, port);
        const QList<quint64> inodes = procnet::listeningInodes(port);
        // The same question by two ways, the kernel's diagnostics and the tables in /proc. They
        // have to agree on unreached listeners too, where both lists are empty.
        QCOMPARE(inodes, procnet::listeningInodesFromTables(port));
        QCOMPARE(inodes.size(), reached ? 1 : 0);
        // Ties the kernel's answer to this process: the inode it reports is among the sockets that
        // this process holds open.
        QCOMPARE(procnet::socketInodesOf(QCoreApplication::applicationPid()).contains(asked->first().inode), true);
        if (!reached)
            return;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(10000));
        // The server's port is shared by every connection to it, so the client's port is what
        // singles out this one.
        const quint16 clientPort = client.localPort();
        // Before the accept the server's end has no inode; after it, it is ours.
        QTRY_COMPARE_WITH_TIMEOUT(procnet::connectionInode(port, clientPort), std::optional<quint64>(0), 10000);
        QCOMPARE(procnet::connectionInodeFromTables(port, clientPort), std::optional<quint64>(0));
        // Accepts the connection, which gives the server's end its inode. From here on both ways
        // must report the same number, and it must be among this process's sockets.
        QVERIFY(server.waitForNewConnection(10000));
        const std::optional<quint64> inode = procnet::connectionInode(port, clientPort);
        QVERIFY(inode && *inode != 0);
        QCOMPARE(procnet::connectionInodeFromTables(port, clientPort), inode);
        QVERIFY(procnet::socketInodesOf(QCoreApplication::applicationPid()).contains(*inode));
        // No connection has this pair of ports, and the answer is then empty. That differs from 0,
        // which stands for a connection that nobody has accepted yet.
        QCOMPARE(procnet::connectionInode(port, quint16(clientPort + 1)), std::nullopt);
    }

    // The kernel's answer read message by message; whatever does not fit ends the reading as malformed.
    void kernelAnswerParsed_data()
    {
        // Builds one netlink message. The length in the header covers header and body without the
        // padding, while the bytes are padded to a multiple of four, where the next message
        // begins. A 4-byte body gives a length of 20.
        const auto message = [](quint16 type, quint32 seq, const QByteArray &body) {
            nlmsghdr head{};
            head.nlmsg_len = quint32(NLMSG_LENGTH(body.size()));
            head.nlmsg_type = type;
            head.nlmsg_seq = seq;
            QByteArray out(reinterpret_cast<const char *>(&head), sizeof head);
            out += body;
            out.resize(NLMSG_ALIGN(out.size()), '\0');
            return out;
        };
        // Fills in just the fields that the parser's results are checked against. Port and address
        // are in network byte order, as the kernel sends them.
        const auto socket = [](quint8 family, quint16 port, quint32 inode) {
            inet_diag_msg msg{};
            msg.idiag_family = family;
            msg.idiag_state = TCP_LISTEN;
            msg.id.idiag_sport = htons(port);
            msg.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
            msg.idiag_inode = inode;
            return QByteArray(reinterpret_cast<const char *>(&msg), sizeof msg);
        };
        // The kernel reports an error as a negative errno; the parsed answer is expected to carry
        // it as the positive EINVAL.
        nlmsgerr refused{};
        refused.error = -EINVAL;
        const QByteArray done = message(NLMSG_DONE, 7, QByteArray(4, '\0'));
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QList<quint64>>("inodes");
        // Compared with the answer's "done": no more messages are to be read, either because the
        // list is complete or because the kernel refused the request.
        QTest::addColumn<bool>("ended");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("malformed");
        QTest::newRow("two sockets, then done")
            << message(SOCK_DIAG_BY_FAMILY, 7, socket(AF_INET, 5244, 41)) +
                   message(SOCK_DIAG_BY_FAMILY, 7, socket(AF_INET6, 5244, 42)) + done
            << QList<quint64>{41, 42} << true << 0 << false;
        // Neither done nor malformed: the kernel may spread its answer over several reads, so a
        // read that ends cleanly between messages just calls for another one.
        QTest::newRow("more to come") << message(SOCK_DIAG_BY_FAMILY, 7, socket(AF_INET, 5244, 41))
                                      << QList<quint64>{41} << false << 0 << false;
        QTest::newRow("refused") << message(NLMSG_ERROR, 7,
                                            QByteArray(reinterpret_cast<const char *>(&refused), sizeof refused))
                                 << QList<quint64>{} << true << EINVAL << false;
        // The first message has sequence number 8 where 7 was asked for, and the second describes
        // a socket of another family. Both are passed over without error, and the end is still
        // recognised.
        QTest::newRow("another request's and another family's skipped")
            << message(SOCK_DIAG_BY_FAMILY, 8, socket(AF_INET, 5244, 41)) +
                   message(SOCK_DIAG_BY_FAMILY, 7, socket(AF_UNIX, 5244, 43)) + done
            << QList<quint64>{} << true << 0 << false;
        // Nine bytes are less than the 16 of a message header. The socket read before the cut is
        // kept, but the answer is marked as malformed.
        QTest::newRow("cut inside a header") << message(SOCK_DIAG_BY_FAMILY, 7, socket(AF_INET, 1, 41)) + done.left(9)
                                             << QList<quint64>{41} << false << 0 << true;
        // The header promises 8 bytes more than are there. Believing it would mean reading past
        // the end of the buffer.
        QTest::newRow("longer than the read") << message(SOCK_DIAG_BY_FAMILY, 7, socket(AF_INET, 1, 41)).chopped(8)
                                              << QList<quint64>{} << false << 0 << true;
        // The length agrees with the bytes, but a body of 8 bytes cannot hold a socket's
        // description, so it must not be read as one.
        QTest::newRow("too short for a socket")
            << message(SOCK_DIAG_BY_FAMILY, 7, QByteArray(8, 'x')) << QList<quint64>{} << false << 0 << true;
    }
    void kernelAnswerParsed()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QList<quint64>, inodes);
        QFETCH(bool, ended);
        QFETCH(int, error);
        QFETCH(bool, malformed);
        // The 7 is the sequence number the request is taken to have had; the rows use 8 for a
        // message that belongs to another one.
        const sockdiag::Answer parsed = sockdiag::parseAnswer(answer, 7);
        QList<quint64> got;
        for (const sockdiag::Socket &socket : parsed.sockets)
            got << socket.inode;
        QCOMPARE(got, inodes);
        QCOMPARE(parsed.done, ended);
        QCOMPARE(parsed.error, error);
        QCOMPARE(parsed.malformed, malformed);
        // The address is also turned into the spelling of the /proc tables, where loopback reads
        // 0100007F, so that both sources can be compared as text.
        if (!parsed.sockets.isEmpty())
            QCOMPARE(sockdiag::tableForm(parsed.sockets.first().local), QByteArray("0100007F"));
    }

    // Who holds a port, asked of the real system: this process, another one, or nobody.
    void portHolders()
    {
        // The simplest case first: the listener belongs to the very process that is asked about.
        QTcpServer own;
        QVERIFY(own.listen(QHostAddress::LocalHost));
        QCOMPARE(m_host->portHolder(own.serverPort(), QCoreApplication::applicationPid()), PortHolder::Process);
        // Another program: the stand-in server, run directly rather than through the host.
        QTcpServer probe;
        // Listens for a moment to learn a free port and closes again, so that the other program
        // can be told to use it.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QTemporaryDir data;
        QFile config(data.filePath("config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(R"({"scheme":{"http_port":%1}})").arg(port).toUtf8());
        config.close();
        QProcess other;
        other.start(QStringLiteral(SKEIN_BIN_DIR "/skein"), {"server", "--data=" + data.path(), "--log-std"});
        QVERIFY(other.waitForStarted(20000));
        // The process exists some time before it listens, so the question is repeated until the
        // port is held.
        QTRY_COMPARE_WITH_TIMEOUT(m_host->portHolder(port, other.processId()), PortHolder::Process, 20000);
        QCOMPARE(m_host->portHolder(port, QCoreApplication::applicationPid()), PortHolder::OtherProgram);
        QCOMPARE(m_host->portHolder(port, other.processId()), PortHolder::Process);
        // With -1 there is no process of ours to match, so whoever holds the port is another
        // program.
        QCOMPARE(m_host->portHolder(port, -1), PortHolder::OtherProgram);
        other.kill();
        other.waitForFinished(10000);
        // Once the holder is gone the port is nobody's, even though the same process number is
        // asked about.
        QTRY_COMPARE_WITH_TIMEOUT(m_host->portHolder(port, other.processId()), PortHolder::Nobody, 10000);
    }

    // Children started together each get a port of their own, free when handed out.
    void freeLoopbackPortsDiffer()
    {
        // A set drops duplicates, so 40 entries after 40 calls mean that no port was handed out
        // twice, although none of them was taken into use in between.
        QSet<quint16> ports;
        for (int i = 0; i < 40; ++i) {
            const quint16 port = m_host->freeLoopbackPort();
            QVERIFY(port != 0);
            QCOMPARE(m_host->portHolder(port, QCoreApplication::applicationPid()), PortHolder::Nobody);
            ports.insert(port);
        }
        QCOMPARE(ports.size(), 40);
    }

    void mountInfo_data()
    {
        // The kernel writes special characters in this table as a backslash and three octal
        // digits: \040 is a space, \011 a tab and \134 a backslash. Path and source are expected
        // decoded, and the kept line is not.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<MountTableEntry>>("entries");
        // Each entry keeps its line as the table wrote it, escapes and all.
        QTest::newRow("rclone mount with escapes")
            << QByteArray("46 28 0:41 / /tmp/a\\040b\\011c rw,nosuid,nodev,relatime - fuse.rclone skein:/my\\040docs "
                          "rw,user_id=0,group_id=0\n")
            << QList<MountTableEntry>{{"/tmp/a b\tc", "fuse.rclone", "skein:/my docs",
                                       "46 28 0:41 / /tmp/a\\040b\\011c rw,nosuid,nodev,relatime - fuse.rclone "
                                       "skein:/my\\040docs rw,user_id=0,group_id=0"}};
        // The number of fields before the lone "-" varies: two here in the first line and none in
        // the second. Type and source can therefore be found only by looking for the separator,
        // not by counting from the left.
        QTest::newRow("optional fields before the separator")
            << QByteArray("36 35 98:0 /root /mnt/x rw,noatime master:1 shared:2 - ext3 /dev/root rw\n"
                          "37 35 98:0 / /mnt/back\\134slash rw - tmpfs tmpfs rw")
            << QList<MountTableEntry>{
                   {"/mnt/x", "ext3", "/dev/root",
                    "36 35 98:0 /root /mnt/x rw,noatime master:1 shared:2 - ext3 /dev/root rw"},
                   {"/mnt/back\\slash", "tmpfs", "tmpfs", "37 35 98:0 / /mnt/back\\134slash rw - tmpfs tmpfs rw"}};
        // An empty line, one with too few fields and one without the separator give no entries and
        // no error.
        QTest::newRow("broken lines are skipped")
            << QByteArray("\n1 2 3\n36 35 98:0 /root /mnt/x rw no separator here\n") << QList<MountTableEntry>{};
    }
    void mountInfo()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<MountTableEntry>, entries);
        const QList<MountTableEntry> parsed = parseMountInfo(text);
        // The sizes are compared first, so the loop below can index both lists alike.
        QCOMPARE(parsed.size(), entries.size());
        for (qsizetype i = 0; i < parsed.size(); ++i) {
            QCOMPARE(parsed[i].path, entries[i].path);
            QCOMPARE(parsed[i].type, entries[i].type);
            QCOMPARE(parsed[i].source, entries[i].source);
            QCOMPARE(parsed[i].line, entries[i].line);
        }
        // The live table has the root file system at least.
        const auto table = m_host->mountTable();
        // The table may be unavailable, which is told apart from an empty one, so this is checked
        // before it is looked into.
        QVERIFY(table);
        QVERIFY(std::any_of(table->cbegin(), table->cend(), [](const MountTableEntry &e) { return e.path == "/"; }));
    }

    void probeFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("answers");
        QTest::newRow("folder") << m_tmp.filePath("data") << true;
        QTest::newRow("missing") << m_tmp.filePath("no-such-folder") << false;
        // The path exists but is not a folder, so existence alone must not count as an answer.
        QTest::newRow("a file") << m_outside << false;
    }
    void probeFolder()
    {
        QFETCH(QString, path);
        QFETCH(bool, answers);
        // A "no" is a value and not an error: a missing folder settles to false.
        QCOMPARE(settle(m_host->probeFolder(path, 5000)).value, std::optional<bool>(answers));
    }

    // The mount table is told to change as rclone mounts and unmounts, and the kept table follows.
    // Folder looks share one thread: a look hanging in a mount that does not answer holds only its
    // own, and the others are answered meanwhile.
    void mountTableAndFolderLooks()
    {
        const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        QString fusermount = QStandardPaths::findExecutable(QStringLiteral("fusermount3"));
        if (fusermount.isEmpty())
            fusermount = QStandardPaths::findExecutable(QStringLiteral("fusermount"));
        // Needs a real FUSE mount, so the test is skipped where the device or one of the two
        // programs is missing.
        if (!QFile::exists(QStringLiteral("/dev/fuse")) || rclone.isEmpty() || fusermount.isEmpty())
            QSKIP("needs /dev/fuse, rclone and fusermount");
        const QString src = m_tmp.filePath("fuse-src"), dst = m_tmp.filePath("fuse-dst");
        QVERIFY(QDir().mkpath(src) && QDir().mkpath(dst));
        // Looks for both the path and the type, so an unrelated mount on the same path would not
        // count.
        const auto mounted = [this, &dst] {
            const auto table = m_host->mountTable();
            return table && std::any_of(table->cbegin(), table->cend(), [&dst](const MountTableEntry &e) {
                       return e.path == dst && e.type == QLatin1String("fuse.rclone");
                   });
        };
        QVERIFY(!mounted());
        QSignalSpy changed(m_host.get(), &DesktopHost::mountTableChanged);
        QProcess mount;
        // ":local:" names rclone's local backend directly, without an entry in a configuration
        // file. The file given here does not exist, which keeps the user's own remotes out of the
        // test.
        mount.start(rclone, {"mount", ":local:" + src, dst, "--config", m_tmp.filePath("no-rclone.conf")});
        QVERIFY(mount.waitForStarted());
        // Runs however the test ends. The process may be stopped at that moment, so it is
        // continued first and can answer the unmount; only then is it killed. Leaving the mount
        // behind would get in the way of removing the temporary folder.
        const auto stop = qScopeGuard([&] {
            if (mount.state() == QProcess::NotRunning)
                return;
            ::kill(pid_t(mount.processId()), SIGCONT);
            QProcess::execute(fusermount, {"-u", dst});
            mount.kill();
            mount.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 30000);
        QTRY_VERIFY(mounted());

        // Each thread of this process has a folder of its own here, so counting the folders counts
        // the threads.
        const auto threads = [] {
            return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        };
        // Shows that the mount does answer before it is stopped, so the timeout that follows is
        // due to the stop.
        QCOMPARE(settle(m_host->folderState(dst, 5000)).value, std::optional<FolderState>(FolderState::Empty));
        ::kill(pid_t(mount.processId()), SIGSTOP);
        // A stopped rclone cannot reply to the kernel, so the look hangs in the system call. The
        // caller still gets its answer after 500 ms while the thread stays stuck.
        QCOMPARE(settle(m_host->folderState(dst, 500)).value, std::optional<FolderState>(FolderState::Unanswered));
        QElapsedTimer other;
        other.start();
        QCOMPARE(settle(m_host->folderState(src, 5000)).value, std::optional<FolderState>(FolderState::Empty));
        // The hanging look must not hold up one in another folder: an answer here has to come from
        // the folder itself and not from running into the 5 s limit.
        QVERIFY(other.elapsed() < 5000);
        // Counted while one thread still hangs in the stopped mount and another has taken over the
        // work. The twenty looks that follow must not add to it.
        const qsizetype before = threads();
        for (int i = 0; i < 20; ++i)
            QCOMPARE(settle(m_host->folderState(src, 5000)).value, std::optional<FolderState>(FolderState::Empty));
        QCOMPARE(threads(), before);
        ::kill(pid_t(mount.processId()), SIGCONT);
        // The look that hung comes back, and its thread ends: another one waits for work.
        QTRY_COMPARE_WITH_TIMEOUT(threads(), before - 1, 30000);

        // The spy still holds the signals from mounting; emptied, it can show that unmounting
        // gives one of its own.
        changed.clear();
        QCOMPARE(QProcess::execute(fusermount, {"-u", dst}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 30000);
        QVERIFY(!mounted());
        // rclone ends by itself once its mount is gone, so the guard above finds nothing left to
        // do.
        QVERIFY(mount.waitForFinished(30000));
    }

    void httpAnswers_data()
    {
        QTest::addColumn<QByteArray>("data");
        // Tells whether the peer has closed after these bytes. The same bytes can mean "wait for
        // more" on an open connection and a finished or broken answer on a closed one.
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("status"); // AnswerStatus
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("keepAlive");
        // The status travels as an int because the enum is not known to the test data's type
        // system here. Rows that do not end in Complete carry placeholders for code, body and
        // keepAlive, which are not compared.
        const int more = int(AnswerStatus::NeedMore), complete = int(AnswerStatus::Complete),
                  bad = int(AnswerStatus::Bad), large = int(AnswerStatus::TooLarge);
        // Ends after a header line and not with the blank line, so each row can add the headers it
        // is about.
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        QTest::newRow("length") << head + "Content-Length: 7\r\n\r\n{\"a\":1}" << false << complete << 200
                                << QByteArray("{\"a\":1}") << true;
        QTest::newRow("length, half there")
            << head + "Content-Length: 7\r\n\r\n{\"a" << false << more << 0 << QByteArray() << false;
        // The bytes of the row above, but nothing more can come. Half an answer must be an error
        // and not a short body.
        QTest::newRow("length, closed half way")
            << head + "Content-Length: 7\r\n\r\n{\"a" << true << bad << 0 << QByteArray() << false;
        QTest::newRow("head not there yet")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-") << false << more << 0 << QByteArray() << false;
        // The first chunk is 4 bytes with an extension after its size, the second 3 bytes, and a
        // trailer line follows the last. The body is the 7 bytes of both chunks, without extension
        // or trailer.
        QTest::newRow("chunked, extension and trailer")
            << head + "Transfer-Encoding: chunked\r\n\r\n4;x=y\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\nX-T: 1\r\n\r\n"
            << false << complete << 200 << QByteArray("{\"a\":1}") << true;
        QTest::newRow("chunked, last chunk missing") << head + "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n"
                                                     << false << more << 0 << QByteArray() << false;
        // With neither a length nor chunks, the body runs until the peer closes. So it is complete
        // only when closed, and the connection cannot be used again.
        QTest::newRow("no length: to the end") << QByteArray("HTTP/1.1 500 Oops\r\n\r\nbroken") << true << complete
                                               << 500 << QByteArray("broken") << false;
        QTest::newRow("no length, still open")
            << QByteArray("HTTP/1.1 500 Oops\r\n\r\nbroken") << false << more << 0 << QByteArray() << false;
        // A status that allows no body is complete at the blank line; waiting for a length or a
        // close would hang on a kept connection.
        QTest::newRow("204 has no body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << complete << 204
                                         << QByteArray() << true;
        QTest::newRow("HTTP/1.0 is not kept") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok") << false
                                              << complete << 200 << QByteArray("ok") << false;
        QTest::newRow("Connection: close") << head + "Connection: close\r\nContent-Length: 2\r\n\r\nok" << false
                                           << complete << 200 << QByteArray("ok") << false;
        QTest::newRow("status line") << QByteArray("HTTP/1.1 2x0 OK\r\n\r\n") << false << bad << 0 << QByteArray()
                                     << false;
        // Refused even though the two lengths agree. A message that could be measured in two ways
        // would leave doubt about where the next answer on the connection begins.
        QTest::newRow("two lengths") << head + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nok" << false << bad << 0
                                     << QByteArray() << false;
        QTest::newRow("length and chunked")
            << head + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"
            << false << bad << 0 << QByteArray() << false;
        QTest::newRow("signed length") << head + "Content-Length: -2\r\n\r\nok" << false << bad << 0 << QByteArray()
                                       << false;
        QTest::newRow("another coding") << head + "Transfer-Encoding: gzip\r\n\r\n"
                                        << false << bad << 0 << QByteArray() << false;
        // One request is out at a time, so bytes beyond the announced length belong to no answer.
        // Leaving them would mix them into the next one.
        QTest::newRow("bytes after the answer")
            << head + "Content-Length: 2\r\n\r\nokHTTP/1.1" << false << bad << 0 << QByteArray() << false;
        QTest::newRow("bad chunk size") << head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"
                                        << false << bad << 0 << QByteArray() << false;
        // 65 is one above the cap of 64. The row has no body at all: the announced length is
        // enough to refuse it.
        QTest::newRow("length past the cap") << head + "Content-Length: 65\r\n\r\n"
                                             << false << large << 0 << QByteArray() << false;
        // Chunk sizes are hexadecimal: 40 is 64 bytes, exactly the cap, and the next chunk's size
        // of 1 makes 65. The answer is refused at that size line, before the byte itself has come.
        QTest::newRow("chunks past the cap")
            << head + "Transfer-Encoding: chunked\r\n\r\n40\r\n" + QByteArray(64, 'x') + "\r\n1\r\n"
            << false << large << 0 << QByteArray() << false;
    }
    // The answers of rclone's remote control as they come on a kept connection (64 bytes at most here).
    void httpAnswers()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, closed);
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(bool, keepAlive);
        const HttpAnswer answer = readHttpAnswer(data, closed, 64);
        QCOMPARE(int(answer.status), status);
        // For any other status the remaining fields have no meaning to compare.
        if (answer.status != AnswerStatus::Complete)
            return;
        QCOMPARE(answer.code, code);
        QCOMPARE(answer.body, body);
        QCOMPARE(answer.keepAlive, keepAlive);
    }

    // rclone's remote control is asked over one kept connection, however many times; when rclone goes,
    // the next call fails with the reason, and a new rclone on the port is reached on a new connection.
    void rcloneControlOverOneConnection()
    {
        const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        if (rclone.isEmpty())
            QSKIP("needs rclone");
        const quint16 port = m_host->freeLoopbackPort();
        // Counts this process's open sockets: each descriptor is a link, and a socket's reads
        // "socket:[inode]". A connection that is kept or left over shows as one more.
        const auto sockets = [] {
            const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
            return std::count_if(fds.cbegin(), fds.cend(), [](const QString &fd) {
                return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd).contains(QLatin1String("socket:"));
            });
        };
        const auto startRcd = [&](QProcess &rcd) {
            rcd.start(rclone, {"rcd", "--rc-no-auth", "--rc-addr", QStringLiteral("127.0.0.1:%1").arg(port), "--config",
                               m_tmp.filePath("no-rclone.conf")});
            QVERIFY(rcd.waitForStarted());
            // rclone is up some time before it listens. Waiting until the port is held by this
            // very process keeps the first call from being refused.
            QTRY_VERIFY_WITH_TIMEOUT(m_host->portHolder(port, rcd.processId()) == PortHolder::Process, 30000);
        };
        const auto ask = [&] {
            HttpRequest request{"POST", QStringLiteral("http://127.0.0.1:%1/core/stats").arg(port), {}, "{}"};
            return settle(m_host->http(std::move(request)));
        };
        // Checks that the answer is a real one, with a field that rclone's statistics contain, so
        // the connections counted afterwards did carry calls.
        const auto askOk = [&] {
            const auto answer = ask();
            QVERIFY2(answer.value, qPrintable(answer.error.value_or(QString())));
            QCOMPARE(answer.value->status, 200);
            QVERIFY2(answer.value->body.contains("\"bytes\""), answer.value->body.constData());
        };
        QProcess first;
        startRcd(first);
        // Taken before the first call, so the kept connection is not yet in the count.
        const auto before = sockets();
        for (int i = 0; i < 5; ++i)
            askOk();
        // Five calls add a single socket. One for each call, or none left open, would mean that
        // the connection is not kept.
        QCOMPARE(sockets(), before + 1);

        first.terminate();
        QVERIFY(first.waitForFinished(30000));
        QTRY_COMPARE(sockets(), before); // the closed connection is let go
        // With nobody on the port, the call has to fail with the system's reason. Trying again on
        // a new connection must not hide that.
        const auto gone = ask();
        QVERIFY(gone.error);
        QVERIFY2(gone.error->contains("refused", Qt::CaseInsensitive), qPrintable(*gone.error));

        QProcess second;
        // The same port as before, so the host has to open a new connection and not fall back on
        // its memory of the failed one.
        startRcd(second);
        askOk();
        askOk();
        QCOMPARE(sockets(), before + 1);
        second.terminate();
        QVERIFY(second.waitForFinished(30000));
    }

    void killGivesSignal()
    {
        // "exec" makes the sleep take the shell's place under the same process number, so the kill
        // hits the sleep itself and leaves no process behind.
        writeSidecar("exec sleep 30\n");
        QPointer<ChildProcess> child = m_host->command(Program::Server, {});
        // Starts with a value that no exit has, so the empty code checked below must have come
        // from the event and was not simply left alone.
        std::optional<int> code = -1, sig;
        bool closed = false;
        connect(child, &ChildProcess::closed, this, [&](std::optional<int> c, std::optional<int> s) {
            code = c;
            sig = s;
            closed = true;
        });
        QVERIFY(settle(child->spawn()).value);
        QVERIFY(settle(child->kill()).value);
        QTRY_VERIFY_WITH_TIMEOUT(closed, 10000);
        QCOMPARE(code, std::nullopt);
        QCOMPARE(sig, std::optional<int>(9));
        QTRY_VERIFY(child.isNull()); // the host lets go of ended children
    }

    // A request to end is SIGTERM: a child that listens ends by itself, with its last words; the
    // end comes as the usual event. A child that does not run cannot be asked.
    void requestEndAsksPolitely()
    {
        // A shell runs its trap only after the command in the foreground has ended, so the loop
        // sleeps in steps of 0.1 s. One long sleep would put off the answer to the signal by its
        // whole length.
        writeSidecar("trap 'echo finishing; exit 0' TERM\necho ready\nwhile :; do sleep 0.1; done\n");
        QPointer<ChildProcess> child = m_host->command(Program::Server, {});
        QStringList lines;
        // Two layers: the outer one says whether the event has come, the inner one is what it
        // carried. An end without an exit code can so be told from no end yet.
        std::optional<std::optional<int>> code, sig;
        connect(child, &ChildProcess::stdoutLine, this, [&](const QString &line) { lines << line; });
        connect(child, &ChildProcess::closed, this, [&](std::optional<int> c, std::optional<int> s) {
            code = c;
            sig = s;
        });
        QVERIFY(settle(child->spawn()).value);
        QTRY_COMPARE_WITH_TIMEOUT(lines, QStringList{"ready"}, 10000); // the trap is set
        QCOMPARE(settle(child->requestEnd()).value, std::optional<bool>(true));
        QTRY_VERIFY_WITH_TIMEOUT(code.has_value(), 10000);
        // Code 0 and no signal: the child left through its own trap. An unhandled SIGTERM would
        // show as a signal with no code.
        QCOMPARE(*code, std::optional<int>(0));
        QCOMPARE(*sig, std::nullopt);
        QCOMPARE(lines, (QStringList{"ready", "finishing"}));

        ChildProcess *unstarted = m_host->command(Program::Server, {});
        // The object exists but was not spawned, so there is no process to ask, and the caller
        // gets an error instead of a silent success.
        QVERIFY(settle(unstarted->requestEnd()).error);
    }

    // The server program's commands cannot hold the page for ever, nor fill its memory: one that
    // never ends is killed at the time limit, one that never stops printing at the output limit.
    void serverCommandsAreBounded_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("failure"); // empty: it answers
        QTest::addColumn<bool>("timedOut");
        QTest::newRow("answers") << QByteArray("echo 'Version: v1'\n") << QString() << false;
        // The "exec" in both endless scripts leaves one process, so killing the child ends the
        // program that sleeps or prints.
        QTest::newRow("never ends") << QByteArray("exec sleep 60\n") << QString("did not end within 10 s") << true;
        QTest::newRow("never stops printing")
            << QByteArray("exec yes 'version text'\n") << QString("printed more than 1024 K characters") << false;
    }
    void serverCommandsAreBounded()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, failure);
        QFETCH(bool, timedOut);
        writeSidecar(script);
        const auto outcome = settle(m_host->run(Program::Server, {"version"}));
        // Checked as soon as the outcome is known: the child that went over a limit must be gone
        // by the time the caller hears of it.
        QCOMPARE(m_host->liveChildCount(), 0); // nothing is left running either way
        if (failure.isEmpty()) {
            QVERIFY2(!outcome.error, qPrintable(outcome.error.value_or("")));
            QCOMPARE(outcome.value->stdoutText, QString("Version: v1"));
            return;
        }
        QVERIFY(outcome.error);
        QVERIFY2(outcome.error->contains(failure), qPrintable(*outcome.error));
        // The message begins with the full path of the program, so the reader sees which one was
        // stopped.
        QVERIFY2(outcome.error->startsWith(m_programDir + "/skein"), qPrintable(*outcome.error));
        std::optional<int> limitMs;
        try {
            // The error's text is not enough to tell the two limits apart in code. Handlers are
            // tried in order, so RunTimedOut stands first; the output limit falls through to
            // HostError and leaves limitMs empty.
            std::rethrow_exception(outcome.exception);
        } catch (const RunTimedOut &e) {
            limitMs = e.limitMs();
        } catch (const HostError &) {
        }
        QCOMPARE(limitMs, timedOut ? std::optional<int>(Processes::serverCommandLimitMs) : std::nullopt);
    }

    // The server program is the one beside this program unless the user chose one; a file that
    // cannot be run is refused as NotAProgram and leaves the choice as it was.
    void serverProgramChoice()
    {
        writeSidecar("exit 0\n");
        const QString beside = m_programDir + "/skein";
        // "path" is the program that would run and "beside" the one next to this program. With no
        // choice made the two are the same.
        ServerProgram program = m_host->serverProgram();
        QCOMPARE(program.path, beside);
        QCOMPARE(program.beside, beside);
        QVERIFY(!program.chosen);
        QVERIFY(program.exists);

        const QString mine = m_tmp.filePath("mine/skein");
        QDir().mkpath(m_tmp.filePath("mine"));
        QFile file(mine);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // The script was just created without the execute bit, so it exists and still cannot be
        // run. The next line tries a path where there is no file.
        QVERIFY_THROWS_EXCEPTION(NotAProgram, m_host->setServerProgram(mine)); // not executable
        QVERIFY_THROWS_EXCEPTION(NotAProgram, m_host->setServerProgram(m_tmp.filePath("mine/none")));
        // Two refusals later there is still no choice stored, so a bad path does not take the
        // place of the working default.
        QVERIFY(!m_host->serverProgram().chosen);

        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_host->setServerProgram(mine);
        program = m_host->serverProgram();
        QCOMPARE(program.path, mine);
        QCOMPARE(program.beside, beside);
        QVERIFY(program.chosen);
        // An empty path takes the choice back, and the program beside this one is used again.
        m_host->setServerProgram(QString());
        QCOMPARE(m_host->serverProgram().path, beside);
    }

    void failedStartIsQuick()
    {
        // Later tests cannot count on the script after this, so those that need one write it
        // again.
        QFile::remove(m_programDir + "/skein");
        ChildProcess *child = m_host->command(Program::Server, {});
        QSignalSpy closed(child, &ChildProcess::closed);
        QElapsedTimer timer;
        timer.start();
        // The failure must come back as soon as it is known. The timer around the call shows that
        // nothing waited for a limit to run out.
        const auto outcome = settle(child->spawn());
        QVERIFY(outcome.error);
        // Whoever installed the program learns which file is missing and where it belongs.
        QVERIFY2(outcome.error->startsWith("the server program \"skein\" is missing: it is looked for beside "),
                 qPrintable(*outcome.error));
        QVERIFY2(outcome.error->endsWith(" as " + m_programDir + "/skein"), qPrintable(*outcome.error));
        QVERIFY2(timer.elapsed() < 10000, "waited for the start time-out instead of the failure");
        // No process ever ran, so no end may be told; the error of spawn() is the single report of
        // the failure.
        QCOMPARE(closed.count(), 0);
        QVERIFY(settle(m_host->run(Program::Server, {})).error);
    }

    // What the host says when a program, a connection or a request fails reads in Chinese with nothing
    // of its English left but what it names (programs, paths, addresses); the English table says what
    // the host's own English says, but where that is the system's words.
    void failuresInChinese_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        // Set to false where the message ends in the system's own words, such as "Connection
        // refused". The host's English and the table's may then differ, and the two are not
        // compared.
        QTest::addColumn<bool>("tableIsTheHostsEnglish");
        QTest::newRow("server program missing") << "server missing"
                                                << "host_server_program_missing" << true;
        QTest::newRow("rclone missing") << "rclone missing"
                                        << "host_sidecar_missing" << true;
        QTest::newRow("not a program") << "not executable"
                                       << "host_start_failed" << false;
        QTest::newRow("prints without end") << "prints too much"
                                            << "host_output_too_large" << true;
        QTest::newRow("nobody at the port") << "refused"
                                            << "host_unreachable" << false;
        QTest::newRow("nobody at rclone's port") << "refused control"
                                                 << "host_unreachable" << false;
        QTest::newRow("no answer") << "silent"
                                   << "host_no_answer" << true;
        QTest::newRow("no answer from rclone") << "silent control"
                                               << "host_no_answer" << true;
        QTest::newRow("answer too large") << "too large"
                                          << "host_answer_too_large" << true;
        QTest::newRow("path outside") << "path"
                                      << "host_path_refused" << true;
        QTest::newRow("address not ours") << "url"
                                          << "host_url_refused" << true;
        QTest::newRow("file name with a folder") << "file name"
                                                 << "host_file_name_refused" << true;
        QTest::newRow("settings not written") << "storage"
                                              << "host_storage_not_written" << true;
    }
    void failuresInChinese()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(bool, tableIsTheHostsEnglish);
        QTcpServer silent; // accepts and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // The accepted sockets are collected so that the test can write to them and delete them
        // itself before it looks at the failure.
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] { held << silent.nextPendingConnection(); });
        // A port that was free a moment ago and on which nobody listens, so a connection to it is
        // refused.
        const quint16 nobody = m_host->freeLoopbackPort();
        // One helper for all network rows: kinds that begin with "refused" go to the empty port,
        // the others to the silent server. The path decides whether the call is one to the
        // server's API or to rclone's control.
        const auto ask = [&](const QString &path, qint64 cap = 1024) {
            HttpRequest request{"GET", QStringLiteral("http://127.0.0.1:%1%2")
                                           .arg(kind.startsWith("refused") ? nobody : silent.serverPort())
                                           .arg(path)};
            // A short limit, so the rows that wait for an answer that does not come take 300 ms
            // and not the usual time.
            request.transferTimeoutMs = 300;
            request.maxAnswerBytes = cap;
            return settle(m_host->http(std::move(request))).exception;
        };
        // Both sidecars are removed for every row; a row that needs one writes it again below.
        QFile::remove(m_programDir + "/skein");
        QFile::remove(m_programDir + "/rclone");
        std::exception_ptr failure;
        try {
            if (kind == "server missing") {
                failure = settle(m_host->command(Program::Server, {})->spawn()).exception;
            } else if (kind == "rclone missing") {
                failure = settle(m_host->command(Program::Rclone, {})->spawn()).exception;
            } else if (kind == "not executable") {
                writeSidecar("exit 0\n");
                // The script is there but may not be executed, so the start fails on the file
                // itself and not because it is missing.
                QFile(m_programDir + "/skein").setPermissions(QFile::ReadOwner | QFile::WriteOwner);
                failure = settle(m_host->command(Program::Server, {})->spawn()).exception;
            } else if (kind == "prints too much") {
                writeSidecar("exec yes 'version text'\n");
                failure = settle(m_host->run(Program::Server, {"version"})).exception;
            } else if (kind == "refused" || kind == "silent") {
                failure = ask("/api/me");
            } else if (kind == "refused control" || kind == "silent control") {
                failure = ask("/core/stats");
            } else if (kind == "too large") {
                // Connected after the handler that collects the sockets. Qt calls handlers in the
                // order they were connected, so the last one in the list is the connection that
                // has just come in.
                connect(&silent, &QTcpServer::newConnection, this, [&] {
                    held.last()->write("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + QByteArray(5000, 'x'));
                });
                // The answer announces 5000 bytes where the caller allows 10.
                failure = ask("/api/me", 10);
            } else if (kind == "path") {
                // This call and storageSet below throw at once, with no task to settle; the catch
                // at the end takes their exception, so every row ends with one in the same
                // variable.
                m_host->readTextFile("../outside.txt");
            } else if (kind == "storage") {
                QTemporaryDir bad; // the storage file's folder is a plain file: no one can write there
                QFile plain(bad.filePath("plain"));
                QVERIFY(plain.open(QIODevice::WriteOnly));
                plain.close();
                // A host of its own, so that the failed write does not touch the storage that the
                // other tests share.
                DesktopHost broken({bad.filePath("bin"), bad.filePath("data"), bad.filePath("plain/storage.json")});
                broken.storageSet("language", "en");
            } else if (kind == "url") {
                failure = settle(m_host->http(HttpRequest{"GET", "http://example.com/api/me"})).exception;
            } else {
                failure = settle(m_host->saveTextFileAs("Save", "sub/log.txt", "text")).exception;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        qDeleteAll(held);
        QVERIFY2(failure, "nothing failed");
        QTemporaryDir own;
        // Another host with its own storage file carries the language setting, so switching
        // languages leaves the shared host's settings alone.
        DesktopHost other({own.filePath("bin"), own.filePath("data"), own.filePath("storage.json")});
        Preferences prefs(other);
        I18n i18n(other, prefs);
        try {
            std::rethrow_exception(failure);
        } catch (const HostError &e) {
            // The key picks the translated sentence. It is checked by itself, so a failure that
            // got the wrong sentence does not pass just because it was translated.
            QCOMPARE(e.key(), key);
            // Without a translator the message is the host's own English, which serves as the
            // measure for both comparisons below.
            const QString english = errorDisplayText(e);
            i18n.setLanguage("en");
            if (tableIsTheHostsEnglish)
                QCOMPARE(errorDisplayText(e, i18n.translator()), english);
            i18n.setLanguage("zh-CN");
            const QString chinese = errorDisplayText(e, i18n.translator());
            // A text equal to the English one would mean that the table has no entry for the key,
            // so this comes before the search for left-over words.
            QVERIFY2(chinese != english, qPrintable(chinese));
            const QStringList left = test::englishLeft(chinese, english, e);
            QVERIFY2(left.isEmpty(), qPrintable(chinese + " | " + left.join(' ')));
        }
        // Whatever went wrong, no row may leave a process behind, including the one that prints
        // without end.
        QCOMPARE(m_host->liveChildCount(), 0);
    }

    // Unmounting runs fusermount, or fusermount3 where only fuse3 is installed: the host's one choice.
    void fusermountChoice_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("runs"); // empty: none, and the failure says what is missing
        // With both installed, plain "fusermount" wins; the version with the 3 is used only where
        // it is the one there is.
        QTest::newRow("fuse2 and fuse3") << QStringList{"fusermount", "fusermount3"} << "fusermount";
        QTest::newRow("fuse2 only") << QStringList{"fusermount"} << "fusermount";
        QTest::newRow("fuse3 only") << QStringList{"fusermount3"} << "fusermount3";
        QTest::newRow("neither") << QStringList{} << QString();
    }
    void fusermountChoice()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, runs);
        QTemporaryDir searchPath;
        for (const QString &name : installed) {
            QFile tool(searchPath.filePath(name));
            QVERIFY(tool.open(QIODevice::WriteOnly));
            tool.write("#!/bin/sh\necho " + name.toUtf8() + " \"$@\"\n");
            tool.close();
            tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        const auto restore = qScopeGuard([path] { qputenv("PATH", path); });
        qputenv("PATH", searchPath.path().toUtf8());
        // The path has a space in it and must arrive as one argument, not split as a shell would
        // split it.
        const auto outcome = settle(m_host->run(Program::Fusermount, {"-u", "/mnt/a b"}));
        if (runs.isEmpty()) {
            QVERIFY(outcome.error);
            // With neither tool there, the message names the first choice rather than the last one
            // tried.
            QCOMPARE(*outcome.error, QString("program \"fusermount\" not found in the search path"));
            return;
        }
        QVERIFY2(!outcome.error, qPrintable(outcome.error.value_or("")));
        QCOMPARE(outcome.value->stdoutText, runs + " -u /mnt/a b");
    }

    // At exit every child ends: one gets SIGTERM and leaves cleanly, one ignores it and is killed.
    void shutdownEndsEveryChild()
    {
        const QString marker = m_tmp.filePath("got-term");
        writeSidecar("if [ \"$1\" = polite ]; then trap 'echo bye > \"$2\"; exit 0' TERM; "
                     "else trap '' TERM; fi\necho ready\nwhile :; do sleep 0.1; done\n");
        // Numbers are kept apart from the child objects, because the host may have deleted the
        // objects by the time the processes are looked up.
        QList<qint64> pids;
        QList<QPointer<ChildProcess>> children;
        int ready = 0, closedEvents = 0;
        // The marker's path goes to the polite child alone, which writes the file from its trap.
        // The stubborn one ignores SIGTERM altogether, so only SIGKILL can end it.
        for (const QStringList &args : {QStringList{"polite", marker}, QStringList{"stubborn"}}) {
            ChildProcess *child = m_host->command(Program::Server, args);
            connect(child, &ChildProcess::stdoutLine, this, [&] { ++ready; });
            connect(child, &ChildProcess::closed, this, [&] { ++closedEvents; });
            pids << settle(child->spawn()).value.value_or(0);
            children << child;
        }
        // Each script prints its line after setting its trap. Shutting down earlier could end
        // either child by the signal's default action and prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(ready, 2, 10000); // both traps are set
        QCOMPARE(m_host->liveChildCount(), 2);
        // Returns only once the children are gone: the next lines look at the processes without
        // waiting.
        m_host->shutdownChildren();
        for (qint64 pid : pids)
            QVERIFY2(!processAlive(pid), qPrintable(QString::number(pid)));
        QVERIFY2(QFile::exists(marker), "the polite child never saw SIGTERM");
        QCOMPARE(m_host->liveChildCount(), 0);
        // Delivers whatever was still queued, so a late "closed" event would be counted before the
        // check below.
        QCoreApplication::processEvents();
        QCOMPARE(closedEvents, 0); // the page gets no chance to respond
    }

    // A child that cleans up after us (rclone unmounting) hears of our death once, and only when the
    // last of our threads has gone: a thread still alive could hold its mount busy, and a second
    // signal would end rclone halfway through its unmount. Either leaves a dead mount point.
    void killedProgramWarnsItsCleanerOnce()
    {
        // The trap notes the signal and does not exit, so a second one would add a second "term"
        // line. The loop is limited to 300 steps of 0.1 s, about 30 s, so the script ends by
        // itself if the test does not get as far as killing it.
        writeSidecar("trap 'echo term >> \"$1\"' TERM\necho \"ready $$\" >> \"$1\"\necho ready\n"
                     "i=0\nwhile [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n",
                     "rclone");
        const QString log = m_tmp.filePath("signals.log");
        // The script and the dying program both append, so lines from an earlier run would spoil
        // the comparison.
        QFile::remove(log);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SKEIN_TEST_DYING_PROGRAM", m_programDir);
        program.setProcessEnvironment(env);
        // Shows the other program's messages among this test's own, which helps when it fails.
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QCoreApplication::applicationFilePath(), {log});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(fileLines(log).contains("term"), 10000);
        const QStringList lines = fileLines(log);
        // After the script's own first line there must be exactly these two, in this order: the
        // program notes its end, then the signal comes. A signal sent when the main thread ended
        // would put "term" first, a second watcher would repeat it.
        QCOMPARE(lines.mid(1), QStringList({"program ends", "term"}));
        // The first line reads like "ready 4711"; the part after the space is the script's process
        // number.
        const qint64 child = lines.first().section(' ', 1).toLongLong();
        // Also guards the call below, since kill() takes 0 and negative numbers to mean whole
        // groups of processes.
        QVERIFY(child > 0);
        ::kill(static_cast<pid_t>(child), SIGKILL);
    }

    void httpToLoopbackApi()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QByteArray received;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *s = server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [&, s] {
                received += s->readAll();
                // A request may arrive in several pieces, so the server waits for the end of the
                // headers and for the body that both requests share before it answers.
                if (!received.contains("\r\n\r\n") || !received.endsWith("{\"a\":1}"))
                    return;
                const QByteArray reply =
                    received.startsWith("POST /api/redirect")
                        ? "HTTP/1.1 302 Found\r\nLocation: http://example.com/api/x\r\n"
                          "Content-Length: 0\r\nConnection: close\r\n\r\n"
                        : "HTTP/1.1 201 Created\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                s->write(reply);
                s->disconnectFromHost();
            });
        });
        // Even an application-wide proxy is bypassed: the request must reach the loopback server directly.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 1));
        const QString base = QStringLiteral("http://localhost:%1/api/").arg(server.serverPort());
        auto ok =
            settle(m_host->http(HttpRequest{"POST", base + "storage/create", {{"Authorization", "t"}}, "{\"a\":1}"}));
        QVERIFY2(!ok.error, qPrintable(ok.error.value_or("")));
        QCOMPARE(ok.value->status, 201);
        QCOMPARE(ok.value->body, QByteArray("ok"));
        QVERIFY(received.contains("Authorization: t"));
        // The buffer is emptied because the server decides by how it begins, and the first request
        // would otherwise still be in front.
        received.clear();
        auto redirected = settle(m_host->http(HttpRequest{"POST", base + "redirect", {}, "{\"a\":1}"}));
        // The redirect leads to another host. Handing back the 302 itself leaves the address check
        // in force, which following it would get around.
        QCOMPARE(redirected.value->status, 302); // not followed out of the scope
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

        // Read before the server closes, since a closed server reports no port.
        const quint16 port = server.serverPort();
        server.close();
        auto refused = settle(m_host->http(HttpRequest{"GET", QStringLiteral("http://127.0.0.1:%1/api/me").arg(port)}));
        QVERIFY(refused.error);
        QVERIFY2(refused.error->contains("refused", Qt::CaseInsensitive), qPrintable(*refused.error));
    }

    void httpStopsReadingAtItsCap_data()
    {
        QTest::addColumn<bool>("announced"); // whether the answer says its length
        QTest::newRow("length announced") << true;
        QTest::newRow("length not announced") << false;
    }

    // The peer offers 64 MiB; the call fails at its 1 MiB cap, long before the peer got it all out.
    void httpStopsReadingAtItsCap()
    {
        QFETCH(bool, announced);
        // 64 times the cap, so a host that read everything first and measured afterwards would be
        // plainly visible in the count of bytes sent.
        constexpr qint64 offered = 64 * 1024 * 1024;
        constexpr qint64 cap = 1024 * 1024;
        qint64 sent = 0;
        bool peerGone = false;
        QTcpServer server; // its sockets go before what they count into
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *s = server.nextPendingConnection();
            connect(s, &QTcpSocket::disconnected, s, [&peerGone] { peerGone = true; });
            connect(s, &QTcpSocket::readyRead, s, [&, s] {
                // The property marks a connection that is being answered already, so further bytes
                // from the client do not start a second answer.
                if (!s->readAll().contains("\r\n\r\n") || s->property("answering").toBool())
                    return;
                s->setProperty("answering", true);
                const QByteArray chunk(64 * 1024, 'x');
                // The next 64 KiB are written only when the last have left Qt's buffer, so "sent"
                // counts what the system has really taken and not what is merely queued here.
                connect(s, &QTcpSocket::bytesWritten, s, [&sent, s, chunk](qint64 n) {
                    sent += n;
                    if (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() == 0 && sent < offered)
                        s->write(chunk);
                });
                // With a length announced the call can fail on the headers alone; without one it
                // has to count the bytes as they come. Both rows are held to the same message.
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
                         (announced ? "Content-Length: " + QByteArray::number(offered) + "\r\n" : QByteArray()) +
                         "Connection: close\r\n\r\n" + chunk);
            });
        });
        HttpRequest request{"GET", QStringLiteral("http://127.0.0.1:%1/api/big").arg(server.serverPort())};
        request.maxAnswerBytes = cap;
        const auto outcome = settle(m_host->http(std::move(request)));
        QVERIFY(!outcome.value);
        QCOMPARE(
            outcome.error.value_or(QString()),
            QStringLiteral("the answer from 127.0.0.1:%1 is larger than %2 bytes").arg(server.serverPort()).arg(cap));
        // The host has to drop the connection at the cap. Left open, it would let the peer go on
        // sending.
        QTRY_VERIFY_WITH_TIMEOUT(peerGone, 20000);
        // Half of the offer, 32 MiB, and not the cap itself: the system's buffers on both sides
        // take in bytes that the host never reads.
        QVERIFY2(sent < offered / 2, qPrintable(QString::number(sent)));
    }

    void localStorageSurvivesReopening()
    {
        const QString file = paths().storageFile;
        // Values are plain texts to the host. One looks like a truth value, one is JSON with a
        // letter outside ASCII, and both must come back unchanged.
        m_host->storageSet("silenceStart", "true");
        m_host->storageSet("mount", "[{\"name\":\"ü\"}]");
        // Stored empty and then removed: the key must be gone after reopening and not come back as
        // an empty value.
        m_host->storageSet("httpProxy", "");
        m_host->storageRemove("httpProxy");
        QCOMPARE(QFile::permissions(file) & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // Opened while the first host still exists, so what it reads must already have been
        // written by each change and not only at exit.
        DesktopHost reopened(paths());
        QCOMPARE(reopened.storageGet("silenceStart"), std::optional<QString>("true"));
        QCOMPARE(reopened.storageGet("mount"), std::optional<QString>("[{\"name\":\"ü\"}]"));
        QCOMPARE(reopened.storageGet("httpProxy"), std::nullopt);
        // Every key with a value, in the order first stored.
        QCOMPARE(reopened.storageKeys(), (QStringList{"silenceStart", "mount"}));
        // A new key goes to the end and the earlier ones keep their places.
        reopened.storageSet("language", "en");
        QCOMPARE(reopened.storageKeys(), (QStringList{"silenceStart", "mount", "language"}));
    }

    void foldersAreTheUsersAlone_data()
    {
        QTest::addColumn<QString>("before"); // "missing", "open" (0777, ours), "foreign" (0755, another user's)
        QTest::addColumn<int>("mode");       // of both folders once the host started
        QTest::newRow("made at start") << "missing" << 0700;
        QTest::newRow("open to all, tightened") << "open" << 0700;
        QTest::newRow("another user's, left as it is") << "foreign" << 0755;
    }

    // dataDir (the rclone token) and the local-storage folder (the user's settings).
    void foldersAreTheUsersAlone()
    {
        QFETCH(QString, before);
        QFETCH(int, mode);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Neither folder's parent exists yet in the fresh temporary folder, so the row "missing"
        // also covers making the folders above.
        const HostPaths where{m_programDir, root.filePath("share/app.skein"), root.filePath("config/app.skein/s.json")};
        const QStringList folders{where.dataDir, QFileInfo(where.storageFile).path()};
        // Keeps the twelve mode bits, special ones included. A folder that does not exist gives
        // -1, which no expected mode equals.
        const auto modeOf = [](const QString &path) {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        for (const QString &folder : folders) {
            if (before == "missing")
                continue;
            QVERIFY(QDir().mkpath(folder));
            // The mode is set explicitly because the one given at creation is cut down by the
            // process's umask.
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), before == "open" ? 0777 : 0755), 0);
            // Giving a folder away takes privileges that an ordinary user lacks, so without them
            // the row is skipped and not failed.
            if (before == "foreign" && ::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
                QSKIP("only root can give a folder to another user");
        }

        // Starting the host is all it takes: the modes are checked before anything is written.
        DesktopHost host(where);
        for (const QString &folder : folders)
            QCOMPARE(modeOf(folder), mode);
        // The second half removes the folders while the host runs, which needs to be tried only
        // once, in the row where the host had made them itself.
        if (before != "missing")
            return;
        // Made again, as privately, when a write finds them gone.
        for (const QString &folder : folders)
            QVERIFY(QDir(folder).removeRecursively());
        // Writing a file makes the data folder again and storing a value makes the other, and both
        // must be as private as they were at the start.
        host.writeTextFile(host.joinPath(host.dataDir(), "mount.conf"), "[skein]\n");
        host.storageSet("language", "en");
        for (const QString &folder : folders)
            QCOMPARE(modeOf(folder), 0700);
    }

    void corruptStorageIsKept_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("read"); // the keys read from it
        QTest::newRow("cut in the first value") << QByteArray("{\"silenceStart\": \"tr") << QStringList{};
        // Cut in the middle of the third key: the two complete pairs before it are used and the
        // broken one is dropped. The value of "mount" is itself JSON inside a text, whose braces
        // must not confuse the reading.
        QTest::newRow("cut in the third value")
            << QByteArray("{\n  \"language\": \"en\",\n  \"mount\": \"{\\\"state\\\":{}}\",\n  \"httpPro")
            << QStringList{"language", "mount"};
        QTest::newRow("not an object") << QByteArray("[\"en\"]\n") << QStringList{};
        // Stored values are texts, so the bare true is skipped; the valid pair after it is still
        // read.
        QTest::newRow("a value that is no text")
            << QByteArray("{\"silenceStart\": true, \"language\": \"en\"}\n") << QStringList{"language"};
        QTest::newRow("zeros left by a crash") << QByteArray(64, '\0') << QStringList{};
        // The object itself is whole, so its pair is used, yet the file counts as damaged because
        // of what follows it.
        QTest::newRow("more after the object") << QByteArray("{\"language\": \"en\"}\n}\n") << QStringList{"language"};
    }

    // A file that cannot be read whole is copied beside itself, as it is, and what could be read of it
    // is used; only a change writes the file again, and nothing ever writes the copy.
    void corruptStorageIsKept()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, read);
        QTemporaryDir root;
        const HostPaths where{m_programDir, m_dataDir, root.filePath("config/storage.json")};
        const QString file = where.storageFile;
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        const auto write = [](const QString &path, const QByteArray &contents) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(contents) == contents.size();
        };
        // A file that cannot be opened gives a marker and not an empty result, so a missing copy
        // is not mistaken for an empty one.
        const auto readAll = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
        };
        const auto copies = [&file] {
            return QDir(QFileInfo(file).path())
                .entryList({QFileInfo(file).fileName() + ".unreadable-*"}, QDir::Files | QDir::Hidden);
        };
        QVERIFY(write(file, bytes));

        // The warning is expected: the test fails if it does not come, and it is kept out of the
        // output if it does.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("corrupt"));
        auto reopened = std::make_unique<DesktopHost>(where);
        QCOMPARE(reopened->storageGet("silenceStart"), std::nullopt);
        QCOMPARE(reopened->storageKeys(), read);
        const QList<UnreadableValue> unreadable = reopened->unreadableStorage();
        QCOMPARE(unreadable.size(), 1);
        // An empty key stands for the file as a whole; a damaged single value is reported under
        // its own key, as the next test shows.
        QCOMPARE(unreadable[0].key, QString());
        // "In part" means that something could be read. With no keys the whole content counts as
        // lost, and the number kept is 0.
        QCOMPARE(unreadable[0].inPart, !read.isEmpty());
        QCOMPARE(unreadable[0].kept, read.size());
        const QString copy = unreadable[0].copy;
        QCOMPARE(QFileInfo(copy).path(), QFileInfo(file).path());
        // The copy's name is the file's own name with date and time added, such as
        // "storage.json.unreadable-2024-01-31-235959", so it stands beside the original and sorts
        // by age.
        QVERIFY2(QRegularExpression("^storage\\.json\\.unreadable-\\d{4}-\\d\\d-\\d\\d-\\d{6}$")
                     .match(QFileInfo(copy).fileName())
                     .hasMatch(),
                 qPrintable(copy));
        QCOMPARE(readAll(copy), bytes);
        QCOMPARE(QFile::permissions(copy) & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(readAll(file), bytes); // untouched until the next change
        // The first host is gone before the next one opens the file, as between two runs of the
        // program.
        reopened.reset();

        // The same damage at the next start: the copy made before is named, and no other is made.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("corrupt"));
        reopened = std::make_unique<DesktopHost>(where);
        QCOMPARE(reopened->unreadableStorage().value(0).copy, copy);
        QCOMPARE(copies(), QStringList{QFileInfo(copy).fileName()});

        // A change writes a readable file of what was read and the change; the copy stays as it was.
        reopened->storageSet("language", "zh-CN");
        reopened.reset();
        DesktopHost again(where);
        QVERIFY(again.unreadableStorage().isEmpty());
        QCOMPARE(again.storageGet("language"), std::optional<QString>("zh-CN"));
        // "language" either was among the keys read, and its value is replaced, or it is new. From
        // two keys read that included it there are still two; from none there is one.
        QCOMPARE(again.storageKeys().size(), read.contains("language") ? read.size() : read.size() + 1);
        QCOMPARE(readAll(copy), bytes);
    }

    // A value the page could not read is copied beside the file under its key's name, as it is,
    // once per run; the same value at a later start names the same copy, another gets its own.
    void unreadableValueIsKept()
    {
        // Damage inside one value is a different matter from a damaged file: the host stores texts
        // without looking into them, so it is the caller who finds out and reports it through
        // keepUnreadable.
        QTemporaryDir root;
        const HostPaths where{m_programDir, m_dataDir, root.filePath("config/storage.json")};
        const auto readAll = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
        };
        // JSON that breaks off in the middle, with a letter outside ASCII so that the comparison
        // of bytes also covers the encoding.
        const QString value = QStringLiteral("{\"state\":{\"mounts\":[{\"id\":\"ü\"");
        QString first;
        {
            DesktopHost host(where);
            host.storageSet("mount", value);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"mount\" could be read only in part"));
            // The arguments are the key, whether part of the value could be used, and how many
            // items were saved from it. They come back in the record together with the path of the
            // copy.
            const UnreadableValue kept = host.keepUnreadable("mount", true, 2);
            QCOMPARE(kept.key, QStringLiteral("mount"));
            QVERIFY(kept.inPart);
            QCOMPARE(kept.kept, 2);
            QVERIFY2(kept.copyError.isEmpty(), qPrintable(kept.copyError));
            first = kept.copy;
            QVERIFY2(QRegularExpression("^storage\\.json\\.mount\\.unreadable-\\d{4}-\\d\\d-\\d\\d-\\d{6}$")
                         .match(QFileInfo(first).fileName())
                         .hasMatch(),
                     qPrintable(first));
            QCOMPARE(readAll(first), value.toUtf8());
            QCOMPARE(QFile::permissions(first) & 0x7777,
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
            // Asking again in the same run gives the same record; neither the list nor the folder
            // grows.
            QCOMPARE(host.keepUnreadable("mount", true, 2).copy, first); // told once: no second entry
            QCOMPARE(host.unreadableStorage().size(), 1);
            QCOMPARE(host.unreadableStorage()[0].copy, first);
        }
        {
            DesktopHost host(where);
            // A new host starts with an empty list. The value is reported again only when it has
            // again been found unreadable.
            QVERIFY(host.unreadableStorage().isEmpty()); // the file itself is whole
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"mount\" could not be read"));
            QCOMPARE(host.keepUnreadable("mount", false, 0).copy, first);
            // Changes the stored value so that the next host meets different damage under the same
            // key.
            host.storageSet("mount", value + "x");
        }
        DesktopHost host(where);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"mount\" could not be read"));
        const QString second = host.keepUnreadable("mount", false, 0).copy;
        QVERIFY(!second.isEmpty());
        // A different text must not be taken for the one saved before, nor overwrite its copy:
        // both copies are compared with their own values below.
        QVERIFY(second != first);
        QCOMPARE(readAll(second), (value + "x").toUtf8());
        QCOMPARE(readAll(first), value.toUtf8());
    }

    void launchAtLoginAndMainWindow()
    {
        const QString entry = m_tmp.filePath("xdg-config/autostart/skein-desktop.desktop");
        QCOMPARE(settle(m_host->launchAtLogin()).value, std::optional(false));
        QVERIFY(settle(m_host->setLaunchAtLogin(true)).value);
        QCOMPARE(settle(m_host->launchAtLogin()).value, std::optional(true));
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The newlines on both sides make this a whole line, so an argument after the path or a
        // different spelling would not match.
        QVERIFY(f.readAll().contains("\nExec=" + QCoreApplication::applicationFilePath().toUtf8() + "\n"));
        QVERIFY(settle(m_host->setLaunchAtLogin(false)).value);
        QCOMPARE(settle(m_host->launchAtLogin()).value, std::optional(false));
        // Switching off removes the entry file itself and does not merely mark it as disabled.
        QVERIFY(!QFile::exists(entry));

        QWidget window;
        m_host->setMainWindow(&window);
        m_host->showMainWindow();
        QVERIFY(window.isVisible());
        m_host->hideMainWindow();
        QVERIFY(!window.isVisible());
        // Showing brings a minimised window back, as every way to show it does.
        window.showMinimized();
        // Minimised and then hidden: showing such a window without clearing the state would leave
        // it minimised.
        window.hide();
        m_host->showMainWindow();
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowState() & Qt::WindowMinimized));
        // The window is a local variable and ends with this function, so the host must let go of
        // its pointer first.
        m_host->setMainWindow(nullptr);
    }

    void saveTextFileAs_data()
    {
        QTest::addColumn<QString>("choice"); // where the user saves; empty: cancels
        QTest::addColumn<QString>("error");  // the failure's start, if it fails
        QTest::newRow("saved") << m_tmp.filePath("saved/server log.txt") << "";
        QTest::newRow("cancelled") << ""
                                   << "";
        // Files cannot be created under /proc/sys, not even by root, so this row fails whoever
        // runs the suite.
        QTest::newRow("not writable") << "/proc/sys/skein-log.txt"
                                      << "Could not save /proc/sys/skein-log.txt: ";
    }

    // Qt's own save dialog stands where a desktop would show its native one: driven for real.
    void saveTextFileAs()
    {
        QFETCH(QString, choice);
        QFETCH(QString, error);
        QDir().mkpath(m_tmp.filePath("saved"));
        const QString contents = QStringLiteral("INFO started\nERRO ünïcode ✓\n");
        std::optional<test::Settled<std::optional<QString>>> outcome;
        // Not awaited with settle, because the task finishes only after the user has answered the
        // dialog, and the test has to play the user. The outcome arrives through the handler once
        // the dialog is closed.
        test::settleTask(m_host->saveTextFileAs("Save the log", "skein-server-log.txt", contents))
            .then([&](test::Settled<std::optional<QString>> o) { outcome = std::move(o); });
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = shownFileDialog()));
        QCOMPARE(dialog->windowTitle(), QString("Save the log"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), QString("skein-server-log.txt"));
        // The dialog is open and unanswered, so the task must still be waiting.
        QVERIFY(!outcome);
        if (choice.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(choice);
            static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides its accept()
        }
        QTRY_VERIFY(outcome);
        if (!error.isEmpty()) {
            // Only the beginning is compared, since the rest is the system's reason.
            QVERIFY2(outcome->error && outcome->error->startsWith(error), qPrintable(outcome->error.value_or("none")));
            return;
        }
        QVERIFY(!outcome->error);
        // Cancelling is a normal outcome: a value is there, but it holds no path. The result is
        // thus an optional inside an optional.
        QCOMPARE(*outcome->value, choice.isEmpty() ? std::nullopt : std::optional<QString>(choice));
        if (!choice.isEmpty()) {
            QFile saved(choice);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(saved.readAll()), contents);
        }
    }

    // Bytes go out as they are, and the dialog offers files of the suggested kind.
    void saveFileAs()
    {
        // The length is given because the text contains zero bytes, at the first of which the
        // constructor would otherwise stop. The 16 bytes are 4 at the start, 8 of " binary " and 4
        // at the end.
        QByteArray contents("\x1f\x8b\x08\x00 binary \r\n\x00\xff", 16);
        std::optional<test::Settled<std::optional<QString>>> outcome;
        test::settleTask(m_host->saveFileAs("Save diagnostics", "skein-diagnostics-1.tar.gz", contents))
            .then([&](test::Settled<std::optional<QString>> o) { outcome = std::move(o); });
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = shownFileDialog()));
        QCOMPARE(dialog->windowTitle(), QString("Save diagnostics"));
        // The filter comes from the suggested name and keeps the whole double ending, not just
        // "*.gz".
        QCOMPARE(dialog->nameFilters().value(0), QString("*.tar.gz"));
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), QString("skein-diagnostics-1.tar.gz"));
        const QString choice = m_tmp.filePath("diagnostics.tar.gz");
        dialog->selectFile(choice);
        static_cast<QDialog *>(dialog)->accept();
        QTRY_VERIFY(outcome);
        QVERIFY(!outcome->error);
        QCOMPARE(*outcome->value, std::optional<QString>(choice));
        QFile saved(choice);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Byte for byte the same: any conversion of text or line endings on the way would change
        // the zero bytes, the 0xff or the carriage return.
        QCOMPARE(saved.readAll(), contents);
    }

    // The page suggests a name; where it goes is the user's choice alone.
    void saveRefusesNamesWithFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a path") << "/etc/cron.d/job";
        QTest::newRow("a folder up") << "../skein.tar.gz";
        QTest::newRow("a sub-folder") << "logs/skein.txt";
        // A backslash is an ordinary character in a Linux file name, yet it is refused too, since
        // it separates folders elsewhere.
        QTest::newRow("windows folders") << "..\\skein.txt";
        QTest::newRow("nothing") << "";
    }
    void saveRefusesNamesWithFolders()
    {
        QFETCH(QString, name);
        const auto bytes = settle(m_host->saveFileAs("Save", name, "x"));
        // Both ways of saving share one rule and one message, with the refused name at its end;
        // for the empty name the message simply ends after the colon.
        QCOMPARE(bytes.error, std::optional<QString>("file name not allowed: " + name));
        const auto text = settle(m_host->saveTextFileAs("Save", name, "x"));
        QCOMPARE(text.error, std::optional<QString>("file name not allowed: " + name));
        // The refusal comes before any dialog is shown, so the user is not asked about a name that
        // will not be used.
        QVERIFY(!shownFileDialog());
    }

    void messageDialogResolvesWhenClosed()
    {
        bool done = false;
        m_host->messageDialog("Title", "Body").then([&] { done = true; });
        QMessageBox *box = nullptr;
        // Takes the active modal widget if that is a message box and otherwise searches the
        // visible top-level windows, because a window may be open without having been made active.
        // Either way the box ends up in the same variable.
        QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) || [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if ((box = qobject_cast<QMessageBox *>(w)) && w->isVisible())
                    return true;
            return false;
        }());
        QCOMPARE(box->text(), QString("Body"));
        // The task must not finish when the box is merely shown, only when it has been closed,
        // which the click brings about.
        QVERIFY(!done);
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(done);
    }

    void versionsAndPaths()
    {
        QCOMPARE(m_host->appVersion(), QString("3.62.0"));
        QCOMPARE(m_host->hostVersion(), QString(qVersion()));
        QCOMPARE(m_host->osType(), OsType::Linux);
        QCOMPARE(osDisplayName(m_host->osType()), QString("Linux"));
        // The folder's trailing slash is not doubled, so callers may pass it with or without one.
        QCOMPARE(m_host->joinPath("/a/b/", "c.json"), QString("/a/b/c.json"));
        QVERIFY(!m_host->preferredLanguages().isEmpty());
        QCOMPARE(m_host->darkScheme(), false); // nothing answers here
    }
};

int main(int argc, char **argv)
{
    // Both checks come before the QApplication is made: each helper program creates its own
    // QCoreApplication, of which a process may have one, and needs no display.
    if (qEnvironmentVariableIsSet("SKEIN_TEST_DYING_PROGRAM"))
        return dyingProgram(argc, argv);
    if (qEnvironmentVariableIsSet("SKEIN_TEST_NO_STANDARD_FILES"))
        return programWithoutStandardFiles(argc, argv);
    // The full widget application, since the tests open windows, file dialogs and message boxes.
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestDesktopHost test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_desktophost.moc"
