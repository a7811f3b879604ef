/*
 * Answers each HTTP request by its path: the API, the WebDAV share, a ping and a page that lists
 * the storages. App::handle() strips the query, picks the branch and turns an escaping exception
 * into a 500 answer. The API matches route and method before it looks at the token, while the
 * share asks for a bearer token before anything else. Storages are read from the data directory
 * for each request that needs them, so a change made by another process shows at the next one; the
 * token is fixed when App is built.
 */
#include "app.h"

#include "dav.h"
#include "drivers.h"
#include "storages.h"

namespace skein::dev {

#ifndef SKEIN_DEVSERVER_VERSION
#define SKEIN_DEVSERVER_VERSION "0.0.0"
#endif

std::string versionNumber()
{
    // The three literals are joined at compile time, so the macro must expand to a string literal.
    // The default gives "v0.0.0-dev".
    return "v" SKEIN_DEVSERVER_VERSION "-dev";
}

std::string versionText()
{
    return "Skein stand-in server (a development and test tool, not the Skein server)\n"
           "Version: " +
           versionNumber() +
           "\n"
           "Built with: C++20, Boost.Beast, nlohmann_json, libsodium\n"
           "Serves: web page /, WebDAV /dav, API /api on 127.0.0.1\n";
}

namespace {

// Works one input character at a time, so the ampersands it adds are not escaped again: a<b&
// becomes a&lt;b&amp;. Both kinds of quote are covered, so the result also fits inside an
// attribute value.
std::string htmlEscape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// dump() throws when a string is not valid UTF-8; inside api() that ends as the 500 answer of
// handle().
HttpResponse jsonResponse(const Json &body)
{
    HttpResponse response;
    response.set("Content-Type", "application/json; charset=utf-8");
    response.body = body.dump();
    return response;
}

} // namespace

// "/dav/a?x=1" gives "/dav/a". Percent escapes are left as they are, so a %3F in a file name is
// not taken for the start of a query; cut before decoding, not after.
std::string pathOf(const std::string &target)
{
    std::size_t query = target.find_first_of("?#");
    return query == std::string::npos ? target : target.substr(0, query);
}

// The HTTP status stays 200: clients decide by the envelope's code, as with the real server.
HttpResponse envelope(int code, const std::string &message, const Json &data)
{
    return jsonResponse({{"code", code}, {"message", message}, {"data", data}});
}

// Keeps references to data and log, so both must outlive the App.
App::App(DataDir &data, Logger &log, std::string token) : m_data(data), m_log(log), m_token(std::move(token)) {}

// Needs just the request head. The path test must stay the same as the /dav branch of handle(), or
// an upload would be streamed for a path that the share does not serve.
bool App::streamsBody(const HttpRequest &head)
{
    const std::string path = pathOf(head.target);
    return head.method == "PUT" && (path == "/dav" || path.rfind("/dav/", 0) == 0);
}

bool App::davAuthorized(const HttpRequest &request) const
{
    const std::string value = request.header("authorization");
    const std::string scheme = "Bearer ";
    // The strict size test turns down "Bearer " with nothing behind it, before the secret is
    // compared.
    return value.size() > scheme.size() && value.compare(0, scheme.size(), scheme) == 0 &&
           secretsEqual(value.substr(scheme.size()), m_token);
}

// handle() also uses this for short plain answers such as "pong". Under /api the status travels in
// the envelope's code.
HttpResponse App::refusal(const std::string &target, int status, const std::string &message)
{
    if (pathOf(target).rfind("/api", 0) == 0)
        return envelope(status, message);
    HttpResponse response;
    response.status = status;
    response.set("Content-Type", "text/plain; charset=utf-8");
    response.body = message + "\n";
    return response;
}

// The slash in the prefix tests matters: "/davx" is not part of the share and falls through to
// 404.
HttpResponse App::handle(const HttpRequest &request)
{
    const std::string path = pathOf(request.target);
    try {
        if (path == "/api" || path.rfind("/api/", 0) == 0)
            return api(request, path);
        if (path == "/dav" || path.rfind("/dav/", 0) == 0) {
            if (!davAuthorized(request)) {
                HttpResponse response = refusal(path, 401, "401 Unauthorized");
                // A 401 answer has to name the scheme that the client should use.
                response.set("WWW-Authenticate", "Bearer realm=\"skein\"");
                return response;
            }
            return handleDav(davMounts(m_data.readState()), request, m_log);
        }
        if (path == "/ping")
            return refusal(path, 200, "pong");
        if (path == "/" || path == "/index.html") {
            if (request.method != "GET" && request.method != "HEAD")
                return refusal(path, 405, "405 Method Not Allowed");
            return homePage();
        }
        return refusal(path, 404, "404 Not Found");
    } catch (const std::exception &e) {
        m_log.error("request " + request.method + " " + path + " failed: " + e.what());
        return refusal(path, 500, std::string("internal error: ") + e.what());
    }
}

// The table tells an unknown path (404) from a known path with the wrong method (405), so a GET on
// /api/admin/storage/create gets 405. Both are answered before the token is checked.
HttpResponse App::api(const HttpRequest &request, const std::string &path)
{
    struct Route {
        const char *method;
        const char *path;
    };
    static const Route routes[] = {
        {"GET", "/api/admin/driver/list"},
        {"GET", "/api/admin/storage/list"},
        {"POST", "/api/admin/storage/create"},
    };
    const Route *route = nullptr;
    bool pathKnown = false;
    // Runs to the end instead of stopping at the first matching path, so that one path can be
    // listed with several methods.
    for (const Route &r : routes) {
        if (path == r.path) {
            pathKnown = true;
            if (request.method == r.method)
                route = &r;
        }
    }
    if (!pathKnown)
        return envelope(404, "no such API route: " + path);
    if (!route)
        return envelope(405, "method " + request.method + " is not allowed on " + path);

    // Here the whole header value is the token, without the "Bearer " that davAuthorized()
    // expects.
    const std::string token = request.header("authorization");
    if (token.empty())
        return envelope(401, "unauthorized: the Authorization header is missing");
    if (!secretsEqual(token, m_token))
        return envelope(401, "unauthorized: the token is invalid");

    if (path == "/api/admin/driver/list")
        return envelope(200, "success", driverList());
    if (path == "/api/admin/storage/list") {
        Json content = storagesWithStatus(m_data.readState());
        // Taken before content is moved into the answer, since its size means nothing afterwards.
        const auto total = content.size();
        return envelope(200, "success", {{"content", std::move(content)}, {"total", total}});
    }

    // By elimination this is the create route. A route added to the table needs its own branch
    // above, or its requests would create storages. The two extra arguments make a parse error
    // come back as a discarded value instead of an exception.
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded())
        return envelope(400, "the request body is not valid JSON");
    try {
        Json storage = createStorage(m_data, body);
        m_log.info("storage created: " + storage["mount_path"].get<std::string>() + " (" +
                   storage["driver"].get<std::string>() + ")");
        return envelope(200, "success", {{"id", storage["id"]}});
    } catch (const ApiError &e) {
        // ApiError becomes an envelope with its own code; other exceptions pass on to handle() and
        // become 500.
        return envelope(e.code, e.message);
    }
}

