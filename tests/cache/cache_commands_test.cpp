/*
 * Tests the cache_media, resolve_cached_media and scan_media_files commands against a real media
 * cache and a local media server that SetUp starts, plus the startup step that creates both. A
 * MediaOrigin serves source files over HTTP and records requests, so a test can check that
 * rejected arguments never reached the network. Calls wait on a promise because cache_media is
 * registered as asynchronous and its reply may come from another thread. The last test builds the
 * app state through createAppState and checks both its success path and the message given when the
 * cache folder cannot be opened.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "app/shell_services.hpp"
#include "app/startup.hpp"
#include "cache/local_media_server.hpp"
#include "cache/media_cache.hpp"
#include "config/config_store.hpp"
#include "core/runtime.hpp"
#include "core/sha256.hpp"
#include "media_origin.hpp"
#include "platform/platform.hpp"
#include "test_support.hpp"

namespace player::app {
namespace {

using cache::testing::httpGet;
using cache::testing::MediaOrigin;
using cache::testing::TempDir;
using cache::testing::writeFile;

struct NullEvents : EventSink {
    void emit(std::string_view, const Json&) override {}
};
struct NullShell : ShellServices {
    void requestRestart() override {}
    void requestExit(int) override {}
};
// Stores tokens unchanged and never recovers one, which is enough here because these tests never
// read the auth token.
struct PlainProtector : platform::TokenProtector {
    Result<std::string> protect(std::string_view plain) const override { return std::string(plain); }
    std::optional<std::string> unprotect(std::string_view) const override { return std::nullopt; }
};

class CacheCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerCacheCommands(table);
        auto config = config::ConfigStore::open(dir.path() / "config", protector);
        ASSERT_TRUE(config.ok()) << config.message();
        state.config = std::move(config.value());
        auto opened = cache::openMediaCache(dir.path() / "cache");
        ASSERT_TRUE(opened.ok()) << opened.message();
        // The cache goes into a shared_ptr so that the server started next can be handed the same
        // pointer as the state.
        state.cache = std::shared_ptr<cache::MediaCache>(std::move(opened.value()));
        auto server = cache::startLocalMediaServer(state.cache);
        ASSERT_TRUE(server.ok()) << server.message();
        state.mediaServer = std::move(server.value());
        state.baseUrl = state.mediaServer->baseUrl();
    }

    // Blocks on the future until the reply callback runs, whether invoke answers inline or from a
    // worker; a command that never replied would block here.
    Result<Json> call(std::string_view name, const Json& args) {
        std::promise<Result<Json>> done;
        auto future = done.get_future();
        table.invoke(name, args, context, [&done](Result<Json> r) { done.set_value(std::move(r)); });
        return future.get();
    }

    TempDir dir;
    PlainProtector protector;
    CommandTable table;
    AppState state;
    NullEvents events;
    NullShell shell;
    Runtime runtime{1, 2};
    CommandContext context{state, events, shell, runtime};
    MediaOrigin origin;
};

TEST_F(CacheCommandsTest, RegistersTheThreeCommandsWithTheirSchemas) {
    ASSERT_TRUE(table.contains("cache_media"));
    EXPECT_EQ(table.find("cache_media")->exec, Exec::Async);
    EXPECT_EQ(table.find("resolve_cached_media")->exec, Exec::Sync);
    EXPECT_EQ(table.find("scan_media_files")->exec, Exec::Sync);

    // Each argument set is invalid: the first lacks mediaKind, the second has a number for
    // expectedSha256, and the third has a number for sourceUrl. The empty request log afterwards
    // shows that none of them started a download.
    const Json rejected[] = {
        Json{{"sourceUrl", "http://x/a.mp4"}},
        Json{{"sourceUrl", "http://x/a.mp4"}, {"mediaKind", "video"}, {"expectedSha256", 5}},
        Json{{"sourceUrl", 1}, {"mediaKind", "video"}},
    };
    for (const auto& args : rejected) EXPECT_FALSE(call("cache_media", args).ok()) << args.dump();
    EXPECT_FALSE(call("scan_media_files", Json{{"paths", Json::array({"a", 1})}}).ok());
    EXPECT_FALSE(call("resolve_cached_media", Json::object()).ok());
    EXPECT_TRUE(origin.requests().empty());
}

TEST_F(CacheCommandsTest, CachesResolvesAndServesThroughTheCommands) {
    origin.put("/v/a.mp4", {.body = "video bytes"});
    const std::string url = origin.url("/v/a.mp4");
    auto cached = call("cache_media", Json{{"sourceUrl", url}, {"mediaKind", "video"}, {"expectedSha256", nullptr}});
    ASSERT_TRUE(cached.ok()) << cached.message();
    // The key is the SHA-256 hex of the full source URL, so localUrl and later lookups derive from
    // the URL alone; adding "?other" changes the key, so that lookup returns null.
    const std::string key = sha256Hex(url);
    // Comparing dumps makes the reply's field order count as well as its values; fileSize 11 is
    // the length of "video bytes".
    EXPECT_EQ(cached.value().dump(),
              Json({{"key", key},
                    {"sourceUrl", url},
                    {"localUrl", state.baseUrl + "/media/" + key},
                    {"fileSize", 11},
                    {"sha256", sha256Hex("video bytes")},
                    {"cacheHit", false}})
                  .dump());

    auto resolved = call("resolve_cached_media", Json{{"sourceUrl", url}});
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(resolved.value(), state.baseUrl + "/media/" + key);
    EXPECT_EQ(httpGet(state.mediaServer->port(), "/media/" + key).body, "video bytes");
    EXPECT_EQ(call("resolve_cached_media", Json{{"sourceUrl", url + "?other"}}).value(), Json(nullptr));

    auto failed = call("cache_media", Json{{"sourceUrl", "ftp://x/a.mp4"}, {"mediaKind", "video"}});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.message(), "仅缓存 http/https 媒体");
}

TEST_F(CacheCommandsTest, TheLimitsComeFromTheConfigurationOfTheMoment) {
    // With the file limit at zero the download still reports success, but resolve then finds
    // nothing, so the command must read the limits from the config at call time.
    ASSERT_TRUE(state.config->update([](config::AppConfig& c) { c.maxCacheFiles = 0; }).ok());
    origin.put("/v/b.mp4", {.body = "b"});
    const std::string url = origin.url("/v/b.mp4");
    auto cached = call("cache_media", Json{{"sourceUrl", url}, {"mediaKind", "video"}});
    ASSERT_TRUE(cached.ok()) << cached.message();
    EXPECT_EQ(call("resolve_cached_media", Json{{"sourceUrl", url}}).value(), Json(nullptr));
}

TEST_F(CacheCommandsTest, ScansFilesInTheOrderGiven) {
    writeFile(dir.path() / "a.mp4", "ftyp avc1 mp4a");
    auto r = call("scan_media_files",
                  Json{{"paths", Json::array({(dir.path() / "a.mp4").string(), (dir.path() / "b.mp4").string()})}});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().size(), 2u);
    EXPECT_EQ(r.value()[0]["compatible"], true);
    // The missing b.mp4 still gets a result in its own position, with the read-failure marker as
    // its container.
    EXPECT_EQ(r.value()[1]["container"], "读取失败");
    EXPECT_EQ(call("scan_media_files", Json{{"paths", Json::array()}}).value(), Json::array());
}

TEST(StartupCacheStepsTest, OpensTheCacheAndStartsTheServerOrSaysWhichFailed) {
    TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    NullEvents events;
    Runtime runtime{1, 1};

    auto state = createAppState({dir.path() / "config", dir.path() / "cache"}, runtime, events);
    ASSERT_TRUE(state.ok()) << state.message();
    ASSERT_TRUE(state.value()->cache);
    EXPECT_EQ(state.value()->cache->mediaDir(), dir.path() / "cache" / "media");
    EXPECT_EQ(state.value()->baseUrl, "http://127.0.0.1:" + std::to_string(state.value()->mediaServer->port()));
    // A well-formed but unknown key must get a 404, which shows the server is listening at the
    // reported port.
    EXPECT_EQ(httpGet(state.value()->mediaServer->port(), "/media/" + std::string(64, 'a')).statusLine,
              "HTTP/1.1 404 Not Found");

    // A plain file where the cache folder should be makes opening the cache fail; the message must
    // start with the cache-open prefix and carry a reason after it.
    writeFile(dir.path() / "not-a-folder", "");
    auto failed = createAppState({dir.path() / "config", dir.path() / "not-a-folder"}, runtime, events);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.message().rfind("打开媒体缓存失败：", 0), 0u) << failed.message();
    EXPECT_GT(failed.message().size(), std::string("打开媒体缓存失败：").size());
}

}  // namespace
}  // namespace player::app
