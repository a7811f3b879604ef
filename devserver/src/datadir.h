#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace skein::dev {

using Json = nlohmann::ordered_json;

// A failure with a text meant for the user.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Replaces `file` by `content` through a temporary file and a rename, so a reader never sees half a file.
void writeFileAtomic(const std::filesystem::path &file, const std::string &content);

// The --data directory. Its state (administrator token and password hash, storages) is one JSON file;
// every change is a read-modify-write under an exclusive lock on DIR, so a command run while the server
// runs never loses or corrupts anything.
class DataDir {
public:
    explicit DataDir(std::filesystem::path dir);

    const std::filesystem::path &dir() const { return m_dir; }
    std::filesystem::path statePath() const { return m_dir / "data.json"; }
    std::filesystem::path configPath() const { return m_dir / "config.json"; }

    Json readState() const;
    // Calls `change` with the current state; writes the state back when it returns true.
    Json updateState(const std::function<bool(Json &)> &change);
    // Runs `work` while holding the directory lock.
    void locked(const std::function<void()> &work) const;

    // From now on the state file is written in place, in parts with `pauseMs` between them, as a
    // database writes its pages: a kill in the middle leaves it damaged, an end on request does
    // not. For tests of how the server is stopped; `note` hears when a write begins and ends.
    void setSlowWrites(int pauseMs, std::function<void(const std::string &)> note);

    std::string ensureToken();
    void setPassword(const std::string &password);
    bool checkPassword(const std::string &password) const;

private:
    Json readStateUnlocked() const;
    void writeStateSlowly(const std::string &content);

    std::filesystem::path m_dir;
    int m_slowPauseMs = 0;
    std::function<void(const std::string &)> m_slowNote;
};

std::string randomHex(std::size_t bytes);
std::string randomPassword(std::size_t length);
// Equal lengths and contents, without an early exit that would leak how much matched.
bool secretsEqual(const std::string &a, const std::string &b);

} // namespace skein::dev
