/*
 * Implements the scripted loopback HTTP server, a listener that never accepts, a closed-port URL
 * helper and a form-body decoder for the API tests. TestHttpServer listens on a kernel-chosen
 * loopback port, and an acceptor thread polls that socket together with a stop pipe, starting one
 * thread per accepted connection. Each connection thread reads a request head and its
 * Content-Length body, records the request under lock_, then asks the handler for a Script and
 * plays its steps. The connection is reused for the next request only if no step ended it. The
 * destructor writes to the stop pipe, which wakes every poll, and joins the acceptor before the
 * connection threads, since only the acceptor adds to connections_.
 */
#include "test_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace player::api::testing {

namespace {

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back into `port`; on
// a bind or listen failure the socket is closed before throwing.
int listenOnLoopback(std::uint16_t& port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // Casts to unsigned char first because std::tolower is undefined for negative char values.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Loops because send may write only part of the bytes; MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the test process. Returns false on an error or
// a zero-byte send.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns '+' into a space and decodes "%xx" only when two hex digits follow; otherwise the '%' is
// kept as it is. Example: "a%2Bb+c" gives "a+b c", and "%4" stays "%4".
std::string formDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// Searches linearly, so duplicate headers resolve to the first one; a header with an empty value
// looks the same as a missing header.
std::string RecordedRequest::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [n, v] : headers)
        if (lower(n) == wanted) return v;
    return "";
}

// Close has no maker function of its own; only respond adds a Close step.
Step send(std::string bytes) { return {Step::Kind::Send, std::move(bytes), 0}; }
Step delay(int ms) { return {Step::Kind::Delay, {}, ms}; }
Step reset() { return {Step::Kind::Reset, {}, 0}; }
Step hang() { return {Step::Kind::Hang, {}, 0}; }

// Sends Connection: close and ends with a Close step, so serve stops after this answer. Example:
// respond(404, "Not Found", "") sends "HTTP/1.1 404 Not Found", Content-Length: 0, Connection:
// close, a blank line, then closes.
Script respond(int status, std::string_view reason, std::string_view body, const std::vector<std::string>& extraHeaders) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    for (const auto& h : extraHeaders) head += h + "\r\n";
    head += "\r\n";
    return {send(head + std::string(body)), {Step::Kind::Close, {}, 0}};
}

Script respondJson(std::string_view json) {
    return respond(200, "OK", json, {"Content-Type: application/json"});
}

// The acceptor thread starts last, so it sees both the listening socket and the stop pipe already
// open.
TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = listenOnLoopback(port_, 64);
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
    // stopping_ is set before the write, and the pipe is never read, so it stays readable and
    // wakes every poll, including those started later.
    stopping_ = true;
    char byte = 1;
    (void)!::write(stopPipe_[1], &byte, 1);
    // The acceptor is joined before the swap, so no connection thread can be added after
    // connections_ has been taken.
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard guard(lock_);
        connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string TestHttpServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns a copy taken under the lock, so a test can read the list while connection threads still
// append to it.
std::vector<RecordedRequest> TestHttpServer::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

// Polls only the stop pipe: a timeout (0) means the wait ended normally and gives true, while a
// readable pipe or a poll error gives false. With a negative ms it waits until the server stops.
bool TestHttpServer::waitUnlessStopping(int ms) const {
    pollfd p{stopPipe_[0], POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
}

void TestHttpServer::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is retried; a readable stop pipe
        // ends the loop even if a connection is waiting.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard guard(lock_);
        // The thread takes fd by value and owns it from here; it is started under lock_ because
        // the destructor swaps connections_ under the same lock.
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void TestHttpServer::serve(int fd) {
    // The buffer persists across requests, so bytes received after one body start the next request
    // on the same connection.
    std::string buffer;
    bool keepOpen = true;
    while (keepOpen && !stopping_) {
        // Read one request: head, then a Content-Length body.
        std::size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            // While waiting for the head, a stop signal or a poll error closes the connection at
            // once.
            if (::poll(fds, 2, -1) < 0 || fds[1].revents) {
                ::close(fd);
                return;
            }
            char chunk[4096];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        RecordedRequest request;
        std::string_view head(buffer.data(), headEnd);
        std::size_t lineEnd = head.find("\r\n");
        std::string_view requestLine = head.substr(0, lineEnd);
        // Splits the request line at its first two spaces: "GET /error HTTP/1.1" gives method
        // "GET" and target "/error".
        std::size_t sp1 = requestLine.find(' ');
        std::size_t sp2 = requestLine.find(' ', sp1 + 1);
        request.method = std::string(requestLine.substr(0, sp1));
        request.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
        // Header lines start after the first CRLF; if there is none, the head is just the request
        // line and no headers are read.
        std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            std::size_t end = head.find("\r\n", pos);
            if (end == std::string_view::npos) end = head.size();
            std::string_view line = head.substr(pos, end - pos);
            std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            }
            pos = end + 2;
        }
        std::size_t length = 0;
        // With no Content-Length the body is empty.
        if (std::string cl = request.header("Content-Length"); !cl.empty()) length = std::stoul(cl);
        // Drops the head together with its four-byte blank line, leaving only body bytes and
        // anything that follows.
        buffer.erase(0, headEnd + 4);
        while (buffer.size() < length) {
            char chunk[4096];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        {
            std::lock_guard guard(lock_);
            // The request is recorded before its script runs, so requests() lists it even if the
            // script then hangs or resets.
            requests_.push_back(request);
        }

        const Script script = handler_(request);
        for (const Step& step : script) {
            switch (step.kind) {
                case Step::Kind::Send:
                    if (!sendAll(fd, step.bytes)) keepOpen = false;
                    break;
                case Step::Kind::Delay:
                    if (!waitUnlessStopping(step.ms)) keepOpen = false;
                    break;
                case Step::Kind::Reset: {
                    // Linger on with a zero timeout makes the close at the end of serve send an
                    // RST instead of a normal FIN.
                    linger hard{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    keepOpen = false;
                    break;
                }
                case Step::Kind::Hang:
                    // Blocks until the destructor writes to the stop pipe.
                    waitUnlessStopping(-1);
                    keepOpen = false;
                    break;
                case Step::Kind::Close:
                    keepOpen = false;
                    break;
            }
            // Once any step ends the connection, the rest of the script is skipped.
            if (!keepOpen) break;
        }
    }
    ::close(fd);
}

// Listens but never calls accept; the backlog of 16 lets the kernel complete that many handshakes
// that then get no answer.
SilentListener::SilentListener() { fd_ = listenOnLoopback(port_, 16); }
SilentListener::~SilentListener() { ::close(fd_); }
std::string SilentListener::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Takes a port that was just free and closes its socket again, so nothing listens there when the
// URL is returned.
std::string closedPortUrl() {
    std::uint16_t port = 0;
    int fd = listenOnLoopback(port, 1);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port);
}

// An empty body gives no pairs; a piece without '=' gets an empty value, and a trailing '&' adds
// an empty pair. Example: "a=1&b" gives (a, 1) and (b, "").
std::vector<std::pair<std::string, std::string>> parseForm(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> out;
    if (body.empty()) return out;
    std::size_t pos = 0;
    while (pos <= body.size()) {
        std::size_t amp = body.find('&', pos);
        if (amp == std::string_view::npos) amp = body.size();
        std::string_view pair = body.substr(pos, amp - pos);
        std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos)
            out.emplace_back(formDecode(pair), "");
        else
            out.emplace_back(formDecode(pair.substr(0, eq)), formDecode(pair.substr(eq + 1)));
        pos = amp + 1;
    }
    return out;
}

}  // namespace player::api::testing
