#pragma once

#include "datadir.h"
#include "http.h"
#include "log.h"

#include <filesystem>

namespace skein::dev {

std::string versionText();
std::string versionNumber();

// Routes one request: the web page at "/", the WebDAV share under /dav, the API under /api.
class App {
public:
    static constexpr std::size_t maxBodyBytes = 1 << 20;

    App(DataDir &data, Logger &log, std::string token);

    HttpResponse handle(const HttpRequest &request);

    // A WebDAV upload: its body is streamed to a file under uploadDir() instead of memory.
    static bool streamsBody(const HttpRequest &head);
    bool davAuthorized(const HttpRequest &request) const;
    std::filesystem::path uploadDir() const { return m_data.dir() / "temp"; }

    // An answer for a request that could not be read: an envelope for /api, plain text elsewhere.
    static HttpResponse refusal(const std::string &target, int status, const std::string &message);

private:
    HttpResponse api(const HttpRequest &request, const std::string &path);
    HttpResponse homePage();

    DataDir &m_data;
    Logger &m_log;
    std::string m_token;
};

std::string pathOf(const std::string &target);
HttpResponse envelope(int code, const std::string &message, const Json &data = nullptr);

} // namespace skein::dev
