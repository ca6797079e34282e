// A TCP relay that holds every chunk for a random delay before passing it on,
// in order, standing in for a slow network between slaves and master.
#pragma once

#include <asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace player::sync::bench {

class DelayRelay {
public:
    // Listens on 127.0.0.1 and forwards to 127.0.0.1:`targetPort`; the
    // upstream connection leaves from the client's own address, so the
    // master still tells the slaves apart. Each chunk is delayed by
    // `delay` ± `jitter` (uniform), never overtaking the one before it.
    DelayRelay(std::uint16_t targetPort, std::chrono::microseconds delay, std::chrono::microseconds jitter);
    ~DelayRelay();
    std::uint16_t port() const { return port_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace player::sync::bench
