#include "server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace skein::dev {

namespace {

// Each connection has its own thread, so this bounds the threads as well.
constexpr int maxConnections = 512;
constexpr int idleSeconds = 300;

// Open connections, so a stop can wake their blocked reads and wait for them to finish.
class Connections {
public:
    // An id for the new connection, or 0 when it must be refused.
    std::uint64_t add(int fd)
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_fds.size() >= maxConnections)
            return 0;
        m_fds.emplace(++m_lastId, fd);
        return m_lastId;
    }
    void remove(std::uint64_t id)
    {
        std::lock_guard lock(m_mutex);
        m_fds.erase(id);
        m_changed.notify_all();
    }
    /*! True when every connection thread was done with its socket in time. */
    bool stopAll()
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        for (const auto &[id, fd] : m_fds)
            ::shutdown(fd, SHUT_RDWR);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_fds.empty(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint64_t, int> m_fds;
    std::uint64_t m_lastId = 0;
    bool m_stopping = false;
};

// Copies everything out of the parser, so the result stays usable after the parser is moved from.
// Names are lowered because HttpRequest::header looks them up that way; when a header is repeated,
// the last value stays.
template <class Fields> HttpRequest requestHead(const http::request_header<Fields> &head)
{
    HttpRequest request;
    request.method = std::string(head.method_string());
    request.target = std::string(head.target());
    for (const auto &field : head) {
        std::string name(field.name_string());
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        request.headers[name] = std::string(field.value());
    }
    return request;
}

template <class Body> void copyHeaders(const HttpResponse &from, http::response<Body> &to)
{
    for (const auto &[name, value] : from.headers)
        to.set(name, value);
    // Set last, so it replaces a Server header that the response may carry.
    to.set(http::field::server, "skein-devserver");
}

// Returns false when the answer did not go out whole; the caller must then drop the connection, as
// the client can no longer tell where the next response starts.
bool writeResponse(tcp::socket &socket, const HttpResponse &response, bool head, bool keepAlive)
{
    beast::error_code ec;
    // In-memory bodies go out in one write. HEAD answers and files take the path below, which
    // sends the header by itself. The 11 is Beast's notation for HTTP/1.1.
    if (response.filePath.empty() && !head) {
        http::response<http::string_body> message{static_cast<http::status>(response.status), 11};
        copyHeaders(response, message);
        message.keep_alive(keepAlive);
        message.body() = response.body;
        message.prepare_payload();
        http::write(socket, message, ec);
        return !ec;
    }
    http::response<http::empty_body> message{static_cast<http::status>(response.status), 11};
    copyHeaders(response, message);
    message.keep_alive(keepAlive);
    // A HEAD answer announces the length the body would have had, though none follows.
    const std::uint64_t length = response.filePath.empty() ? response.body.size() : response.fileLength;
    message.content_length(length);
    http::response_serializer<http::empty_body> serializer{message};
    http::write_header(socket, serializer, ec);
    if (ec || head || response.headOnly || length == 0)
        return !ec;

    // The header with its length is already sent, so a failure from here on can no longer become
    // an error status, only a closed connection.
    int fd = ::open(response.filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> buffer(256 * 1024);
    std::uint64_t left = length;
    off_t offset = static_cast<off_t>(response.fileOffset);
    bool ok = true;
    while (left > 0 && ok) {
        // Reads at an explicit offset, never past the range. With offset 100 and length 300000,
        // full reads take 262144 bytes at 100 and then 37856 at 262244.
        ssize_t got = ::pread(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), left), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = false; // the file shrank: the promised length cannot be kept, so the connection ends
            break;
        }
        net::write(socket, net::buffer(buffer.data(), static_cast<std::size_t>(got)), ec);
        ok = !ec;
        offset += got;
        left -= static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return ok;
}

// Used both when Content-Length already announces too much and when a body grows past the limit
// while being read.
HttpResponse tooLarge(const std::string &target)
{
    return App::refusal(target, 413, "request body too large (limit " + std::to_string(App::maxBodyBytes) + " bytes)");
}

// Tells a connection that is gone from a request that is wrong: for these codes the callers send
// no answer, for others they reply with status 400.
bool isDisconnect(const beast::error_code &ec)
{
    return ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
           ec == net::error::operation_aborted || ec == net::error::try_again || ec == net::error::timed_out ||
           ec == net::error::would_block || ec == net::error::bad_descriptor || ec == net::error::shut_down;
}

