/*
 * Checks the sync wire format. encodeBody and decodeMessage turn a SyncMessage into a JSON body
 * and back, encodeFrame and frameBody add a four-byte length header and refuse bodies over
 * kMaxFrameBody, and readFrame reads one framed body from a socket. The encoding tests fix key
 * order and which fields are left out; the decoding tests list bodies that must be refused as a
 * whole and bodies that must pass. Frame reading is tested over a real loopback TCP connection
 * built by readAll, with header() writing lengths in big-endian form.
 */
#include "sync/sync_message.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <thread>

#include "sync/connection.hpp"
#include "sync/texts.hpp"
#include "sync_test_support.hpp"

namespace player::sync {
namespace {

TEST(SyncMessage, WritesKeysInOrderAndLeavesOutAbsentAndZeroFields) {
    SyncMessage m;
    m.msgId = "0a1b2c3d";
    m.type = "play_schedule";
    m.action = "play";
    m.programIndex = 2;
    m.masterTime = 1700000000123;
    m.sequence = 7;
    m.startAt = 1700000001000;
    m.durationMs = 15000;
    m.sentAt = 1700000000124;
    m.rttMs = 3;
    m.status = "time_ready";
    EXPECT_EQ(encodeBody(m),
              R"({"msgId":"0a1b2c3d","type":"play_schedule","action":"play","programIndex":2,)"
              R"("masterTime":1700000000123,"sequence":7,"startAt":1700000001000,"durationMs":15000,)"
              R"("sentAt":1700000000124,"rttMs":3,"status":"time_ready"})");

    SyncMessage bare;
    bare.msgId = "00000000";
    bare.type = "heartbeat";
    // Only msgId, type and masterTime appear. These are the three keys decoding requires, and
    // masterTime is written even when it is 0.
    EXPECT_EQ(encodeBody(bare), R"({"msgId":"00000000","type":"heartbeat","masterTime":0})");
}

TEST(SyncMessage, EveryFieldSurvivesAFrameRoundTrip) {
    // Extreme values at every integer width, text that needs escaping and non-ASCII text must all
    // come back equal. substr(4) drops the length header.
    SyncMessage m;
    m.msgId = "ffffffff";
    m.type = "x";
    m.action = "a";
    m.programIndex = -2147483647 - 1;
    m.masterTime = -5;
    m.clientTime = 9;
    m.payload = "p\"\n";
    m.sessionId = "s";
    m.playlistVersion = "v";
    m.sequence = 2147483647;
    m.startAt = INT64_MAX;
    m.durationMs = INT64_MIN;
    m.sentAt = 1;
    m.slaveSendAt = 2;
    m.masterRecvAt = 3;
    m.masterSendAt = 4;
    m.offsetMs = -6;
    m.rttMs = UINT64_MAX;
    m.status = "屏幕";
    m.clientId = "c";
    auto frame = encodeFrame(m);
    ASSERT_TRUE(frame.ok());
    auto decoded = decodeMessage(std::string_view(*frame).substr(4));
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_EQ(*decoded, m);
}

TEST(SyncMessage, ClientTimeZeroIsNotWrittenAndReadsBackAsZero) {
    SyncMessage m;
    m.msgId = "12345678";
    m.type = "ack";
    m.masterTime = 10;
    m.clientTime = 0;
    const std::string body = encodeBody(m);
    EXPECT_EQ(body.find("clientTime"), std::string::npos);
    // The missing key reads back as 0, so leaving it out loses nothing.
    auto back = decodeMessage(body);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->clientTime, 0);
}

TEST(SyncMessage, DecodingRejectsTheWholeMessage) {
    const char* base = R"("msgId":"12345678","type":"status","masterTime":5)";
    auto with = [&](const std::string& extra) { return "{" + std::string(base) + "," + extra + "}"; };
    const std::pair<std::string, std::string> cases[] = {
        {"missing masterTime", R"({"msgId":"12345678","type":"status"})"},
        {"missing msgId", R"({"type":"status","masterTime":5})"},
        {"missing type", R"({"msgId":"12345678","masterTime":5})"},
        {"offsetMs null", with(R"("offsetMs":null)")},
        {"masterTime null", R"({"msgId":"1","type":"t","masterTime":null})"},
        {"rttMs negative", with(R"("rttMs":-1)")},
        {"programIndex above i32", with(R"("programIndex":2147483648)")},
        {"sequence below i32", with(R"("sequence":-2147483649)")},
        {"startAt above i64", with(R"("startAt":9223372036854775808)")},
        {"fraction", with(R"("startAt":1.5)")},
        {"integral fraction", with(R"("startAt":2.0)")},
        {"exponent", with(R"("durationMs":1e3)")},
        {"number as text", with(R"("sentAt":"12")")},
        {"msgId as number", R"({"msgId":12345678,"type":"status","masterTime":5})"},
        {"msgId null", R"({"msgId":null,"type":"status","masterTime":5})"},
        {"status as number", with(R"("status":1)")},
        {"action as object", with(R"("action":{})")},
        {"duplicate known key", with(R"("type":"ack")")},
        {"duplicate unknown key", with(R"("extra":1,"extra":2)")},
        {"array body", R"([1,2])"},
        {"number body", "5"},
        {"text body", R"("x")"},
        {"trailing bytes", with("") + "x"},
        {"not JSON", "msgId"},
        {"cut short", R"({"msgId":"1","type":"t","masterTime":5)"},
        {"bad UTF-8", "{\"msgId\":\"\xff\",\"type\":\"t\",\"masterTime\":5}"},
    };
    // Each case must fail on its own: missing required keys, nulls where a value is required, and
    // integers outside their field's width. So must numbers written with a fraction or exponent
    // even when whole, wrong JSON types, duplicate keys known or unknown, non-object bodies,
    // trailing bytes, truncation and invalid UTF-8.
    for (const auto& [label, body] : cases) EXPECT_FALSE(decodeMessage(body).ok()) << label << ": " << body;
}

TEST(SyncMessage, DecodingAcceptsUnknownKeysNullOptionalsAndAnyKeyOrder) {
    // Unknown keys with any content are accepted, as are null optionals, the full 64-bit unsigned
    // range for rttMs and any key order. Nulls read as absent.
    auto m = decodeMessage(
        R"({"extra":{"nested":[1,{"msgId":2}],"x":null},"masterTime":5,"programIndex":null,"action":null,)"
        R"("type":"status","rttMs":18446744073709551615,"msgId":"12345678","offsetMs":-3,"more":1.5})");
    ASSERT_TRUE(m.ok()) << m.message();
    EXPECT_EQ(m->msgId, "12345678");
    EXPECT_EQ(m->type, "status");
    EXPECT_EQ(m->masterTime, 5);
    EXPECT_FALSE(m->programIndex.has_value());
    EXPECT_FALSE(m->action.has_value());
    EXPECT_EQ(m->rttMs, UINT64_MAX);
    EXPECT_EQ(m->offsetMs, -3);
}

TEST(SyncMessage, FreshIdsAndReplies) {
    const ManualClock clock(1000);
    // Two messages made at the same clock reading still get different eight-character lowercase
    // hex ids.
    const SyncMessage a = newSyncMessage("heartbeat", clock);
    const SyncMessage b = newSyncMessage("heartbeat", clock);
    EXPECT_EQ(a.msgId.size(), 8u);
    EXPECT_EQ(a.msgId.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.msgId, b.msgId);
    EXPECT_EQ(a.masterTime, 1000);

    const ManualClock later(2500);
    // A reply keeps the request's msgId and masterTime, and stamps clientTime from the replying
    // side's clock.
    const SyncMessage reply = replyTo("heartbeat_ack", a, later);
    EXPECT_EQ(reply.msgId, a.msgId);
    EXPECT_EQ(reply.type, "heartbeat_ack");
    EXPECT_EQ(reply.masterTime, 1000);
    EXPECT_EQ(reply.clientTime, 2500);

    const SyncMessage s = statusMessage("time_ready", -40, 3, later);
    EXPECT_EQ(s.type, "status");
    EXPECT_EQ(s.status, "time_ready");
    EXPECT_EQ(s.offsetMs, -40);
    EXPECT_EQ(s.rttMs, 3u);
}

TEST(SyncFrame, BodyLimitOnWriting) {
    // A body of exactly kMaxFrameBody bytes is framed and one byte more is refused. The header
    // holds the length in the same form header() builds.
    auto at = frameBody(std::string(kMaxFrameBody, 'x'));
    ASSERT_TRUE(at.ok());
    EXPECT_EQ(at->substr(0, 4), std::string("\x00\x10\x00\x00", 4));
    auto over = frameBody(std::string(kMaxFrameBody + 1, 'x'));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.message(), "联屏消息超过 1MB");

