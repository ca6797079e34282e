/*
 * Tests cacheMedia, which validates a source URL and media kind, then either answers from the
 * cache or downloads the body into a key.part file in the media folder. Downloads can resume with
 * a Range request, are checked against the declared length and an optional SHA-256, and end as key
 * plus extension with a database row, followed by eviction to the given limits. The fixture pairs
 * a cache in a temporary folder with a manual clock and a MediaOrigin server that records each
 * request and its Range header, so tests assert request counts and resume offsets.
 * chooseExtension, resolveCachedMedia and the local media server's behaviour after eviction are
 * covered too.
 */
#include "cache/media_download.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cache/local_media_server.hpp"
#include "cache/media_cache.hpp"
#include "core/sha256.hpp"
#include "media_origin.hpp"
#include "test_support.hpp"

namespace player::cache {
namespace {

using testing::httpGet;
using testing::MediaOrigin;
using testing::patternBytes;
using testing::queryInt;
using testing::readFile;
using testing::Resource;
using testing::TempDir;
using testing::writeFile;

// Only used as the prefix of localUrl, giving base plus /media/ plus key. The tests fetch nothing
// from it.
constexpr const char* kBase = "http://127.0.0.1:1";
// 2^40 bytes and 1000 files, so eviction stays out of tests that are not about limits.
const CacheLimits kRoomy{1ull << 40, 1000};

std::string upper(std::string s) {
    // Converts to unsigned char first, because std::toupper on a negative char is undefined. Used
    // to check that digests compare case-insensitively.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class MediaDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.set(1'000'000);
        auto opened = openMediaCache(dir.path(), clock);
        ASSERT_TRUE(opened.ok()) << opened.message();
        cache = std::move(opened.value());
    }

    Result<CachedMedia> fetch(const std::string& url, const std::string& kind = "video",
                              std::optional<std::string> expected = std::nullopt, CacheLimits limits = kRoomy) {
        // Default kind is video with no expected digest and roomy limits.
        return cacheMedia(*cache, kBase, {url, kind, std::move(expected)}, limits);
    }

    std::filesystem::path partFor(const std::string& url) const {
        // The partial-download file for a URL. Tests pre-seed it to stand for an interrupted
        // earlier download.
        return cache->mediaDir() / (cacheKeyFor(url) + ".part");
    }
    std::filesystem::path db() const { return dir.path() / "media-cache.sqlite3"; }
    std::int64_t rows() const { return queryInt(db(), "SELECT COUNT(*) FROM media_cache").value(); }
    std::size_t filesInMediaDir() const {
        // Counts every entry in the media folder, including orphans and part files, not just rows.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(cache->mediaDir()), {}));
    }

