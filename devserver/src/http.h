#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace skein::dev {

// The transport-free view of one HTTP exchange, so routing and WebDAV need no Beast headers.
struct HttpRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names lower-case
    std::string body;
    std::string bodyFile; // a WebDAV upload, already streamed to this temporary file
    bool hasBody = false;

    std::string header(const std::string &lowerName) const
    {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is this byte range of a file, streamed rather than loaded.
    std::string filePath;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileLength = 0;
    bool headOnly = false;

    void set(const std::string &name, const std::string &value) { headers.emplace_back(name, value); }
};

} // namespace skein::dev