    // The limit applies to the whole encoded body, so a payload of kMaxFrameBody bytes exceeds it
    // once the other keys are added.
    SyncMessage huge = newSyncMessage("heartbeat", systemClock());
    huge.payload = std::string(kMaxFrameBody, 'p');
    ASSERT_FALSE(encodeFrame(huge).ok());
    EXPECT_EQ(encodeFrame(huge).message(), "联屏消息超过 1MB");
}

// Sends `bytes` over a real loopback connection, closes the sending side and
// reads frames with readFrame until one fails.
std::vector<Result<std::string>> readAll(const std::string& bytes, std::size_t chunk = 0) {
    asio::io_context io;
    // Port 0 gives a free port. The client connects before accept is called, so accept returns at
    // once.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket server = acceptor.accept();
    // Sends the bytes in chunk-sized pieces 200 µs apart when chunk is nonzero, then shuts down
    // its sending side so the reader meets end of stream.
    std::thread writer([&] {
        std::error_code ec;
        if (chunk == 0) {
            asio::write(client, asio::buffer(bytes), ec);
        } else {
            for (std::size_t i = 0; i < bytes.size(); i += chunk) {
                asio::write(client, asio::buffer(bytes.data() + i, std::min(chunk, bytes.size() - i)), ec);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        client.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    });
    std::vector<Result<std::string>> out;
    // Reads until the first failure and keeps it, so the last result is always the failure that
    // ended the stream.
    auto reader = [&]() -> asio::awaitable<void> {
        for (;;) {
            Result<std::string> r = co_await readFrame(server);
            const bool stop = !r.ok();
            out.push_back(std::move(r));
            if (stop) break;
        }
    };
    auto done = asio::co_spawn(io, reader(), asio::use_future);
    // run() returns once the reader finishes; get() rethrows anything the coroutine threw, and
    // join waits for the writer thread.
    io.run();
    done.get();
    writer.join();
    return out;
}

// Writes the length most significant byte first, so header(10) gives the bytes 0, 0, 0, 10.
std::string header(std::uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
}

// Zero, one past the limit and the largest 32-bit value are each refused with the length in the
// text. Exactly kMaxFrameBody is read whole and followed by the end-of-stream result.
TEST(SyncFrame, ReadingChecksTheAnnouncedLength) {
    auto zero = readAll(header(0) + "{}");
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(zero[0].message(), "非法联屏消息长度：0");

    auto over = readAll(header(1048577) + std::string(16, 'x'));
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0].message(), "非法联屏消息长度：1048577");

    auto huge = readAll(std::string("\xff\xff\xff\xff", 4));
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_EQ(huge[0].message(), "非法联屏消息长度：4294967295");

    const std::string max(kMaxFrameBody, 'm');
    auto atLimit = readAll(header(kMaxFrameBody) + max);
    ASSERT_EQ(atLimit.size(), 2u);
    ASSERT_TRUE(atLimit[0].ok());
    EXPECT_EQ(*atLimit[0], max);
}