    TempDir dir;
    ManualClock clock;
    std::unique_ptr<MediaCache> cache;
    MediaOrigin origin;
};

// Only http and https pass, and the kind must match exactly: "Image" and an empty kind are
// refused. Every refusal happens before any request reaches the origin.
TEST_F(MediaDownloadTest, RefusesAddressesAndKindsItCannotCache) {
    struct Case {
        const char* url;
        const char* kind;
        const char* message;
    };
    const Case cases[] = {
        {"ftp://127.0.0.1/a.mp4", "video", "仅缓存 http/https 媒体"},
        {"file:///etc/passwd", "image", "仅缓存 http/https 媒体"},
        {"/media/a.mp4", "video", "媒体地址不是有效 URL"},
        {"plain words", "video", "媒体地址不是有效 URL"},
        {"", "video", "媒体地址不是有效 URL"},
        {"http://127.0.0.1/a.jpg", "Image", "不支持的缓存媒体类型：Image"},
        {"http://127.0.0.1/a.jpg", "", "不支持的缓存媒体类型："},
    };
    for (const auto& c : cases) {
        auto r = fetch(c.url, c.kind);
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_EQ(r.message(), c.message) << c.url;
    }
    EXPECT_TRUE(origin.requests().empty());
}

TEST_F(MediaDownloadTest, DownloadsOnceThenAnswersFromTheCache) {
    const std::string body = patternBytes(300'000);
    origin.put("/v/clip.mp4", {.body = body, .contentType = "video/mp4"});
    const std::string url = origin.url("/v/clip.mp4");

    auto first = fetch(url);
    ASSERT_TRUE(first.ok()) << first.message();
    const std::string key = cacheKeyFor(url);
    // The key is the SHA-256 hex of the URL text.
    EXPECT_EQ(key, sha256Hex(url));
    EXPECT_EQ(dumpJson(toJson(first.value())),
              dumpJson(Json{{"key", key},
                            {"sourceUrl", url},
                            {"localUrl", std::string(kBase) + "/media/" + key},
                            {"fileSize", 300'000},
                            {"sha256", sha256Hex(body)},
                            {"cacheHit", false}}));
    EXPECT_EQ(readFile(cache->mediaDir() / (key + ".mp4")), body);
    EXPECT_FALSE(std::filesystem::exists(partFor(url)));
    // No part file existed, so the first download sends no Range header.
    EXPECT_EQ(origin.requests().at(0).range, std::nullopt);

    // A hit, with or without the right digest in any case.
    for (std::optional<std::string> expected : {std::optional<std::string>(), std::optional(upper(sha256Hex(body)))}) {
        auto again = fetch(url, "video", expected);
        ASSERT_TRUE(again.ok()) << again.message();
        EXPECT_TRUE(again->cacheHit);
        EXPECT_EQ(again->sha256, sha256Hex(body));
        EXPECT_EQ(again->fileSize, 300'000u);
    }
    // Both later calls were hits, so the origin saw a single request.
    EXPECT_EQ(origin.requestCount("/v/clip.mp4"), 1u);
}

TEST_F(MediaDownloadTest, AHitTouchesTheEntryAndAMissReplacesItKeepingCreatedAt) {
    const std::string url = origin.url("/v/clip.mp4");
    origin.put("/v/clip.mp4", {.body = "first version"});
    ASSERT_TRUE(fetch(url).ok());

    // 2000000 ms touches last_accessed to 2000. The later miss at 3000000 ms sets it to 3000 while
    // created_at keeps 1000 from SetUp's clock.
    clock.set(2'000'000);
    ASSERT_TRUE(fetch(url)->cacheHit);
    EXPECT_EQ(queryInt(db(), "SELECT last_accessed FROM media_cache"), 2000);

    // A different expected digest is a miss: the same final file is replaced.
    origin.put("/v/clip.mp4", {.body = "second version"});
    clock.set(3'000'000);
    auto replaced = fetch(url, "video", sha256Hex("second version"));
    ASSERT_TRUE(replaced.ok()) << replaced.message();
    EXPECT_FALSE(replaced->cacheHit);
    EXPECT_EQ(readFile(cache->mediaDir() / (replaced->key + ".mp4")), "second version");
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(queryInt(db(), "SELECT created_at FROM media_cache"), 1000);
    EXPECT_EQ(queryInt(db(), "SELECT last_accessed FROM media_cache"), 3000);
}

TEST_F(MediaDownloadTest, AHitNeedsTheFileAndAnExtensionOfTheRequestedKind) {
    const std::string url = origin.url("/asset");
    origin.put("/asset", {.body = "bytes", .contentType = "image/png"});
    // The path has no extension, so video falls back to mp4 despite the image/png type.
    auto asVideo = fetch(url, "video");
    ASSERT_TRUE(asVideo.ok()) << asVideo.message();
    const auto mp4 = cache->mediaDir() / (asVideo->key + ".mp4");
    ASSERT_TRUE(std::filesystem::exists(mp4));

    // A hit needs a file with an extension of the requested kind. The .mp4 does not count for
    // image, so this downloads again and names the file .png from the content type.
    auto asImage = fetch(url, "image");
    ASSERT_TRUE(asImage.ok()) << asImage.message();
    EXPECT_FALSE(asImage->cacheHit);
    EXPECT_TRUE(std::filesystem::exists(cache->mediaDir() / (asImage->key + ".png")));
    EXPECT_TRUE(std::filesystem::exists(mp4));  // the other extension stays beside it
    EXPECT_EQ(rows(), 1);

    std::filesystem::remove(cache->mediaDir() / (asImage->key + ".png"));
    // The row still exists but its file is gone, so this is a miss. Three fetches mean three
    // requests.
    auto afterDelete = fetch(url, "image");
    ASSERT_TRUE(afterDelete.ok());
    EXPECT_FALSE(afterDelete->cacheHit);
    EXPECT_EQ(origin.requestCount("/asset"), 3u);
}

TEST_F(MediaDownloadTest, TheSchemeMayBeInCapitalsAndTheKeyIsTheTextAsReceived) {
    origin.put("/v/a.mp4", {.body = "abc"});
    // The scheme check accepts capitals, and the key hashes the URL exactly as typed, capitals
    // included.
    const std::string url = "HTTP://127.0.0.1:" + std::to_string(origin.port()) + "/v/a.mp4";
    auto r = fetch(url);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->key, sha256Hex(url));
    EXPECT_EQ(r->sourceUrl, url);
}

TEST_F(MediaDownloadTest, APartFileResumesWithARangeOrIsRewrittenOnA200) {
    const std::string body = patternBytes(1500, 7);
    // With honourRange the origin answers 206 and the download appends to the 1000 saved bytes.
    // Without it the 200 reply restarts the file from zero. Both must end with the whole 1500-byte
    // body.
    for (const bool honourRange : {true, false}) {
        SCOPED_TRACE(honourRange ? "206" : "200");
        const std::string path = honourRange ? "/resume206.mp4" : "/resume200.mp4";
        const std::string url = origin.url(path);
        origin.put(path, {.body = body, .honourRange = honourRange});
        writeFile(partFor(url), body.substr(0, 1000));

        auto r = fetch(url);
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_EQ(origin.requests().back().range, "bytes=1000-");
        EXPECT_EQ(r->fileSize, 1500u);
        EXPECT_EQ(r->sha256, sha256Hex(body));
        EXPECT_EQ(readFile(cache->mediaDir() / (r->key + ".mp4")), body);
    }
}

TEST_F(MediaDownloadTest, APartThatCannotBeContinuedIsDownloadedAfresh) {
    // As long as the medium (killed before the commit) or longer (the medium shrank).
    const std::string body = patternBytes(1000, 4);
    for (const std::size_t partSize : {1000u, 1500u}) {
        SCOPED_TRACE(partSize);
        const std::string path = "/refused" + std::to_string(partSize) + ".mp4";
        const std::string url = origin.url(path);
        // A Range starting at or past the medium's length is refused, so a second request without
        // Range follows. That is why exactly two requests are expected.
        origin.put(path, {.body = body});
        writeFile(partFor(url), patternBytes(partSize, 4));
        auto r = fetch(url);
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_EQ(r->sha256, sha256Hex(body));
        ASSERT_EQ(origin.requestCount(path), 2u);
        EXPECT_EQ(origin.requests().at(origin.requests().size() - 2).range, "bytes=" + std::to_string(partSize) + "-");
        EXPECT_EQ(origin.requests().back().range, std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(partFor(url)));
    }
}

TEST_F(MediaDownloadTest, AnEmptyPartFileIsNoResume) {
    const std::string url = origin.url("/e.mp4");
    origin.put("/e.mp4", {.body = "whole"});
    // A zero-byte part means nothing to continue from, so no Range is sent.
    writeFile(partFor(url), "");
    ASSERT_TRUE(fetch(url).ok());
    EXPECT_EQ(origin.requests().back().range, std::nullopt);
}

TEST_F(MediaDownloadTest, ACutBodyKeepsItsBytesForTheNextCall) {
    const std::string body = patternBytes(1000, 3);
    const std::string url = origin.url("/cut.mp4");
    // The origin stops after 800 of 1000 bytes. The message reports both numbers, the 800 bytes
    // stay in the part, and no row is written.
    origin.put("/cut.mp4", {.body = body, .cutAfter = 800});

    auto cut = fetch(url);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.message(), "媒体长度不完整：收到 800 字节，预期 1000 字节");
    EXPECT_EQ(readFile(partFor(url)), body.substr(0, 800));
    EXPECT_EQ(rows(), 0);

    origin.put("/cut.mp4", {.body = body});
    // The retry asks for bytes=800- and completes from the kept part.
    auto resumed = fetch(url);
    ASSERT_TRUE(resumed.ok()) << resumed.message();
    EXPECT_EQ(origin.requests().back().range, "bytes=800-");
    EXPECT_EQ(resumed->sha256, sha256Hex(body));
    EXPECT_FALSE(std::filesystem::exists(partFor(url)));
}

TEST_F(MediaDownloadTest, ALyingLengthOnAResumeCountsTheOffset) {
    const std::string body = patternBytes(1500, 5);
    const std::string url = origin.url("/lie.mp4");
    writeFile(partFor(url), body.substr(0, 1000));
    // Lengths on a resume include the offset. With 1000 saved bytes and a claimed Content-Length
    // of 700, 1700 is expected; with 500 sent before the cut, 1000 + 500 = 1500 is received, and
    // the part grows to 1500.
    origin.put("/lie.mp4", {.body = body, .contentLength = "700", .cutAfter = 500});
    auto r = fetch(url);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "媒体长度不完整：收到 1500 字节，预期 1700 字节");
    EXPECT_EQ(std::filesystem::file_size(partFor(url)), 1500u);
}

TEST_F(MediaDownloadTest, ChunkedBodiesHaveNoLengthCheckButACutOneFails) {
    const std::string body = patternBytes(40'000, 9);
    origin.put("/chunked.mp4", {.body = body,
                                .chunked = true,
                                .blockBytes = 7000,
                                .trailers = {"Content-Type: text/html", "Content-Length: 1"}});
    auto whole = fetch(origin.url("/chunked.mp4"));
    ASSERT_TRUE(whole.ok()) << whole.message();
    EXPECT_EQ(whole->fileSize, body.size());
    EXPECT_EQ(whole->sha256, sha256Hex(body));  // trailers change nothing

    const std::string url = origin.url("/chunked-cut.mp4");
    // A chunked body has no declared length, so the cut surfaces as a read failure, checked by
    // message prefix. The one row is from the whole download above, and the cut download's part
    // remains.
    origin.put("/chunked-cut.mp4", {.body = body, .chunked = true, .cutAfter = 14000, .blockBytes = 7000});
    auto cut = fetch(url);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.message().rfind("读取媒体数据失败：", 0), 0u) << cut.message();
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(std::filesystem::exists(partFor(url)));
}

TEST_F(MediaDownloadTest, ADigestMismatchDeletesThePart) {
    const std::string body = "payload";
    struct Case {
        const char* label;
        std::string expected;
    };
    // An empty expected digest still counts as given and fails to match.
    const Case cases[] = {{"wrong digest", std::string(64, '0')}, {"empty digest", ""}};
    for (const auto& c : cases) {
        // A different query per case gives each case its own URL, key and part file, while the
        // origin serves both from /d.mp4.
        const std::string url = origin.url("/d.mp4?" + std::string(c.label[0] == 'w' ? "w" : "e"));
        origin.put("/d.mp4", {.body = body});
        auto r = fetch(url, "video", c.expected);
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.message(), "媒体 SHA-256 校验失败：期望 " + c.expected + "，实际 " + sha256Hex(body)) << c.label;
        EXPECT_FALSE(std::filesystem::exists(partFor(url))) << c.label;
    }
    EXPECT_EQ(rows(), 0);
    // On a mismatch the part is deleted and nothing else is kept, leaving the folder empty.
    EXPECT_EQ(filesInMediaDir(), 0u);

