#include "media_origin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace player::cache::testing {
namespace {

// This loops until every byte is out, because send may take only part of the buffer; an
// interrupted call is retried, and any other error returns false.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a write to a peer that has gone away fail with an error instead of
        // raising SIGPIPE, which would kill the test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendText(int fd, const std::string& s) { return sendAll(fd, s.data(), s.size()); }

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// is undefined.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A value made only of blanks trims to an empty string rather than failing.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 302: return "Found";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        // Any other configured status, such as 503, still gets a well-formed status line.
        default: return "Status";
    }
}

// "bytes=N-" or "bytes=N-M" within `size`.
std::optional<std::pair<std::size_t, std::size_t>> servedRange(const std::optional<std::string>& value,
                                                               std::size_t size) {
    // Suffix ranges such as "bytes=-5" and any start at or past the end are rejected. For a
    // 100-byte body, "bytes=10-" gives 10..99 and "bytes=10-500" is clamped to 10..99. With an
    // empty body every range is rejected, because first >= 0 always holds.
    if (!value || value->rfind("bytes=", 0) != 0) return std::nullopt;
    const std::string byteSpan = value->substr(6);
    const auto dash = byteSpan.find('-');
    if (dash == std::string::npos || dash == 0) return std::nullopt;
    const std::size_t first = std::stoull(byteSpan.substr(0, dash));
    std::size_t last = size == 0 ? 0 : size - 1;
    if (dash + 1 < byteSpan.size()) last = std::min(last, static_cast<std::size_t>(std::stoull(byteSpan.substr(dash + 1))));
    if (first >= size || last < first) return std::nullopt;
    return std::make_pair(first, last);
}

}  // namespace

MediaOrigin::MediaOrigin() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("test origin cannot listen");
    // The zeroed port asked the kernel for a free one, so the chosen port is read back here.
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Writing to this eventfd is how the destructor wakes the acceptor out of its blocking poll.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    // The thread starts last so that every descriptor it uses already exists.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

MediaOrigin::~MediaOrigin() {
    stopping_ = true;
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    acceptor_.join();
    {
        std::lock_guard lock(lock_);
        // Shutdown rather than close leaves each serving thread to close its own socket in finish,
        // while making its blocked recv or send return at once.
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    }
    // The acceptor has already been joined, so this list can no longer grow while it is being
    // joined.
    for (auto& t : connections_) t.join();
    ::close(listenFd_);
    ::close(wakeFd_);
}

std::string MediaOrigin::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

void MediaOrigin::put(const std::string& path, Resource resource) {
    std::lock_guard lock(lock_);
    resources_[path] = std::move(resource);
}

std::vector<SeenRequest> MediaOrigin::requests() const {
    std::lock_guard lock(lock_);
    return requests_;
}

std::size_t MediaOrigin::requestCount(const std::string& path) const {
    std::lock_guard lock(lock_);
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const SeenRequest& r) {
        // The query is stripped before comparing, so "/a?x=1" counts as a request for "/a"; a
        // target without '?' is compared whole.
        return r.target.substr(0, r.target.find('?')) == path;
    }));
}

