/*
 * Tests the loopback media server end to end over real TCP connections, plus its pure helpers
 * parseRange, parseMediaRequest and mimeForPath. The fixture opens a media cache on a ManualClock
 * in a temporary folder and shares it with a server on a chosen port. addMedia writes a file and
 * its row under a SHA-256 key, and lastAccessed reads that row straight from the SQLite file. The
 * tests cover the range table, the exact response head, refusals, which requests update
 * last-accessed, clients that hang up, concurrency, thread names, shutdown, and the five-second
 * idle timeout.
 */
#include "cache/local_media_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "cache/media_cache.hpp"
#include "cache/media_request.hpp"
#include "core/sha256.hpp"
#include "test_support.hpp"

namespace player::cache {
namespace {

using testing::httpGet;
using testing::patternBytes;
using testing::queryInt;
using testing::rawExchange;
using testing::RawResponse;
using testing::TempDir;
using testing::writeFile;

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

class LocalMediaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is set before the cache opens; the last_accessed values checked later are the
        // clock value divided by 1000, so an insert at 1,000,000 reads back as 1000.
        clock.set(1'000'000);
        auto opened = openMediaCache(dir.path(), clock);
        ASSERT_TRUE(opened.ok()) << opened.message();
        cache = std::shared_ptr<MediaCache>(std::move(opened.value()));
        auto started = startLocalMediaServer(cache);
        ASSERT_TRUE(started.ok()) << started.message();
        server = std::move(started.value());
    }

    // Caches `bytes` as "{key}.{ext}" and returns the key.
    std::string addMedia(const std::string& name, const std::string& ext, const std::string& bytes) {
        const std::string key = sha256Hex(name);
        const auto path = cache->mediaDir() / (key + "." + ext);
        // The file is named by key and extension because the server picks Content-Type from the
        // extension.
        writeFile(path, bytes);
        EXPECT_TRUE(cache->upsertEntry({key, name, path.string(), static_cast<std::int64_t>(bytes.size()),
                                        sha256Hex(bytes)})
                        .ok());
        return key;
    }

    std::int64_t lastAccessed(const std::string& key) const {
        // Reads the stored value directly from the database file, bypassing the cache's own API.
        return queryInt(dir.path() / "media-cache.sqlite3",
                        "SELECT last_accessed FROM media_cache WHERE cache_key='" + key + "'")
            .value();
    }

    std::uint16_t port() const { return server->port(); }

    TempDir dir;
    ManualClock clock;
    std::shared_ptr<MediaCache> cache;
    std::unique_ptr<LocalMediaServer> server;
};

TEST_F(LocalMediaServerTest, ListensOnLoopbackOnAChosenPort) {
    // A nonzero port shows a port was actually bound, and baseUrl must name exactly that port on
    // 127.0.0.1.
    EXPECT_NE(port(), 0);
    EXPECT_EQ(server->baseUrl(), "http://127.0.0.1:" + std::to_string(port()));
}

TEST_F(LocalMediaServerTest, AnswersTheRangeTableOfAThousandByteFile) {
    const std::string bytes = patternBytes(1000);
    const std::string key = addMedia("video", "mp4", bytes);
    struct Case {
        const char* header;  // the whole header line, or "" for none
        const char* status;
        const char* contentRange;  // "" for none
        std::size_t first, last;
    };
    // Open-ended and oversized ends clamp to 999, and suffix ranges count back from the end, so
    // -100 gives 900-999 and -5000 the whole file. A leading plus is accepted, as is a lower-case
    // name with extra spaces. A start at the size, a reversed pair, several ranges, -0, another
    // unit, an all-caps name, or a space before the colon each fall back to the full 200 answer.
    const Case cases[] = {
        {"", "200 OK", "", 0, 999},
        {"Range: bytes=0-", "206 Partial Content", "bytes 0-999/1000", 0, 999},
        {"Range: bytes=100-199", "206 Partial Content", "bytes 100-199/1000", 100, 199},
        {"Range: bytes=900-5000", "206 Partial Content", "bytes 900-999/1000", 900, 999},
        {"Range: bytes=-100", "206 Partial Content", "bytes 900-999/1000", 900, 999},
        {"Range: bytes=-5000", "206 Partial Content", "bytes 0-999/1000", 0, 999},
        {"Range: bytes=1000-", "200 OK", "", 0, 999},
        {"Range: bytes=abc", "200 OK", "", 0, 999},
        {"Range: bytes=5-2", "200 OK", "", 0, 999},
        {"Range: bytes=+5-+9", "206 Partial Content", "bytes 5-9/1000", 5, 9},
        {"range:   bytes=10-19  ", "206 Partial Content", "bytes 10-19/1000", 10, 19},
        {"RANGE: bytes=10-19", "200 OK", "", 0, 999},
        {"Range : bytes=10-19", "200 OK", "", 0, 999},
        {"Range: bytes=0-99,200-299", "200 OK", "", 0, 999},
        {"Range: bytes=-0", "200 OK", "", 0, 999},
        {"Range: items=0-9", "200 OK", "", 0, 999},
    };
    for (const auto& c : cases) {
        // An empty header string sends no extra header line at all.
        const std::string extra = *c.header ? std::string(c.header) + "\r\n" : "";
        const RawResponse r = httpGet(port(), "/media/" + key, extra);
        EXPECT_EQ(r.statusLine, std::string("HTTP/1.1 ") + c.status) << c.header;
        if (*c.contentRange) EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.header;
        else EXPECT_EQ(r.headers.count("Content-Range"), 0u) << c.header;
        // Content-Length always equals the span actually served, for example 100 for 100-199 and
        // 1000 for a full answer.
        EXPECT_EQ(r.header("Content-Length"), std::to_string(c.last - c.first + 1)) << c.header;
        EXPECT_EQ(r.body, bytes.substr(c.first, c.last - c.first + 1)) << c.header;
    }
}

