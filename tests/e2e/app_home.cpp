#include "desktoplauncher.h"

#include <QFile>
#include <QProcess>

#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include <nlohmann/json.hpp>
#include <sodium.h>

using namespace skein::e2e;

namespace {

// The theme's accent colours (themeColors in page/src/shell/theme.cpp); the display's desktop portal
// decides between light and dark.
struct Accents {
    QColor primary, success, danger;
};
const Accents kLight{QColor("#2563eb"), QColor("#15803d"), QColor("#d1242f")};
const Accents kDark{QColor("#5b93ff"), QColor("#2fb865"), QColor("#f47067")};
const QColor kToast("#333639");

// The accents in use: the pair whose Password button is on the screen.
Accents accentsOn(const QImage &shot)
{
    return patches(shot, kDark.success, 150).isEmpty() ? kLight : kDark;
}

// What the Home view shows, found on the screen by its colours (the light theme).
struct HomeScreen {
    std::optional<QRect> startStop; // red while running (Stop), blue while stopped (Start)
    std::optional<QRect> password;
    std::optional<QRect> badge;
    bool running = false;
};

HomeScreen lookAtHome()
{
    const QImage shot = screenshot();
    HomeScreen seen;
    const Accents a = accentsOn(shot);
    const QList<Patch> red = patches(shot, a.danger, 150);
    const QList<Patch> green = patches(shot, a.success, 150);
    const QList<Patch> blue = patches(shot, a.primary, 150);
    // The buttons are the largest patches; the badge is a smaller one above them.
    if (!green.isEmpty())
        seen.password = green.first().rect;
    if (!seen.password)
        return seen;
    const int row = seen.password->center().y();
    auto inRow = [row](const Patch &p) { return qAbs(p.rect.center().y() - row) < 6; };
    auto above = [row](const Patch &p) { return p.rect.bottom() < row - 10; };
    for (const Patch &p : red) {
        if (inRow(p)) {
            seen.startStop = p.rect;
            seen.running = true;
        } else if (above(p) && !seen.badge) {
            seen.badge = p.rect;
        }
    }
    for (const Patch &p : green) {
        if (above(p) && !seen.badge)
            seen.badge = p.rect;
    }
    if (!seen.startStop) {
        for (const Patch &p : blue) {
            if (inRow(p) && p.rect.right() < seen.password->left()) {
                seen.startStop = p.rect;
                break;
            }
        }
    }
    return seen;
}

bool badgeColour(const HomeScreen &s, bool green)
{
    if (!s.badge)
        return false;
    const QImage shot = screenshot().convertToFormat(QImage::Format_RGB32);
    const Accents a = accentsOn(shot);
    const QColor color = green ? a.success : a.danger;
    return shot.pixel(s.badge->center()) == color.rgb() || shot.pixel(s.badge->topLeft() + QPoint(6, 2)) == color.rgb();
}

std::optional<std::string> passwordHash(const QString &dataDir)
{
    QFile f(dataDir + QStringLiteral("/data.json"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto state = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
    if (state.is_discarded() || !state.contains("admin") || !state["admin"].contains("password_hash"))
        return std::nullopt;
    return state["admin"]["password_hash"].get<std::string>();
}

bool hashHolds(const std::string &hash, const std::string &password)
{
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

} // namespace

class TestAppHome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void homeControlsTheServer()
    {
        QTemporaryDir home;
        Launch app(QStringLiteral(SKEIN_BIN_DIR), home.path());
        app.seed({{QStringLiteral("language"), QStringLiteral("en")}});
        app.useOwnPort();
        QVERIFY(app.start());

        QVERIFY(app.waitForWindow());
        QTRY_COMPARE_WITH_TIMEOUT(app.servers().size(), 1, 30000);
        HomeScreen s;
        QTRY_VERIFY_WITH_TIMEOUT((s = lookAtHome()).running && s.badge, 30000);
        QVERIFY(badgeColour(s, true));
        QVERIFY(QFile::exists(app.dataDir() + QStringLiteral("/config.json")));

        // Stop: the server ends, the badge turns red, the button offers Start, and the own end line shows.
        click(s.startStop->center());
        QTRY_VERIFY_WITH_TIMEOUT(app.servers().isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!(s = lookAtHome()).running && s.startStop && s.badge, 30000);
        QVERIFY(badgeColour(s, false));
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("[SD] "), 10000);

        // Start, then Restart (the button right of Password): a new server process.
        click(s.startStop->center());
        QTRY_COMPARE_WITH_TIMEOUT(app.servers().size(), 1, 30000);
        const qint64 first = app.servers().first();
        QTRY_VERIFY_WITH_TIMEOUT((s = lookAtHome()).running, 30000);
        click(QPoint(s.password->right() + 40, s.password->center().y()));
        QTRY_VERIFY_WITH_TIMEOUT(app.servers().size() == 1 && app.servers().first() != first, 30000);
        QTRY_VERIFY_WITH_TIMEOUT((s = lookAtHome()).running, 30000);

        // The admin password dialog, against the real server executable.
        struct Case {
            QString typed;
            std::string expected; // empty: random
        };
        std::optional<std::string> before = passwordHash(app.dataDir());
        for (const Case &c : {Case{QStringLiteral("e2e-Pass1"), "e2e-Pass1"}, Case{QString(), std::string()},
                              Case{QStringLiteral("   "), "   "}}) {
            click(s.password->center());
            if (!c.typed.isEmpty())
                type(c.typed);
            key(QStringLiteral("Return"));
            std::optional<std::string> after;
            QTRY_VERIFY_WITH_TIMEOUT((after = passwordHash(app.dataDir())) && after != before, 30000);
            if (!c.expected.empty())
                QVERIFY2(hashHolds(*after, c.expected), qPrintable(c.typed));
            else
                QVERIFY(!hashHolds(*after, "e2e-Pass1"));
            before = after;
            key(QStringLiteral("Escape"));
            QTRY_VERIFY_WITH_TIMEOUT((s = lookAtHome()).password && s.running, 10000);
        }
    }

    void silentStartThenSecondLaunch()
    {
        QTemporaryDir home;
        Launch app(QStringLiteral(SKEIN_BIN_DIR), home.path());
        app.seed({{QStringLiteral("language"), QStringLiteral("en")}, {QStringLiteral("silenceStart"), "true"}});
        app.useOwnPort();
        QVERIFY(app.start());
        QTRY_COMPARE_WITH_TIMEOUT(app.servers().size(), 1, 30000);
        // The window would have been shown before the server started; it stays hidden.
        QVERIFY(visibleWindows(app.pid()).isEmpty());

        Launch second(QStringLiteral(SKEIN_BIN_DIR), home.path());
        QVERIFY(second.start());
        QVERIFY(second.process().waitForFinished(20000));
        QCOMPARE(second.process().exitCode(), 0);
        // The main window comes back, and the message box "Already in running" beside it.
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(app.pid()).size() >= 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("skein-desktop, ["), 10000);
        QCOMPARE(app.servers().size(), 1);
    }