// Ending with fewer than four header bytes reports kEndOfStream, the same as closing between
// frames, while ending inside a body reports early eof.
TEST(SyncFrame, EndOfStreamInsideHeaderDiffersFromEarlyEof) {
    auto inHeader = readAll(std::string("\x00\x00", 2));
    ASSERT_EQ(inHeader.size(), 1u);
    EXPECT_EQ(inHeader[0].message(), kEndOfStream);

    auto inBody = readAll(header(10) + "12345");
    ASSERT_EQ(inBody.size(), 1u);
    EXPECT_EQ(inBody[0].message(), "early eof");

    auto clean = readAll("");
    ASSERT_EQ(clean.size(), 1u);
    EXPECT_EQ(clean[0].message(), kEndOfStream);
}

TEST(SyncFrame, FramesArriveWholeHoweverTheBytesAreSplit) {
    const std::string a = encodeFrame(newSyncMessage("heartbeat", systemClock())).value();
    const std::string b = encodeFrame(newSyncMessage("ack", systemClock())).value();
    // Three-byte pieces split both headers and bodies across reads, yet both frames still come out
    // whole before end of stream.
    auto frames = readAll(a + b, 3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(*frames[0], a.substr(4));
    EXPECT_EQ(*frames[1], b.substr(4));
    EXPECT_EQ(frames[2].message(), kEndOfStream);
}

}  // namespace
}  // namespace player::sync