    auto upperCase = fetch(origin.url("/d.mp4"), "video", upper(sha256Hex(body)));
    ASSERT_TRUE(upperCase.ok()) << upperCase.message();
    EXPECT_EQ(upperCase->sha256, sha256Hex(body));
}

TEST_F(MediaDownloadTest, HttpFailuresNameTheStatusAndLeaveThePartAlone) {
    // The path is never registered with the origin, so it answers 404. The existing part keeps its
    // bytes untouched.
    const std::string url = origin.url("/missing.mp4");
    writeFile(partFor(url), "earlier bytes");
    auto missing = fetch(url);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(), "下载媒体返回 HTTP 404 Not Found");
    EXPECT_EQ(readFile(partFor(url)), "earlier bytes");

    origin.put("/broken.mp4", {.body = "oops", .status = 500});
    auto broken = fetch(origin.url("/broken.mp4"));
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.message(), "下载媒体返回 HTTP 500 Internal Server Error");
    // After a 500 no part file remains.
    EXPECT_FALSE(std::filesystem::exists(partFor(origin.url("/broken.mp4"))));
}

TEST_F(MediaDownloadTest, NoServerIsADownloadFailure) {
    // Binding to port 0 obtains a free loopback port, and closing the socket leaves it with no
    // listener, so the connection is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);  // nothing listens there now
    auto r = fetch("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/a.mp4");
    ASSERT_FALSE(r.ok());
    // The message starts with the download-failure prefix followed by non-empty detail from the
    // failure.
    EXPECT_EQ(r.message().rfind("下载媒体失败：", 0), 0u) << r.message();
    EXPECT_GT(r.message().size(), std::string("下载媒体失败：").size());
}