    // Quit while the server writes its data file (the stand-in writes it slowly and in place for
    // this): the server is asked to end and finishes the write before the program exits.
    void quitWhileWritingKeepsTheData()
    {
        QTemporaryDir home;
        QTemporaryDir folder;
        qputenv("SKEIN_STANDIN_SLOW_WRITE_MS", "400");
        Launch app(QStringLiteral(SKEIN_BIN_DIR), home.path()); // takes the environment as it is now
        qunsetenv("SKEIN_STANDIN_SLOW_WRITE_MS");
        app.seed({{QStringLiteral("language"), QStringLiteral("en")}});
        const int port = app.useOwnPort();
        QVERIFY(app.start());
        QVERIFY(app.waitForWindow());
        QVERIFY(app.waitFor("the server", [&app] { return app.serverState() == "running"; }));

        QProcess admin;
        admin.setProcessChannelMode(QProcess::MergedChannels);
        admin.start(QStringLiteral(SKEIN_BIN_DIR "/skein"),
                    {QStringLiteral("admin"), QStringLiteral("token"), QStringLiteral("--data=") + app.dataDir()});
        QVERIFY(admin.waitForFinished(20000));
        const QString said = QString::fromUtf8(admin.readAll());
        const QString token = said.mid(said.lastIndexOf(QStringLiteral("Admin token: ")) + 13).trimmed();
        QVERIFY(!token.isEmpty());
        const nlohmann::ordered_json addition{{"root_folder_path", folder.path().toStdString()}};
        const nlohmann::ordered_json body{
            {"mount_path", "/written"}, {"driver", "Local"}, {"addition", addition.dump()}};
        QProcess create;
        create.start(QStringLiteral("curl"),
                     {QStringLiteral("-sS"), QStringLiteral("-H"), QStringLiteral("Authorization: ") + token,
                      QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"), QStringLiteral("-d"),
                      QString::fromStdString(body.dump()),
                      QStringLiteral("http://127.0.0.1:%1/api/admin/storage/create").arg(port)});
        QVERIFY(create.waitForStarted(10000));
        // The write has begun once the file is cut short: the new content is on its way in parts.
        const QString dataFile = app.dataDir() + QStringLiteral("/data.json");
        const auto readState = [&dataFile] {
            QFile file(dataFile);
            return file.open(QIODevice::ReadOnly) ? nlohmann::json::parse(file.readAll().toStdString(), nullptr, false)
                                                  : nlohmann::json(nlohmann::json::value_t::discarded);
        };
        QVERIFY(app.waitFor(
            "the data file being written", [&] { return readState().is_discarded(); }, 20000));

        QCOMPARE(app.command({QStringLiteral("--quit")}).code, 0);
        QVERIFY(app.process().waitForFinished(30000));
        QCOMPARE(app.process().exitCode(), 0);
        create.waitForFinished(20000);
        const nlohmann::json state = readState();
        QVERIFY2(state.is_object(), "data.json is damaged");
        QVERIFY(state["storages"].is_array() && state["storages"].size() == 1);
        QCOMPARE(state["storages"][0].value("mount_path", std::string()), std::string("/written"));
        QVERIFY2(app.output().contains("[SD] Command finished with code 0 and signal null (ended on request)"),
                 app.output().constData());
    }

