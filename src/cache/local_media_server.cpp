#include "cache/local_media_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "cache/media_cache.hpp"
#include "cache/media_request.hpp"
#include "cache/unique_fd.hpp"

namespace player::cache {

namespace {

constexpr int kBacklog = 128;
constexpr const char* kAcceptThreadName = "local-media-server";
constexpr const char* kRequestThreadName = "local-media-request";

// Thread names are cut to what the system keeps (15 bytes on Linux).
void setThreadName(std::string_view name) {
    char cut[16] = {};
    name.copy(cut, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}

}  // namespace

// A request thread waiting between connections; the accept loop hands it the
// next one through `fd`.
struct IdleRequestThread {
    std::condition_variable wake;
    int fd = -1;
};

struct LocalMediaServer::Shared {
    std::shared_ptr<MediaCache> cache;
    UniqueFd listener;
    UniqueFd wake;  // an eventfd that ends the accept loop
    std::thread acceptThread;

    std::mutex mutex;
    std::condition_variable finished;  // a connection or a request thread ended
    std::set<int> connections;         // sockets being served; closed under `mutex`
    std::vector<IdleRequestThread*> idleThreads;
    std::size_t requestThreads = 0;    // alive, busy or idle
    bool stopping = false;
};

namespace {

using Shared = LocalMediaServer::Shared;

// How long a request thread waits for another connection before it ends.
// Starting a thread costs more than serving a small range, and the web view
// asks for ranges one connection after the other.
constexpr std::chrono::seconds kIdleThreadLinger{10};

// Serves `fd`, then every connection handed to it while it waits idle.
void requestThread(const std::shared_ptr<Shared>& shared, int fd) {
    setThreadName(kRequestThreadName);
    IdleRequestThread self;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        lock.unlock();
        try {
            serveMediaConnection(fd, *shared->cache);
        } catch (...) {
            // A poisoned cache lock (or no memory): the connection just closes.
        }
        lock.lock();
        shared->connections.erase(fd);
        ::close(fd);
        shared->finished.notify_all();
        if (shared->stopping) break;

        self.fd = -1;
        shared->idleThreads.push_back(&self);
        self.wake.wait_for(lock, kIdleThreadLinger, [&] { return self.fd >= 0 || shared->stopping; });
        if (self.fd < 0) {
            auto& idle = shared->idleThreads;
            idle.erase(std::find(idle.begin(), idle.end(), &self));
            break;
        }
        fd = self.fd;
    }
    --shared->requestThreads;
    shared->finished.notify_all();
}

void acceptLoop(const std::shared_ptr<Shared>& shared) {
    setThreadName(kAcceptThreadName);
    // A client that hangs up makes sendfile raise SIGPIPE in the sending
    // thread; blocked here and in the request threads (which inherit the
    // mask), it only turns into the EPIPE that ends that one transfer.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    pollfd fds[2] = {{shared->listener.get(), POLLIN, 0}, {shared->wake.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        const int fd = ::accept4(shared->listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: give the system a moment instead of spinning.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stopping) {
                ::close(fd);
                return;
            }
            shared->connections.insert(fd);
            if (!shared->idleThreads.empty()) {
                IdleRequestThread* idle = shared->idleThreads.back();
                shared->idleThreads.pop_back();
                idle->fd = fd;
                idle->wake.notify_one();
                continue;
            }
            ++shared->requestThreads;
        }
        try {
            std::thread(requestThread, shared, fd).detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(shared->mutex);
            --shared->requestThreads;
            shared->connections.erase(fd);
            ::close(fd);
        }
    }
}

}  // namespace

Result<std::unique_ptr<LocalMediaServer>> startLocalMediaServer(std::shared_ptr<MediaCache> cache) {
    auto shared = std::make_shared<Shared>();
    shared->cache = std::move(cache);

    shared->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!shared->listener) return fail(osErrorText(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(shared->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(osErrorText(errno));
    if (::listen(shared->listener.get(), kBacklog) != 0) return fail(osErrorText(errno));

    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(shared->listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return fail(osErrorText(errno));
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &bound.sin_addr, host, sizeof host);
    const std::uint16_t port = ntohs(bound.sin_port);

    shared->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared->wake) return fail(osErrorText(errno));

    try {
        shared->acceptThread = std::thread(acceptLoop, shared);
    } catch (const std::system_error& e) {
        return fail(e.what());
    }

    auto server = std::unique_ptr<LocalMediaServer>(new LocalMediaServer());
    server->shared_ = std::move(shared);
    server->port_ = port;
    server->baseUrl_ = "http://" + std::string(host) + ":" + std::to_string(port);
    return server;
}

LocalMediaServer::~LocalMediaServer() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    const std::uint64_t one = 1;
    while (::write(shared_->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (shared_->acceptThread.joinable()) shared_->acceptThread.join();
    shared_->listener.reset();

    std::unique_lock lock(shared_->mutex);
    for (int fd : shared_->connections) ::shutdown(fd, SHUT_RDWR);
    for (IdleRequestThread* idle : shared_->idleThreads) idle->wake.notify_one();
    shared_->finished.wait(lock, [this] { return shared_->requestThreads == 0; });
}

}  // namespace player::cache