void MediaOrigin::acceptLoop() {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (!stopping_) {
        // A failed poll, such as one interrupted by a signal, just goes round again.
        if (::poll(fds, 2, -1) < 0) continue;
        // The wake descriptor is checked first, so a stop request wins even when a connection is
        // pending.
        if (fds[1].revents) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The socket is registered and its thread started under the lock, so the thread's finish,
        // which needs that lock, always finds the socket in the list.
        std::lock_guard lock(lock_);
        openFds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void MediaOrigin::serve(int fd) {
    std::string head;
    char buf[4096];
    // Only the head is read, up to the blank line; a request body is never consumed. On EOF or an
    // error, parsing goes on with whatever has arrived.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    SeenRequest seen;
    {
        const auto lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        const auto sp1 = line.find(' ');
        const auto sp2 = line.find(' ', sp1 + 1);
        seen.method = line.substr(0, sp1);
        // The target lies between the first two spaces; a line without any space leaves it empty.
        if (sp1 != std::string::npos) seen.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            const auto end = head.find("\r\n", pos);
            if (end == std::string::npos || end == pos) break;
            const std::string h = head.substr(pos, end - pos);
            const auto colon = h.find(':');
            // Header names compare case-insensitively, and a repeated Range header overrides the
            // earlier one.
            if (colon != std::string::npos && lower(h.substr(0, colon)) == "range") seen.range = trim(h.substr(colon + 1));
            pos = end + 2;
        }
    }

    std::optional<Resource> resource;
    {
        std::lock_guard lock(lock_);
        // The request is recorded before the lookup, so requests for unknown paths are counted
        // too.
        requests_.push_back(seen);
        auto it = resources_.find(seen.target.substr(0, seen.target.find('?')));
        // The resource is copied so that a concurrent put cannot change it while the response is
        // being written.
        if (it != resources_.end()) resource = it->second;
    }

    auto finish = [&] {
        std::lock_guard lock(lock_);
        // The socket is removed from the list before it is closed, so the destructor never shuts
        // down a descriptor number that may already be reused.
        openFds_.erase(std::find(openFds_.begin(), openFds_.end(), fd));
        ::close(fd);
    };
    if (!resource) {
        sendText(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        finish();
        return;
    }

    const Resource& r = *resource;
    std::size_t first = 0, last = r.body.empty() ? 0 : r.body.size() - 1;
    int status = r.status;
    std::optional<std::string> contentRange;
    // An open-ended range whose start is at or past the end, such as "bytes=100-" on a 100-byte
    // body, gets 416. Setting first above last then empties the body. A closed range past the end
    // instead falls through to a plain 200.
    if (r.honourRange && status == 200 && seen.range && seen.range->rfind("bytes=", 0) == 0 &&
        seen.range->find_first_not_of("0123456789", 6) == seen.range->size() - 1 && seen.range->back() == '-' &&
        std::stoull(seen.range->substr(6)) >= r.body.size()) {
        status = 416;
        contentRange = "bytes */" + std::to_string(r.body.size());
        first = 1;
        last = 0;
    } else if (r.honourRange && status == 200) {
        if (auto range = servedRange(seen.range, r.body.size())) {
            std::tie(first, last) = *range;
            status = 206;
            contentRange = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                           std::to_string(r.body.size());
        }
    }
    const std::string_view body = r.body.empty() || last < first
                                      ? std::string_view()
                                      : std::string_view(r.body).substr(first, last - first + 1);

    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    if (r.contentType) out += "Content-Type: " + *r.contentType + "\r\n";
    if (r.chunked) out += "Transfer-Encoding: chunked\r\n";
    else out += "Content-Length: " + r.contentLength.value_or(std::to_string(body.size())) + "\r\n";
    if (contentRange) out += "Content-Range: " + *contentRange + "\r\n";
    for (const auto& h : r.extraHeaders) out += h + "\r\n";
    out += "Connection: close\r\n\r\n";
    // HEAD gets the head only, and a failed head write ends the connection.
    if (!sendText(fd, out) || seen.method == "HEAD") {
        finish();
        return;
    }

    // cutAfter caps how many body bytes go out, after which the connection simply closes.
    const std::size_t limit = std::min(body.size(), r.cutAfter.value_or(body.size()));
    std::size_t sent = 0;
    bool ok = true;
    while (ok && sent < limit && !stopping_) {
        // The delay is slept in 5 ms steps so that a stopping server is not held up by a long
        // pause.
        for (auto waited = std::chrono::milliseconds(0); waited < r.blockDelay && !stopping_;
             waited += std::chrono::milliseconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::size_t n = std::min(r.blockBytes, limit - sent);
        if (r.chunked) {
            char size[32];
            // Chunk sizes are written in hexadecimal, as chunked encoding requires.
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            ok = sendText(fd, size) && sendAll(fd, body.data() + sent, n) && sendText(fd, "\r\n");
        } else {
            ok = sendAll(fd, body.data() + sent, n);
        }
        sent += n;
    }
    // The terminating zero chunk and the trailers are sent only when the body was not deliberately
    // cut, so a cut chunked body stays visibly incomplete.
    if (ok && r.chunked && !r.cutAfter) {
        std::string ending = "0\r\n";
        for (const auto& t : r.trailers) ending += t + "\r\n";
        sendText(fd, ending + "\r\n");
    }
    finish();
}

}  // namespace player::cache::testing
