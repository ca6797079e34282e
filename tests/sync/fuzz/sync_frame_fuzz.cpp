// Randomised and mutational fuzzing of frame reading and message decoding.
// Not a CTest case: run it by hand, best in an ASan/UBSan build.
//
//   sync_frame_fuzz <seconds> [seed]
//
// Each round builds a byte stream (valid frames, mutated frames, random
// bytes, hand-assembled JSON bodies), sends it in random pieces through a
// socket pair, reads it with readFrame until that fails, and decodes every
// body. A decoded message must survive encoding and decoding unchanged.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "sync/connection.hpp"
#include "sync/sync_message.hpp"

namespace {

using namespace player;
using namespace player::sync;

// One generator for the whole run, seeded once in main from the argument or from random_device.
std::mt19937_64 rng;

// Uniform over [0, n). n == 0 returns 0, since the range (0, n - 1) would otherwise wrap to the
// full 64-bit span.
std::uint64_t pick(std::uint64_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); }
// pick(100) is 0 to 99, so chance(30) is true for 30 of the 100 values.
bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

// Message field names, plus an unknown key, an empty key, a wrong-case key and one with an escaped
// NUL.
const char* const kKeys[] = {"msgId", "type", "action", "programIndex", "masterTime", "clientTime", "payload",
                             "sessionId", "playlistVersion", "sequence", "startAt", "durationMs", "sentAt",
                             "slaveSendAt", "masterRecvAt", "masterSendAt", "offsetMs", "rttMs", "status",
                             "clientId", "extra", "", "msgid", "type\\u0000"};
// Values straddle the signed and unsigned 32- and 64-bit limits (2147483647/2147483648,
// 9223372036854775807/…808, 18446744073709551615/…616). They also include fractions, an
// overflowing exponent, surrogate escapes, raw high bytes, and forms JSON forbids: a leading zero,
// a plus sign, a bare dot and an unterminated string.
const char* const kValues[] = {"0", "-0", "1", "-1", "2147483647", "2147483648", "-2147483648", "-2147483649",
                               "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                               "-9223372036854775809", "18446744073709551615", "18446744073709551616",
                               "1e3", "1.5", "2.0", "-0.0", "1E400", "null", "true", "false", "\"\"", "\"play\"",
                               "\"time_ready\"", "\"\\u00e9\\ud83d\\ude00\"", "\"\\ud800\"", "[]", "{}",
                               "[1,[2,[3]]]", "{\"a\":{\"b\":null}}", "\"\xe5\xb1\x8f\"", "\"\xff\"",
                               "00", "+1", ".5", "\"unterminated"};

// Builds an object text with 0 to 11 members. 5% of separators are a space instead of a comma, and
// 10% of bodies lack the closing brace.
std::string randomBody() {
    std::string s = "{";
    const std::uint64_t n = pick(12);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i) s += chance(95) ? "," : " ";
        s += "\"";
        s += kKeys[pick(std::size(kKeys))];
        s += "\":";
        if (chance(5)) s += " ";
        if (chance(3)) {
            // 3% of values are 1 to 3000 nested empty arrays, to push the decoder's nesting depth.
            const std::uint64_t depth = 1 + pick(3000);
            s += std::string(depth, '[') + std::string(depth, ']');
        } else {
            s += kValues[pick(std::size(kValues))];
        }
    }
    if (chance(90)) s += "}";
    return s;
}

SyncMessage randomMessage() {
    // A fixed manual clock, so newSyncMessage's timestamps do not depend on the wall clock.
    static const ManualClock clock(1700000000000);
    static const char* const types[] = {"heartbeat", "heartbeat_ack", "time_sync_req", "time_sync_resp",
                                        "status", "play_schedule", "ack", "sync"};
    SyncMessage m = newSyncMessage(types[pick(std::size(types))], clock);
    // Full-range 64-bit values, covering negatives and both extremes.
    auto i64 = [] { return static_cast<std::int64_t>(rng()); };
    if (chance(50)) m.action = "play";
    if (chance(50)) m.programIndex = static_cast<std::int32_t>(rng());
    if (chance(50)) m.sequence = static_cast<std::int32_t>(rng());
    if (chance(30)) m.clientTime = i64();
    if (chance(30)) m.startAt = i64();
    if (chance(30)) m.durationMs = i64();
    if (chance(30)) m.slaveSendAt = i64();
    if (chance(30)) m.masterRecvAt = i64();
    if (chance(30)) m.offsetMs = i64();
    if (chance(30)) m.rttMs = rng();
    if (chance(30)) m.status = chance(50) ? "resource_ready" : "屏幕\t\"";
    // About 3 messages in 1000 get a payload of up to 69999 bytes, producing much larger frames.
    if (pick(1000) < 3) m.payload = std::string(pick(70000), 'p');
    return m;
}

// A 4-byte big-endian length, for example 300 becomes bytes 00 00 01 2C.
std::string header(std::uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
}

// Applies 1 to 8 edits: flip a bit, replace a byte, erase 1 to 8 bytes, insert a byte, insert a
// kValues entry, or copy up to 15 bytes from elsewhere. It stops early if the string empties.
void mutate(std::string& s) {
    const std::uint64_t rounds = 1 + pick(8);
    for (std::uint64_t r = 0; r < rounds && !s.empty(); ++r) {
        const std::size_t at = pick(s.size());
        switch (pick(6)) {
            case 0: s[at] = static_cast<char>(s[at] ^ (1 << pick(8))); break;
            case 1: s[at] = static_cast<char>(rng()); break;
            case 2: s.erase(at, 1 + pick(8)); break;
            case 3: s.insert(at, 1, static_cast<char>(rng())); break;
            case 4: s.insert(at, kValues[pick(std::size(kValues))]); break;
            default: s.insert(at, s.substr(pick(s.size()), pick(16))); break;
        }
    }
}