void serveConnection(App &app, Logger &log, tcp::socket &socket)
{
    timeval timeout{idleSeconds, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    beast::flat_buffer buffer;
    for (;;) {
        beast::error_code ec;
        http::request_parser<http::string_body> parser;
        parser.header_limit(64 * 1024);
        // Uploads are unbounded; the limit for other requests is set once the header tells which is which.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // A stop and continue of this process (SIGSTOP, SIGCONT) interrupts a read with a receive
        // time-out; it goes on where it was, as the parser keeps what it read.
        do {
            http::read_header(socket, buffer, parser, ec);
        } while (ec == net::error::interrupted);
        if (ec) {
            if (!isDisconnect(ec))
                writeResponse(socket, App::refusal("/", 400, "bad request: " + ec.message()), false, false);
            break;
        }
        HttpRequest request = requestHead(parser.get());
        const bool head = request.method == "HEAD";
        bool keepAlive = parser.get().keep_alive();
        HttpResponse response;
        if (!App::streamsBody(request)) {
            if (parser.content_length().value_or(0) > App::maxBodyBytes) {
                writeResponse(socket, tooLarge(request.target), head, false);
                break;
            }
            parser.body_limit(App::maxBodyBytes); // still checked while a chunked body arrives
        }
        const bool refusedUpload = App::streamsBody(request) && !app.davAuthorized(request);
        if (!refusedUpload && request.header("expect") == "100-continue" && !parser.is_done()) {
            http::response<http::empty_body> proceed{http::status::continue_, 11};
            http::write(socket, proceed, ec);
        }
        if (refusedUpload) {
            // Refused before reading the body, so the connection cannot be reused.
            response = app.handle(request);
            keepAlive = false;
        } else if (App::streamsBody(request)) {
            http::request_parser<http::file_body> fileParser{std::move(parser)};
            fileParser.body_limit(std::numeric_limits<std::uint64_t>::max());
            const auto file = app.uploadDir() / ("upload-" + randomHex(12));
            fileParser.get().body().open(file.c_str(), beast::file_mode::write, ec);
            if (!ec) {
                do {
                    http::read(socket, buffer, fileParser, ec);
                } while (ec == net::error::interrupted);
            }
            beast::error_code closed;
            fileParser.get().body().file().close(closed);
            if (!ec)
                ec = closed;
            if (ec) {
                // A cut-short or unwritable upload never replaces anything.
                log.warn("upload to " + pathOf(request.target) + " dropped: " + ec.message());
                std::error_code ignored;
                std::filesystem::remove(file, ignored);
                if (!isDisconnect(ec))
                    writeResponse(socket, App::refusal(request.target, 400, "upload failed: " + ec.message()), head,
                                  false);
                break;
            }
            request.bodyFile = file.string();
            request.hasBody = true;
            response = app.handle(request);
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        } else {
            do {
                http::read(socket, buffer, parser, ec);
            } while (ec == net::error::interrupted);
            if (ec == http::error::body_limit) {
                response = tooLarge(request.target);
                keepAlive = false;
            } else if (ec) {
                if (!isDisconnect(ec))
                    writeResponse(socket, App::refusal(request.target, 400, "bad request: " + ec.message()), head,
                                  false);
                break;
            } else {
                request.body = std::move(parser.get().body());
                request.hasBody = !request.body.empty();
                response = app.handle(request);
            }
        }
        if (response.status >= 400)
            log.warn(request.method + " " + pathOf(request.target) + " " + std::to_string(response.status));
        if (!writeResponse(socket, response, head, keepAlive) || !keepAlive)
            break;
    }
    // Closing with unread input would reset the connection and could destroy the answer in flight (a refused
    // oversized body): end our side, then drain what the client still sends, within bounds.
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    timeval drainTimeout{2, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &drainTimeout, sizeof drainTimeout);
    std::vector<char> sink(64 * 1024);
    for (std::size_t drained = 0; drained < 64 * 1024 * 1024;) {
        const std::size_t got = socket.read_some(net::buffer(sink), ignored);
        if (ignored || got == 0)
            break;
        drained += got;
    }
}

} // namespace

void runServer(App &app, Logger &log, int port)
{
    // Signals are taken by one thread with sigwait; every other thread inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Destroyed once every connection thread is done with its socket; left behind only when one is
    // still finishing after the wait (the process ends right after).
    auto context = std::make_unique<net::io_context>(1);
    tcp::acceptor acceptor{*context};
    const tcp::endpoint endpoint{net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)};
    beast::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw Failure("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());

    std::atomic<bool> stopping{false};
    const int listenFd = acceptor.native_handle();
    std::thread signalThread([&] {
        int received = 0;
        sigwait(&signals, &received);
        log.info(std::string("received ") + (received == SIGTERM ? "SIGTERM" : "SIGINT") + ", shutting down");
        stopping = true;
        ::shutdown(listenFd, SHUT_RDWR);
    });

    log.info("start HTTP server @ http://127.0.0.1:" + std::to_string(port));
    Connections connections;
    while (!stopping) {
        tcp::socket socket{*context};
        acceptor.accept(socket, ec);
        if (ec) {
            if (stopping)
                break;
            log.warn("accept failed: " + ec.message());
            continue;
        }
        const std::uint64_t id = connections.add(socket.native_handle());
        if (id == 0)
            continue; // too many open connections: this one closes at once
        // The socket goes before the thread says it is done: nothing of the context is used after.
        std::thread([&app, &log, &connections, id, s = std::make_unique<tcp::socket>(std::move(socket))]() mutable {
            serveConnection(app, log, *s);
            beast::error_code ignored;
            s->close(ignored);
            s.reset();
            connections.remove(id);
        }).detach();
    }
    signalThread.join();
    if (!connections.stopAll())
        (void)context.release(); // a connection thread still holds a socket of it
    log.info("server stopped");
}

} // namespace skein::dev
