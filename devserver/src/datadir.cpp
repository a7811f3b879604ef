/*
 * Keeps a JSON state file inside a data directory, along with the secrets stored in it. A change
 * runs under an exclusive file lock that covers reading the file, editing the parsed object and
 * writing it back; plain reads take a shared lock on the same lock file. The token and password
 * methods go through this path, and libsodium supplies their random bytes and hashing. Failures
 * surface as thrown Failure exceptions.
 */
#include "datadir.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace skein::dev {

namespace {

std::string systemError(const std::string &what, const fs::path &path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// Holds a flock for the lifetime of the object. Every instance opens its own descriptor, so
// instances conflict even within one process: taking a second lock while holding an exclusive one
// blocks forever.
class FileLock {
public:
    FileLock(const fs::path &path, int operation)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw Failure(systemError("cannot open lock file", path));
        while (::flock(m_fd, operation) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                throw Failure(systemError("cannot lock", path));
            }
        }
    }
    ~FileLock() { ::close(m_fd); }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int m_fd = -1;
};

// sodium_init returns 1 when the library is already initialised, so repeated calls are fine and
// only a negative result is a failure.
void ensureSodium()
{
    if (sodium_init() < 0)
        throw Failure("cannot initialise the random source");
}

} // namespace

void writeFileAtomic(const fs::path &file, const std::string &content)
{
    // The temporary file sits in the target's directory because rename cannot replace a file
    // across filesystems.
    std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw Failure(systemError("cannot create a temporary file beside", file));
    const char *data = content.data();
    std::size_t left = content.size();
    bool ok = ::fchmod(fd, 0600) == 0;
    while (ok && left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        // A write that returns 0 counts as failure; otherwise the loop could spin without
        // progress.
        ok = written > 0;
        if (ok) {
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    // Data is flushed before the rename, so that a crash does not leave the final name on
    // unwritten content.
    ok = ok && ::fsync(fd) == 0;
    // The close comes first in the expression so that the descriptor is released even after an
    // earlier error.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(pattern.c_str(), file.c_str()) != 0) {
        // The message is built before unlink, which may change errno.
        std::string message = systemError("cannot write", file);
        ::unlink(pattern.c_str());
        throw Failure(message);
    }
}

DataDir::DataDir(fs::path dir) : m_dir(std::move(dir))
{
    std::error_code ec;
    fs::create_directories(m_dir, ec);
    if (ec || !fs::is_directory(m_dir))
        throw Failure("cannot use data directory " + m_dir.string() + ": " +
                      (ec ? ec.message() : std::string("not a directory")));
}

void DataDir::locked(const std::function<void()> &work) const
{
    FileLock lock(m_dir / ".lock", LOCK_EX);
    work();
}

// The caller must already hold the lock. A missing file reads as an empty object, which covers the
// first start.
Json DataDir::readStateUnlocked() const
{
    std::ifstream in(statePath());
    if (!in)
        return Json::object();
    std::stringstream text;
    text << in.rdbuf();
    // A damaged state file is never overwritten: its storages and password would be lost.
    Json state = Json::parse(text.str(), nullptr, false);
    if (state.is_discarded() || !state.is_object())
        throw Failure("state file " + statePath().string() + " is damaged (not a JSON object); fix or remove it");
    return state;
}

Json DataDir::readState() const
{
    FileLock lock(m_dir / ".lock", LOCK_SH);
    return readStateUnlocked();
}

// The callback returns whether to write; the state is returned either way. It must not call
// readState, updateState or locked, which would wait on the lock held here.
Json DataDir::updateState(const std::function<bool(Json &)> &change)
{
    FileLock lock(m_dir / ".lock", LOCK_EX);
    Json state = readStateUnlocked();
    if (change(state)) {
        if (m_slowPauseMs > 0)
            writeStateSlowly(state.dump(2) + "\n");
        else
            writeFileAtomic(statePath(), state.dump(2) + "\n");
    }
    return state;
}

void DataDir::setSlowWrites(int pauseMs, std::function<void(const std::string &)> note)
{
    m_slowPauseMs = pauseMs;
    m_slowNote = std::move(note);
}

// Rewrites the file in place, so it stays incomplete between parts; the exclusive lock held by
// updateState keeps readState out meanwhile.
void DataDir::writeStateSlowly(const std::string &content)
{
    constexpr std::size_t parts = 4;
    const fs::path file = statePath();
    const std::string name = file.filename().string();
    m_slowNote("writing " + name + " slowly: " + std::to_string(parts) + " parts, " + std::to_string(m_slowPauseMs) +
               " ms apart");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Failure(systemError("cannot write", file));
    // Rounds up so that at most four parts result: 10 bytes give a step of 3 and parts of 3, 3, 3
    // and 1.
    const std::size_t step = (content.size() + parts - 1) / parts;
    bool ok = true;
    for (std::size_t at = 0; ok && at < content.size(); at += step) {
        if (at > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_slowPauseMs));
        const std::size_t size = std::min(step, content.size() - at);
        for (std::size_t done = 0; ok && done < size;) {
            const ssize_t written = ::write(fd, content.data() + at + done, size - done);
            if (written < 0 && errno == EINTR)
                continue;
            ok = written > 0;
            if (ok)
                done += static_cast<std::size_t>(written);
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        throw Failure(systemError("cannot write", file));
    m_slowNote(name + " written");
}

// Checking and creating happen under one lock, so concurrent starts agree on a single token. An
// existing non-empty string is kept.
std::string DataDir::ensureToken()
{
    Json state = updateState([](Json &s) {
        if (s.contains("token") && s["token"].is_string() && !s["token"].get<std::string>().empty())
            return false;
        s["token"] = "skein-" + randomHex(32);
        return true;
    });
    return state["token"].get<std::string>();
}

void DataDir::setPassword(const std::string &password)
{
    ensureSodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw Failure("cannot hash the password (out of memory)");
    // The hash string carries its own salt and cost settings, so verification needs nothing else.
    // Hashing finishes before the lock is taken.
    std::string stored(hash);
    updateState([&](Json &s) {
        s["admin"]["username"] = "admin";
        s["admin"]["password_hash"] = stored;
        return true;
    });
}

bool DataDir::checkPassword(const std::string &password) const
{
    ensureSodium();
    Json state = readState();
    // With no stored hash, every password is refused.
    if (!state.contains("admin") || !state["admin"].contains("password_hash"))
        return false;
    std::string hash = state["admin"]["password_hash"].get<std::string>();
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string randomHex(std::size_t bytes)
{
    ensureSodium();
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    // One extra byte holds the terminating NUL that sodium_bin2hex writes; the resize drops it, so
    // 32 bytes yield 64 digits.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
    hex.resize(bytes * 2);
    return hex;
}

std::string randomPassword(std::size_t length)
{
    ensureSodium();
    // Leaves out l, I, O, 0 and 1, which are easily misread. The draw below uses the size minus
    // one to exclude the terminating NUL.
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string password;
    for (std::size_t i = 0; i < length; ++i)
        password += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return password;
}

// The comparison time does not depend on where equal-length values differ; a length mismatch
// returns at once.
bool secretsEqual(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace skein::dev