// One stream of frames for readFrame.
std::string randomStream() {
    std::string out;
    const std::uint64_t frames = 1 + pick(6);
    for (std::uint64_t i = 0; i < frames; ++i) {
        switch (pick(6)) {
            case 0:
            // If encoding fails, a zero-length header goes in instead. Since readAll requires
            // every returned body to be non-empty, readFrame must refuse it.
            case 5: out += encodeFrame(randomMessage()).valueOr(header(0)); break;
            case 1: {
                // Mostly a mutated body under a header that matches it.
                std::string body = encodeBody(randomMessage());
                mutate(body);
                std::string f = header(static_cast<std::uint32_t>(body.size())) + body;
                if (chance(20)) mutate(f);
                out += f;
                break;
            }
            case 2: {
                std::string body = randomBody();
                out += header(static_cast<std::uint32_t>(body.size())) + body;
                break;
            }
            case 3: {
                std::string body = randomBody();
                if (chance(50)) mutate(body);
                const auto n = static_cast<std::uint32_t>(body.size());
                // Half the time the length is random, so it may claim far more than follows or end
                // the body early.
                out += header(chance(50) ? n : static_cast<std::uint32_t>(rng())) + body;
                break;
            }
            default: {
                // 0 to 63 random bytes, with no frame structure at all.
                std::string junk(pick(64), '\0');
                for (char& c : junk) c = static_cast<char>(rng());
                out += junk;
                break;
            }
        }
    }
    // 20% of streams are cut at a random point, often mid-header or mid-body.
    if (chance(20) && !out.empty()) out.resize(pick(out.size()));
    return out;
}

struct Stats {
    std::uint64_t rounds = 0, frames = 0, decoded = 0, bytes = 0;
};

// Prints the failed property and up to 300 bytes of the body, then aborts, so a sanitizer or
// debugger stops at the failure.
void check(bool ok, const char* what, const std::string& body) {
    if (ok) return;
    std::fprintf(stderr, "FAILED: %s\nbody (%zu bytes): %.300s\n", what, body.size(), body.c_str());
    std::abort();
}

// Bodies that fail to decode are acceptable. Each success must re-encode and decode back to an
// equal message, and substr(4) skips the length header.
void decodeAndCheck(const std::string& body, Stats& stats) {
    Result<SyncMessage> m = decodeMessage(body);
    if (!m) return;
    ++stats.decoded;
    Result<std::string> again = encodeFrame(*m);
    check(again.ok(), "a decoded message encodes", body);
    Result<SyncMessage> back = decodeMessage(std::string_view(*again).substr(4));
    check(back.ok(), "an encoded message decodes", body);
    check(*back == *m, "decode(encode(m)) == m", body);
}

// Writes 1 to 8 bytes 30% of the time and up to 65536 otherwise, so headers and bodies arrive
// split across reads. It stops on a write error, then shuts down sending so the reader sees end of
// stream.
asio::awaitable<void> writeInPieces(asio::local::stream_protocol::socket& s, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, chance(30) ? 1 + pick(8) : 1 + pick(65536));
        std::error_code ec;
        co_await asio::async_write(s, asio::buffer(bytes.data() + at, n), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        at += n;
    }
    std::error_code ec;
    s.shutdown(asio::socket_base::shutdown_send, ec);
}

// Reads until readFrame fails on end of stream, a cut frame or a bad header. Each body returned
// must be 1 to kMaxFrameBody bytes.
asio::awaitable<void> readAll(asio::local::stream_protocol::socket& s, Stats& stats) {
    for (;;) {
        Result<std::string> body = co_await readFrame(s);
        if (!body) co_return;
        ++stats.frames;
        check(!body->empty() && body->size() <= kMaxFrameBody, "frame bounds", *body);
        decodeAndCheck(*body, stats);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <seconds> [seed]\n", argv[0]);
        return 2;
    }
    // atof gives 0 for text it cannot read, so the loop does not run and the summary reports no
    // rounds.
    const double seconds = std::atof(argv[1]);
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
    rng.seed(seed);
    Stats stats;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    asio::io_context io;
    while (std::chrono::steady_clock::now() < end) {
        // 200 bodies go straight to the decoder for each stream sent through a socket.
        for (int i = 0; i < 200; ++i) {
            // Bodies straight to the decoder, mutated or not.
            std::string body = chance(50) ? randomBody() : encodeBody(randomMessage());
            if (chance(60)) mutate(body);
            decodeAndCheck(body, stats);
        }
        const std::string stream = randomStream();
        asio::local::stream_protocol::socket a(io), b(io);
        // A connected local socket pair: a writes and b reads, with no network.
        asio::local::connect_pair(a, b);
        asio::co_spawn(io, writeInPieces(a, stream), asio::detached);
        asio::co_spawn(io, readAll(b, stats), asio::detached);
        // run() stopped when the previous round ran out of work; without restart, the next run
        // would return at once.
        io.restart();
        // run returns once both coroutines finish, which must happen before the sockets and stream
        // leave scope, since the coroutines refer to them.
        io.run();
        ++stats.rounds;
        stats.bytes += stream.size();
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The seed is printed so a clean run can be repeated with the same input sequence.
    std::printf("seed %llu: %.0f s, %llu streams (%llu bytes), %llu frames read, %llu messages decoded; no failure\n",
                static_cast<unsigned long long>(seed), took, static_cast<unsigned long long>(stats.rounds),
                static_cast<unsigned long long>(stats.bytes), static_cast<unsigned long long>(stats.frames),
                static_cast<unsigned long long>(stats.decoded));
    return 0;
}
