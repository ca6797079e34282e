/*
 * Starts ioThreads threads that each run the io_context, which the work guard keeps from returning
 * while idle, beside an Asio thread_pool for blocking tasks.
 */
#include "core/runtime.hpp"

#include <asio/post.hpp>

namespace player {

Runtime::Runtime(std::size_t ioThreads, std::size_t blockingThreads)
    : guard_(asio::make_work_guard(io_)), blocking_(blockingThreads) {
    for (std::size_t i = 0; i < ioThreads; ++i) ioThreads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    // Without the guard reset and stop(), run() would never return and these joins would block.
    guard_.reset();
    io_.stop();
    for (auto& t : ioThreads_) t.join();
    blocking_.stop();
    blocking_.join();
}

void Runtime::runBlocking(std::function<void()> task) { asio::post(blocking_, std::move(task)); }

}  // namespace player