    // No server beside the program: the tabs come, Home says where it looked, and the program
    // chosen through "Choose server program…" runs at once and at the next start.
    void missingServerThenChosen()
    {
        QTemporaryDir home;
        QTemporaryDir bin;
        QVERIFY(QFile::copy(QStringLiteral(SKEIN_BIN_DIR "/skein-desktop"), bin.path() + "/skein-desktop"));
        QFile::setPermissions(bin.path() + "/skein-desktop", QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
        auto app = std::make_unique<Launch>(bin.path(), home.path());
        app->seed({{QStringLiteral("language"), QStringLiteral("en")}});
        app->useOwnPort();
        QVERIFY(app->start());
        QVERIFY(app->waitForWindow());
        // What --status says; before the program answers, an empty account.
        const auto status = [&app] {
            const Launch::Outcome out = app->command({QStringLiteral("--status")});
            nlohmann::json said = nlohmann::json::parse(out.out.toStdString(), nullptr, false);
            if (!said.is_object() || !said["server"].is_object())
                said = {{"server", nlohmann::json::object()}};
            return said;
        };
        QTRY_COMPARE_WITH_TIMEOUT(status()["server"].value("state", ""), std::string("missing"), 30000);
        const nlohmann::json problem = status()["server"].value("problem", nlohmann::json::object());
        QCOMPARE(problem.value("program", ""), (bin.path() + "/skein").toStdString());
        QVERIFY(app->servers().isEmpty());

        // The main layout, not the spinner: the Home buttons and the words are on the screen; the
        // lower of the two blue buttons is "Choose server program…".
        std::optional<QRect> choose;
        QImage shot;
        const bool found = QTest::qWaitFor(
            [&] {
                shot = screenshot();
                const HomeScreen seen = lookAtHome();
                if (!seen.password)
                    return false;
                const Accents a = accentsOn(shot);
                for (const Patch &p : patches(shot, a.primary, 150))
                    if (p.rect.top() > seen.password->bottom() + 10 && (!choose || p.rect.top() > choose->top()))
                        choose = p.rect;
                return choose.has_value();
            },
            30000);
        if (!found)
            shot.save(QStringLiteral(SKEIN_TEST_BIN_DIR "/screenshots/missing-server-home.png"));
        QVERIFY2(found, "no \"Choose server program…\" button below the Home buttons; see missing-server-home.png");
        click(choose->center());
        // The system's open dialog: the path typed into its name field.
        QTest::qWait(1500);
        type(QStringLiteral(SKEIN_BIN_DIR "/skein"));
        key(QStringLiteral("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(status()["server"].value("state", ""), std::string("running"), 30000);
        QCOMPARE(app->servers().size(), 1);

        // The next start runs the chosen program by itself.
        QCOMPARE(app->command({QStringLiteral("--quit")}).code, 0);
        QVERIFY(app->process().waitForFinished(30000));
        app = std::make_unique<Launch>(bin.path(), home.path());
        QVERIFY(app->start());
        QVERIFY(app->waitFor("the chosen server running after a new start",
                             [&app] { return app->serverState() == "running"; }));
    }

    // A server program whose `version` fails: the tabs come, with what it said.
    void brokenServerSaysWhy()
    {
        QTemporaryDir home;
        QTemporaryDir bin;
        QVERIFY(QFile::copy(QStringLiteral(SKEIN_BIN_DIR "/skein-desktop"), bin.path() + "/skein-desktop"));
        QFile::setPermissions(bin.path() + "/skein-desktop", QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
        QFile script(bin.path() + "/skein");
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho 'exec format error: not for this machine' >&2\nexit 126\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
        Launch app(bin.path(), home.path());
        app.seed({{QStringLiteral("language"), QStringLiteral("en")}});
        QVERIFY(app.start());
        QVERIFY(app.waitForWindow());
        nlohmann::json server;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const nlohmann::json said =
                    nlohmann::json::parse(app.command({QStringLiteral("--status")}).out.toStdString(), nullptr, false);
                server = said.is_object() && said.contains("server") ? said["server"] : nlohmann::json::object();
                return server.is_object() && server.value("state", "") == "broken";
            },
            30000));
        QVERIFY(server["problem"].value("detail", "").find("not for this machine") != std::string::npos);
        QTRY_VERIFY_WITH_TIMEOUT(lookAtHome().password.has_value(), 30000); // the main layout
    }
};

QTEST_GUILESS_MAIN(TestAppHome)
#include "app_home.moc"
