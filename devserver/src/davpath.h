#pragma once

#include "storages.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace skein::dev {

// Where a path under /dav leads.
struct DavTarget {
    enum class Kind {
        Virtual, // "/dav/" or a folder above mount paths: read-only, lists the next segments
        Storage, // inside (or at the root of) an enabled Local storage
        NotFound,
        Outside, // a symlink would lead out of the storage's root
    };
    Kind kind = Kind::NotFound;
    std::vector<std::string> segments; // decoded, after /dav
    const DavMount *mount = nullptr;
    std::filesystem::path real;        // Storage: the path on disk
    bool isStorageRoot = false;        // Storage: the mount path itself
    std::vector<std::string> children; // Virtual: the names below it
};

// The decoded segments of a request path that starts with /dav; nullopt for "." or ".." segments, encoded
// separators, NUL, or broken percent-encoding. Empty segments are dropped.
std::optional<std::vector<std::string>> decodeDavPath(const std::string &path);

DavTarget resolveDav(const std::vector<DavMount> &mounts, const std::vector<std::string> &segments);

// True when `path`, with every symlink of its existing part followed, is `root` or lies below it.
bool staysInside(const std::filesystem::path &root, const std::filesystem::path &path);

// "/dav/a%20b/c" for {"a b", "c"}, with a trailing "/" for a folder.
std::string davHref(const std::vector<std::string> &segments, bool folder);

} // namespace skein::dev