TEST_F(MediaDownloadTest, RedirectsAreFollowedAndTheExtensionComesFromTheSourceAddress) {
    origin.put("/final", {.body = "jpeg bytes", .contentType = "image/jpeg"});
    // /short redirects to /final. The cached file is stored under the key of /short, and since
    // /short has no extension, jpg comes from the image/jpeg type.
    origin.put("/short", {.body = "", .status = 302, .extraHeaders = {"Location: /final"}});
    auto r = fetch(origin.url("/short"), "image");
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(readFile(cache->mediaDir() / (r->key + ".jpg")), "jpeg bytes");
}

TEST_F(MediaDownloadTest, TheExtensionComesFromTheAddressOrTheContentType) {
    struct Case {
        const char* path;
        std::optional<std::string> contentType;
        const char* kind;
        const char* extension;  // nullptr: the image message
    };
    // A known extension in the path wins and is lowercased (PHOTO.JPG gives jpg). The query is
    // ignored, so pic.php with a .jpg query falls back to the type or fails without one. For
    // video, m3u8 and jpg are not taken from the path, so mp4 or the type applies.
    const Case cases[] = {
        {"/img/PHOTO.JPG", "text/plain", "image", "jpg"},
        {"/img/noext", "image/PNG; charset=utf-8", "image", "png"},
        {"/img/pic.php?name=x.jpg", "image/gif", "image", "gif"},
        {"/img/blob", "application/octet-stream", "image", nullptr},
        {"/img/pic.php?name=y.jpg", std::nullopt, "image", nullptr},
        {"/live/index.m3u8", "application/vnd.apple.mpegurl", "video", "mp4"},
        {"/v/clip.MOV", std::nullopt, "video", "mov"},
        {"/v/clip", "video/quicktime", "video", "mov"},
        {"/v/clip.jpg", "video/x-m4v", "video", "m4v"},
    };
    for (const auto& c : cases) {
        const std::string target = c.path;
        // The origin matches paths without the query string, so the resource is registered under
        // the part before '?'.
        origin.put(target.substr(0, target.find('?')), {.body = "bytes of " + target, .contentType = c.contentType});
        const std::string url = origin.url(target);
        auto r = fetch(url, c.kind);
        if (!c.extension) {
            ASSERT_FALSE(r.ok()) << c.path;
            EXPECT_EQ(r.message(), "无法识别图片格式，已回退远程加载");
            // An unrecognized image format leaves no part file behind.
            EXPECT_FALSE(std::filesystem::exists(partFor(url))) << c.path;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.path << ": " << r.message();
        EXPECT_TRUE(std::filesystem::exists(cache->mediaDir() / (r->key + "." + c.extension))) << c.path;
    }
}

TEST(ChooseExtensionTest, FollowsTheAddressThenTheMediaType) {
    struct Case {
        const char* path;
        std::optional<std::string> type;
        const char* kind;
        const char* extension;  // nullptr: failure
    };
    // "/a/b." has an empty extension, so the type decides. Types are trimmed, case-insensitive and
    // stripped of parameters. "/a.jpg/" ends in an empty component, and tiff is not accepted. For
    // video, webm maps to mp4 by either route.
    const Case cases[] = {
        {"/a/b.jpeg", std::nullopt, "image", "jpeg"},
        {"/a/b.Svg", "text/html", "image", "svg"},
        {"/a/.jpg", "image/webp", "image", "webp"},  // a name starting with a dot has no extension
        {"/a/b.", "image/jpg", "image", "jpg"},
        {"/a/b.mp4", "image/x-ms-bmp", "image", "bmp"},
        {"/a/b", "image/vnd.microsoft.icon", "image", "ico"},
        {"/a/b", " Image/SVG+XML ;q=1", "image", "svg"},
        {"/a/b", "", "image", nullptr},
        {"/a.jpg/", "image/tiff", "image", nullptr},
        {"/a/b.M4V", std::nullopt, "video", "m4v"},
        {"/a/b.webm", "video/webm", "video", "mp4"},
        {"/a/b", std::nullopt, "video", "mp4"},
    };
    for (const auto& c : cases) {
        auto r = chooseExtension(c.path, c.type, c.kind);
        if (!c.extension) {
            ASSERT_FALSE(r.ok()) << c.path;
            EXPECT_EQ(r.message(), "无法识别图片格式，已回退远程加载");
        } else {
            ASSERT_TRUE(r.ok()) << c.path;
            EXPECT_EQ(r.value(), c.extension) << c.path;
        }
    }
}

TEST_F(MediaDownloadTest, EvictionAfterADownloadMayTakeTheNewEntryToo) {
    origin.put("/a.mp4", {.body = std::string(100, 'a')});
    origin.put("/b.mp4", {.body = std::string(100, 'b')});
    // Two 100-byte files fill limits of 200 bytes and 2 files exactly, so neither is evicted.
    ASSERT_TRUE(fetch(origin.url("/a.mp4"), "video", std::nullopt, {200, 2}).ok());
    clock.set(2'000'000);
    ASSERT_TRUE(fetch(origin.url("/b.mp4"), "video", std::nullopt, {200, 2}).ok());
    EXPECT_EQ(rows(), 2);  // exactly at both limits

    // Ownership moves into a shared_ptr for the server, so `cache` is empty after this line.
    std::shared_ptr<MediaCache> shared(std::move(cache));
    auto server = startLocalMediaServer(shared);
    ASSERT_TRUE(server.ok()) << server.message();
    origin.put("/c.mp4", {.body = "newest"});
    // A limit of 0 files evicts everything, including the entry just written. cacheMedia still
    // reports success with the downloaded size.
    auto r = cacheMedia(*shared, server.value()->baseUrl(), {origin.url("/c.mp4"), "video", std::nullopt}, {1000, 0});
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_FALSE(r->cacheHit);
    EXPECT_EQ(r->fileSize, 6u);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared->mediaDir()), {}), 0);

    // The returned localUrl now points at an evicted key, so the server answers 404.
    const auto answer = httpGet(server.value()->port(), "/media/" + r->key);
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 404 Not Found");
}

TEST_F(MediaDownloadTest, ResolveAnswersTouchesOrForgets) {
    const std::string url = origin.url("/r.mp4");
    // With no row for the URL, the result is success holding no value.
    auto none = resolveCachedMedia(*cache, kBase, url);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());

    origin.put("/r.mp4", {.body = "r"});
    auto cached = fetch(url);
    ASSERT_TRUE(cached.ok());
    clock.set(5'000'000);
    // A hit returns the same localUrl the download gave and touches last_accessed to 5000.
    auto local = resolveCachedMedia(*cache, kBase, url);
    ASSERT_TRUE(local.ok());
    EXPECT_EQ(local.value(), cached->localUrl);
    EXPECT_EQ(queryInt(db(), "SELECT last_accessed FROM media_cache"), 5000);

    std::filesystem::remove(cache->mediaDir() / (cached->key + ".mp4"));
    // A row whose file is missing resolves to nothing and its row is deleted.
    auto gone = resolveCachedMedia(*cache, kBase, url);
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone.value().has_value());
    EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace player::cache
