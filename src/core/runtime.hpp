// The asynchronous runtime: an Asio io_context run by a small pool of
// threads (sync tasks, timers, sockets), and a separate pool for work that
// blocks on the network or on large files (service calls, downloads).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

namespace player {

class Runtime {
public:
    explicit Runtime(std::size_t ioThreads = 2, std::size_t blockingThreads = 4);
    ~Runtime();  // stops both pools and joins their threads
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    // Runs `task` on the blocking pool.
    void runBlocking(std::function<void()> task);

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> ioThreads_;
    asio::thread_pool blocking_;
};

}  // namespace player
