// The stand-in server: a development and test tool that keeps the command-line, file and HTTP
// contract of the Skein server so the desktop program and its tests run without the real one.
#include "app.h"
#include "config.h"
#include "datadir.h"
#include "log.h"
#include "server.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace skein::dev;

namespace {

// Reads the command line by hand, then either runs the server until it is told to stop or carries
// out one short command on the data directory. main first takes the words of the command, then the
// options after them, and builds a DataDir only once both are accepted. The exit status tells the
// outcomes apart: 2 for a command line that is refused, 1 for a failure while working, 0 for
// success.
const char usageText[] = "usage:\n"
                         "  skein server --data=DIR [--log-std]\n"
                         "  skein version --data=DIR\n"
                         "  skein admin set PASSWORD --data=DIR\n"
                         "  skein admin random --data=DIR\n"
                         "  skein admin token --data=DIR\n"
                         "  skein cancel2fa --data=DIR\n";

int usage(const std::string &problem)
{
    std::cerr << "skein: " << problem << "\n" << usageText;
    return 2;
}

// Formats the line without a Logger, because main's catch blocks run where none is in scope.
int fail(const std::string &message)
{
    std::cerr << formatLogLine(Level::Error, message, true) << std::endl;
    return 1;
}

void printCredentials(Logger &log, const std::string &password)
{
    log.info("admin user has been updated:");
    log.info("username: admin");
    log.info("password: " + password);
}

// Tests of how the desktop program stops the server set this to a pause in milliseconds: the data
// file is then written in parts with that pause between them (see DataDir::setSlowWrites).
constexpr const char *slowWriteVariable = "SKEIN_STANDIN_SLOW_WRITE_MS";

// Gives 0 when the variable is unset or empty, -1 when it is unusable, otherwise the pause. "250"
// gives 250; "250ms" stops at the "m" and gives -1, as does "0". The upper bound also keeps the
// cast to int from losing digits.
int slowWritePause()
{
    const char *value = std::getenv(slowWriteVariable);
    if (!value || !*value)
        return 0;
    char *end = nullptr;
    const long pause = std::strtol(value, &end, 10);
    return (*end == '\0' && pause > 0 && pause <= 60000) ? static_cast<int>(pause) : -1;
}

int runServerCommand(DataDir &data, bool logStd)
{
    // A request to end that comes while the server starts (it may be writing its data file) waits
    // until the server listens for it, and then ends it cleanly.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    // A blocked signal stays pending, so the sigwait in runServer still receives one sent during
    // start-up.
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    Logger log(logStd ? Logger::Console::Split : Logger::Console::None);
    std::error_code ec;
    fs::create_directories(data.dir() / "log", ec);
    if (!log.openFile(data.dir() / "log" / "log.log"))
        log.warn("cannot open the log file " + (data.dir() / "log" / "log.log").string());
    try {
        log.info("Skein stand-in server " + versionNumber() + ", data directory " + data.dir().string());
        const int port = loadHttpPort(data);
        // Comes before setSlowWrites, so a state write made here is still an ordinary one.
        const std::string token = data.ensureToken();
        const int pauseMs = slowWritePause();
        if (pauseMs < 0)
            log.warn(std::string("ignoring ") + slowWriteVariable + ": not a number of milliseconds from 1 to 60000");
        if (pauseMs > 0) {
            log.warn("the data file is written slowly and in place (" + std::string(slowWriteVariable) + "=" +
                     std::to_string(pauseMs) + "): a test setting");
            // The callback refers to the local log while data belongs to the caller, so the state
            // must not be written through data after this function returns.
            data.setSlowWrites(pauseMs, [&log](const std::string &text) { log.info(text); });
        }
        App app(data, log, token);
        fs::remove_all(app.uploadDir(), ec); // leftovers of uploads cut short by a kill
        // Overwrites the result of remove_all: leftovers that cannot be deleted do not stop the
        // start, a missing upload directory does.
        fs::create_directories(app.uploadDir(), ec);
        if (ec)
            throw Failure("cannot create " + app.uploadDir().string() + ": " + ec.message());
        runServer(app, log, port);
        return 0;
    } catch (const Failure &e) {
        log.error(e.what());
        // Without --log-std the logger has no console, so the reason would otherwise reach only
        // the log file.
        if (!logStd)
            std::cerr << formatLogLine(Level::Error, e.what(), true) << std::endl;
        return 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage("a command is required");

    // Its size is also the index of the first option: "admin set pw --data=/d" fills three entries
    // and the option loop starts at 3. "admin set --data=/d" takes the option as the password and
    // then fails for want of --data.
    std::vector<std::string> command;
    const std::string &first = args[0];
    if (first == "server" || first == "version" || first == "cancel2fa") {
        command = {first};
    } else if (first == "admin") {
        if (args.size() < 2)
            return usage("admin needs one of: set PASSWORD, random, token");
        if (args[1] == "random" || args[1] == "token")
            command = {first, args[1]};
        else if (args[1] == "set" && args.size() >= 3)
            command = {first, args[1], args[2]};
        else
            return usage("admin needs one of: set PASSWORD, random, token");
    } else {
        return usage("unknown command: " + first);
    }

    std::optional<std::string> dataDir;
    bool logStd = false;
    for (std::size_t i = command.size(); i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Once dataDir is set, a second --data falls through to the refusal below.
        if (arg.rfind("--data=", 0) == 0 && !dataDir) {
            dataDir = arg.substr(7);
        } else if (arg == "--log-std" && first == "server" && !logStd) {
            logStd = true;
        } else {
            return usage("unexpected argument: " + arg);
        }
    }
    // "--data=" alone sets dataDir to an empty string, hence both tests.
    if (!dataDir || dataDir->empty())
        return usage("--data=DIR is required");

    try {
        DataDir data{fs::path(*dataDir)};
        if (first == "server")
            return runServerCommand(data, logStd);
        if (first == "version") {
            std::cout << versionText() << std::flush;
            return 0;
        }
        Logger log(Logger::Console::Stderr);
        if (first == "cancel2fa") {
            // Indexing creates missing keys, so this also works on a state without an admin entry;
            // returning true has it written back.
            data.updateState([](Json &state) {
                state["admin"]["otp_enabled"] = false;
                return true;
            });
            log.info("two-factor authentication of user admin is cancelled; sign in with the password alone");
            return 0;
        }
        if (command[1] == "token") {
            log.info("Admin token: " + data.ensureToken());
            return 0;
        }
        const std::string password = command[1] == "random" ? randomPassword(12) : command[2];
        if (password.empty())
            return fail("the password must not be empty");
        // Stored before printing, so credentials are shown only when the change succeeded.
        data.setPassword(password);
        printCredentials(log, password);
        return 0;
    } catch (const Failure &e) {
        // Must precede the std::exception handler, which would also catch a Failure and label it
        // unexpected.
        return fail(e.what());
    } catch (const std::exception &e) {
        return fail(std::string("unexpected failure: ") + e.what());
    }
}