HttpResponse App::homePage()
{
    std::string rows;
    // A missing key gives an empty cell. Each value is escaped because it comes from stored data,
    // not from this page.
    for (const Json &storage : storagesWithStatus(m_data.readState())) {
        rows += "<tr><td>" + htmlEscape(storage.value("mount_path", "")) + "</td><td>" +
                htmlEscape(storage.value("driver", "")) + "</td><td>" + htmlEscape(storage.value("status", "")) +
                "</td><td>" + htmlEscape(storage.value("remark", "")) + "</td></tr>\n";
    }
    if (rows.empty())
        rows = "<tr><td colspan=\"4\">No storage yet</td></tr>\n";
    HttpResponse response;
    response.set("Content-Type", "text/html; charset=utf-8");
    response.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Skein</title>\n"
                    "<style>body{font-family:sans-serif;margin:2em}td,th{padding:4px 12px;text-align:left}</style>"
                    "</head><body>\n<h1>Skein</h1>\n<p>Stand-in server " +
                    htmlEscape(versionNumber()) +
                    " &mdash; a development and test tool. WebDAV share at <code>/dav</code>.</p>\n"
                    "<h2>Storages</h2>\n<table>\n<tr><th>Mount path</th><th>Driver</th><th>Status</th>"
                    "<th>Remark</th></tr>\n" +
                    rows + "</table>\n</body></html>\n";
    return response;
}

} // namespace skein::dev