TEST_F(LocalMediaServerTest, SendsTheHeadByteForByte) {
    const std::string key = addMedia("clip", "mov", patternBytes(1000));
    const RawResponse ranged = httpGet(port(), "/media/" + key, "Range: bytes=100-199\r\n");
    // The header order is fixed, with Content-Range last; it is absent from the OPTIONS answer
    // below.
    EXPECT_EQ(ranged.head,
              "HTTP/1.1 206 Partial Content\r\n"
              "Content-Length: 100\r\n"
              "Content-Type: video/quicktime\r\n"
              "Accept-Ranges: bytes\r\n"
              "Access-Control-Allow-Origin: *\r\n"
              "Access-Control-Allow-Headers: Range\r\n"
              "Connection: close\r\n"
              "Content-Range: bytes 100-199/1000\r\n"
              "\r\n");
    // OPTIONS gets 204 with the same CORS and range headers, but a zero length and no body.
    const RawResponse options = rawExchange(port(), "OPTIONS * HTTP/1.1\r\n\r\n");
    EXPECT_EQ(options.head,
              "HTTP/1.1 204 No Content\r\n"
              "Content-Length: 0\r\n"
              "Content-Type: text/plain\r\n"
              "Accept-Ranges: bytes\r\n"
              "Access-Control-Allow-Origin: *\r\n"
              "Access-Control-Allow-Headers: Range\r\n"
              "Connection: close\r\n"
              "\r\n");
    EXPECT_TRUE(options.body.empty());
}

