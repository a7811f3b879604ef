#pragma once

#include "datadir.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace skein::dev {

// A refusal of an API request: the envelope's code and message.
struct ApiError {
    int code;
    std::string message;
};

// Validates a create request as the API receives it, stores the storage and returns it with its new `id`.
// Throws ApiError for a request the server refuses.
Json createStorage(DataDir &data, const Json &request);

// "work" when the storage can serve, otherwise a text saying what is wrong.
std::string storageStatus(const Json &storage);

// The stored storages with their current status.
Json storagesWithStatus(const Json &state);

// A storage that the WebDAV share serves: an enabled Local one.
struct DavMount {
    std::string mountPath; // normalised: "/" or "/a/b"
    std::filesystem::path root;
};
std::vector<DavMount> davMounts(const Json &state);

// "/" followed by the path's segments joined by "/"; nullopt for "." or ".." segments or a NUL.
std::optional<std::string> normaliseMountPath(const std::string &path);

} // namespace skein::dev