TEST_F(LocalMediaServerTest, RefusesWhatItDoesNotServe) {
    const std::string key = addMedia("picture", "png", "png bytes");
    // Near misses of a valid key that must not match: the key in upper-case hex, and one with a
    // non-hex letter at position 10.
    std::string upperKey = key;
    for (char& c : upperKey) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string withG = key;
    withG[10] = 'g';
    struct Case {
        std::string request;
        const char* status;
    };
    // Wrong paths, altered keys, a query string and a bare GET give 404. Methods other than an
    // exact GET, HEAD or OPTIONS give 405, as do an empty line and raw non-ASCII bytes. OPTIONS
    // gets 204 whatever its target.
    const Case cases[] = {
        {"GET /media/" + key.substr(0, 63) + " HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET /media/" + key + "0 HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET /media/" + withG + " HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET /media/" + key + "?t=1 HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET /media/" + upperKey + " HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET /media/" + std::string(64, '0') + " HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET /video/" + key + " HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"GET\r\n\r\n", "404 Not Found"},
        {"HEAD /nothing HTTP/1.1\r\n\r\n", "404 Not Found"},
        {"POST /media/" + key + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "405 Method Not Allowed"},
        {"get /media/" + key + " HTTP/1.1\r\n\r\n", "405 Method Not Allowed"},
        {"\r\n\r\n", "405 Method Not Allowed"},
        {"\xff\xfe /media/" + key + "\r\n\r\n", "405 Method Not Allowed"},
        {"OPTIONS /anything?at=all HTTP/1.1\r\n\r\n", "204 No Content"},
        {"OPTIONS\r\n", "204 No Content"},
    };
    for (const auto& c : cases) {
        const RawResponse r = rawExchange(port(), c.request);
        EXPECT_EQ(r.statusLine, std::string("HTTP/1.1 ") + c.status) << c.request;
        // Every refusal is a zero-length text/plain answer with no body.
        EXPECT_EQ(r.header("Content-Length"), "0") << c.request;
        EXPECT_EQ(r.header("Content-Type"), "text/plain") << c.request;
        EXPECT_TRUE(r.body.empty()) << c.request;
    }
    // Tabs and several spaces separate the words of the request line.
    EXPECT_EQ(rawExchange(port(), "GET \t /media/" + key + "\tHTTP/1.1\r\n\r\n").body, "png bytes");
}

TEST_F(LocalMediaServerTest, HeadLeavesLastAccessedAloneAndACompleteGetUpdatesIt) {
    const std::string bytes = patternBytes(300'000);
    const std::string key = addMedia("movie", "mp4", bytes);
    // Moving the clock after the insert makes a touch visible as 2000 rather than the 1000 stored
    // at insert time.
    clock.set(2'000'000);

    const RawResponse head = httpGet(port(), "/media/" + key, "", "HEAD");
    const RawResponse get = httpGet(port(), "/media/" + key);  // this one is answered after the HEAD
    // HEAD and GET share an identical head; only GET carries the body.
    EXPECT_EQ(head.head, get.head);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(get.body, bytes);
    // The server touches the entry before it closes, and the client read to the close.
    EXPECT_EQ(lastAccessed(key), 2000);

    // Later HEAD requests, with or without a range, must leave the value at 2000.
    clock.set(3'000'000);
    httpGet(port(), "/media/" + key, "", "HEAD");
    httpGet(port(), "/media/" + key, "Range: bytes=10-\r\n", "HEAD");
    EXPECT_EQ(lastAccessed(key), 2000);
}

TEST_F(LocalMediaServerTest, AClientThatHangsUpEarlyLeavesLastAccessedAlone) {
    const std::string key = sha256Hex("large");
    const auto path = cache->mediaDir() / (key + ".mp4");
    {
        std::ofstream f(path, std::ios::binary);
    }
    std::filesystem::resize_file(path, 64ull << 20);  // sparse: cheap to make, slow to send
    ASSERT_TRUE(cache->upsertEntry({key, "large", path.string(), 64 << 20, "d"}).ok());
    clock.set(9'000'000);

    const int fd = connectTo(port());
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request = "GET /media/" + key + " HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char buf[1024];
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    ::close(fd);

    server.reset();  // waits for the request's thread to finish
    // Still 1000, the value from the upsert, because the server never finished sending the body.
    EXPECT_EQ(lastAccessed(key), 1000);
}

TEST_F(LocalMediaServerTest, ClientsThatVanishMidBodyNeverTakeTheProcessDown) {
    const std::string key = sha256Hex("vanishing");
    const auto path = cache->mediaDir() / (key + ".mp4");
    {
        std::ofstream f(path, std::ios::binary);
    }
    std::filesystem::resize_file(path, 16ull << 20);
    ASSERT_TRUE(cache->upsertEntry({key, "vanishing", path.string(), 16 << 20, "d"}).ok());
    const std::string request = "GET /media/" + key + " HTTP/1.1\r\n\r\n";
    // Twenty clients send a request and vanish, half before reading anything; the server's writes
    // to these dead sockets must not end the test process.
    for (int i = 0; i < 20; ++i) {
        const int fd = connectTo(port());
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        char buf[256];
        if (i % 2 == 0) (void)::recv(fd, buf, sizeof buf, 0);  // half of them read the head first
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    server.reset();  // every request thread has met its vanished client
    auto again = startLocalMediaServer(cache);
    ASSERT_TRUE(again.ok());
    // A fresh server over the same cache still answers, and the sparse file reads back as zero
    // bytes.
    EXPECT_EQ(httpGet(again.value()->port(), "/media/" + key, "Range: bytes=0-9\r\n").body, std::string(10, '\0'));
}

TEST_F(LocalMediaServerTest, AFileDeletedByHandClosesTheConnectionAndKeepsTheRow) {
    const std::string key = addMedia("gone", "mp4", "bytes");
    std::filesystem::remove(cache->mediaDir() / (key + ".mp4"));
    // The row survives, but the client gets no answer at all: the connection closes without a
    // status line.
    const RawResponse r = httpGet(port(), "/media/" + key);
    EXPECT_FALSE(r.answered);
    EXPECT_TRUE(cache->findByKey(key).value().has_value());
}

TEST_F(LocalMediaServerTest, AnEmptyFileHasNoBody) {
    const std::string key = addMedia("empty", "gif", "");
    const RawResponse whole = httpGet(port(), "/media/" + key);
    EXPECT_EQ(whole.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(whole.header("Content-Length"), "0");
    EXPECT_EQ(whole.header("Content-Type"), "image/gif");
    // A suffix range on an empty file gives 206 with bytes 0-0/0 and length 0, consistent with
    // parseRange returning 0-0 for size 0.
    const RawResponse suffix = httpGet(port(), "/media/" + key, "Range: bytes=-5\r\n");
    EXPECT_EQ(suffix.statusLine, "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(suffix.header("Content-Range"), "bytes 0-0/0");
    EXPECT_EQ(suffix.header("Content-Length"), "0");
    EXPECT_TRUE(suffix.body.empty());
}

TEST_F(LocalMediaServerTest, OnlyTheFirstReadIsTheRequest) {
    const std::string key = addMedia("split", "mp4", "0123456789");
    const int fd = connectTo(port());
    const std::string line = "GET /media/" + key + " HTTP/1.1\r\n";
    ASSERT_GT(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string late = "Range: bytes=0-1\r\n\r\n";
    (void)::send(fd, late.data(), late.size(), MSG_NOSIGNAL);
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_EQ(all.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << all;
    EXPECT_EQ(all.substr(all.size() - 10), "0123456789");
}

TEST_F(LocalMediaServerTest, ServesManyClientsAtOnce) {
    std::vector<std::string> keys, contents;
    for (int i = 0; i < 4; ++i) {
        contents.push_back(patternBytes(200'000 + static_cast<std::size_t>(i), static_cast<unsigned>(i + 1)));
        keys.push_back(addMedia("m" + std::to_string(i), "mp4", contents.back()));
    }
    std::vector<std::future<bool>> results;
    // 24 concurrent clients read four files of slightly different sizes and patterns; client i
    // reads file i % 4 from offset i*1000, so client 5 reads file 1 from byte 5000.
    for (int i = 0; i < 24; ++i)
        results.push_back(std::async(std::launch::async, [&, i] {
            const std::size_t k = static_cast<std::size_t>(i % 4);
            const std::size_t first = static_cast<std::size_t>(i) * 1000;
            const RawResponse r =
                httpGet(port(), "/media/" + keys[k], "Range: bytes=" + std::to_string(first) + "-\r\n");
            return r.body == contents[k].substr(first);
        }));
    for (auto& r : results) EXPECT_TRUE(r.get());
}

TEST_F(LocalMediaServerTest, NamesItsThreads) {
    const int fd = connectTo(port());  // keeps one request thread waiting
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::set<std::string> names;
    // Each thread's comm file holds its name, which Linux cuts to 15 characters.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    ::close(fd);
    EXPECT_TRUE(names.count("local-media-ser")) << "accept thread";
    EXPECT_TRUE(names.count("local-media-req")) << "request thread";
}

TEST_F(LocalMediaServerTest, StoppingCutsConnectionsThatAreStillOpen) {
    const int silent = connectTo(port());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.reset();  // must not wait for the silent client's five seconds
    char c;
    // recv returning 0 means the server closed the idle connection while stopping.
    EXPECT_EQ(::recv(silent, &c, 1, 0), 0);
    ::close(silent);
}

TEST_F(LocalMediaServerTest, FiveSilentSecondsCloseTheConnectionWithoutAnAnswer) {
    const auto start = std::chrono::steady_clock::now();
    // The client's own wait of 20000 is far longer than the server's limit, so a close between 4.5
    // and 19 seconds shows that the server hung up.
    const RawResponse r = rawExchange(port(), "", 20000);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.answered);
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::milliseconds(19000));  // closed by the server, not by our own timeout
}

TEST(ParseRangeTest, FollowsTheRangeRules) {
    struct Case {
        std::optional<std::string> value;
        std::uint64_t size;
        std::optional<ByteRange> range;
    };
    // Only lower-case "bytes=" with a single range is accepted, and one plus sign before a number
    // is allowed. Spaces, a second dash, non-ASCII digits and numbers past uint64 are refused. A
    // start at the uint64 maximum lies outside a 1000-byte file, while an end there clamps to 999.
    // -0 is refused at any size. On a zero-size file, -1 gives 0-0 and 0- gives nothing.
    const Case cases[] = {
        {std::nullopt, 1000, std::nullopt},
        {"bytes=", 1000, std::nullopt},
        {"bytes", 1000, std::nullopt},
        {"Bytes=0-1", 1000, std::nullopt},
        {"bytes=5", 1000, std::nullopt},
        {"bytes=-", 1000, std::nullopt},
        {"bytes=0-0", 1000, ByteRange{0, 0}},
        {"bytes=999-", 1000, ByteRange{999, 999}},
        {"bytes=+0-", 1000, ByteRange{0, 999}},
        {"bytes=++0-", 1000, std::nullopt},
        {"bytes=+-5", 1000, std::nullopt},
        {"bytes= 0-5", 1000, std::nullopt},
        {"bytes=0- 5", 1000, std::nullopt},
        {"bytes=18446744073709551615-", 1000, std::nullopt},
        {"bytes=18446744073709551616-", 1000, std::nullopt},
        {"bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
        {"bytes=0-18446744073709551616", 1000, std::nullopt},
        {"bytes=-18446744073709551615", 1000, ByteRange{0, 999}},
        {"bytes=-1", 1000, ByteRange{999, 999}},
        {"bytes=-0", 1000, std::nullopt},
        {"bytes=-0", 0, std::nullopt},
        {"bytes=-1", 0, ByteRange{0, 0}},
        {"bytes=0-", 0, std::nullopt},
        {"bytes=1-2-3", 1000, std::nullopt},
        {"bytes=٣-", 1000, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> v;
        if (c.value) v = *c.value;
        EXPECT_EQ(parseRange(v, c.size), c.range) << c.value.value_or("(none)") << " of " << c.size;
    }
}

TEST(ParseMediaRequestTest, ReadsTheRequestLineAndTheFirstRangeLine) {
    struct Case {
        std::string bytes;
        const char* method;
        const char* target;
        std::optional<std::string> range;
    };
    // The first Range or range line wins, LF-only and CR CR LF endings both work, and extra words
    // after the target are ignored. A header line starting with a space is not read, and an empty
    // value gives an empty string. A Range line is found even with no request line, and invalid
    // byte sequences in the method and target are replaced rather than kept.
    const Case cases[] = {
        {"GET /a HTTP/1.1\r\nRange: bytes=1-\r\nrange: bytes=2-\r\n\r\n", "GET", "/a", "bytes=1-"},
        {"GET /a\nHost: x\nrange:bytes=3-\n", "GET", "/a", "bytes=3-"},
        {"  GET   /a  extra words\r\n", "GET", "/a", std::nullopt},
        {"GET\u3000/a\u00a0HTTP/1.1\r\n", "GET", "/a", std::nullopt},  // Unicode spaces separate words
        {"GET /a\r\r\nRange: bytes=4-\r\r\n", "GET", "/a", "bytes=4-"},
        {"GET /a\r\nX: 1\r\n Range: bytes=5-\r\n", "GET", "/a", std::nullopt},
        {"GET /a\r\nRange:\r\n", "GET", "/a", ""},
        {"", "", "", std::nullopt},
        {"\n\nRange: bytes=1-", "", "", "bytes=1-"},
        {"G\xc3\x28T /\xff", "G\xef\xbf\xbd(T", "/\xef\xbf\xbd", std::nullopt},
    };
    for (const auto& c : cases) {
        const MediaRequest r = parseMediaRequest(c.bytes);
        EXPECT_EQ(r.method, c.method) << c.bytes;
        EXPECT_EQ(r.target, c.target) << c.bytes;
        EXPECT_EQ(r.range, c.range) << c.bytes;
    }
}

TEST(MimeForPathTest, UsesTheExtensionInAnyCase) {
    // The extension is matched in any case; unknown or missing extensions, including a name that
    // is only ".png", fall back to video/mp4.
    const std::pair<const char*, const char*> cases[] = {
        {"/m/a.jpg", "image/jpeg"}, {"/m/a.JPEG", "image/jpeg"},   {"/m/a.png", "image/png"},
        {"/m/a.gif", "image/gif"},  {"/m/a.webp", "image/webp"},   {"/m/a.bmp", "image/bmp"},
        {"/m/a.svg", "image/svg+xml"}, {"/m/a.ico", "image/x-icon"}, {"/m/a.MOV", "video/quicktime"},
        {"/m/a.m4v", "video/x-m4v"}, {"/m/a.mp4", "video/mp4"},    {"/m/a.mkv", "video/mp4"},
        {"/m/a", "video/mp4"},       {"/m/.png", "video/mp4"},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(mimeForPath(path), mime) << path;
}

}  // namespace
}  // namespace player::cache
