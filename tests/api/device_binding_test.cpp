/*
 * Tests the device binding calls against a local HTTP test server: registration through
 * initializeDevice, bind-state polling, token login and unbinding, plus one store whose validation
 * refuses a write. Each BindingTest case calls serve first. That call replaces the server, its
 * canned JSON answer and the TestConfig pointed at it, so requests() and config_ always reflect
 * the latest serve. Each test then checks three things together: the target and form each call
 * posts, the Result or Status text that comes back, and whether the store was written and which
 * token it holds.
 */
#include "api/device_binding.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/service_client.hpp"
#include "test_config.hpp"
#include "test_crypto.hpp"
#include "test_http_server.hpp"

namespace player::api {
namespace {

using namespace testing;
using Form = std::vector<std::pair<std::string, std::string>>;

// Sorts a copy of the field pairs so a comparison ignores the order in which the client sends
// them; duplicate pairs stay and still count.
Form sorted(Form form) {
    std::sort(form.begin(), form.end());
    return form;
}

// Screen size and OS texts passed to every initialize call; they come back in the posted form as
// screenWidth, screenHeight, osBrand, osModel and osVersion.
const InitDeviceRequest kRequest{1920, 1080, "Linux", "Debian 12", "6.1.0"};

// One service answer per test, the requests it saw, and the store.
class BindingTest : public ::testing::Test {
protected:
    // Must run before initialize or requests. It builds a new server that gives answer to every
    // request, and a TestConfig whose API base ends in /mapi/ and holds the given token and
    // orientation; the previous server and store are dropped.
    void serve(std::string answer, const std::string& token = "", std::int32_t orientation = 1) {
        answer_ = std::move(answer);
        // The handler captures this, not the string, so it answers with whatever answer_ holds
        // when the request arrives.
        server_ = std::make_unique<TestHttpServer>([this](const RecordedRequest&) { return respondJson(answer_); });
        config_ = std::make_unique<TestConfig>(server_->baseUrl() + "/mapi/", token, orientation);
    }
    Result<InitDeviceResult> initialize() { return initializeDevice(*client_, config_->store(), kRequest); }
    std::vector<RecordedRequest> requests() const { return server_->requests(); }

    // One client per test, reused across every serve call; value() assumes that creating it
    // succeeded.
    std::unique_ptr<ServiceClient> client_ = std::move(ServiceClient::create()).value();
    std::string answer_;
    std::unique_ptr<TestHttpServer> server_;
    std::unique_ptr<TestConfig> config_;
};

// A successful registration posts one request to client/initV2, and its form, compared without
// order, holds exactly these thirteen pairs. The deviceId sent must equal the one the store holds
// afterwards, and that id is 32 characters long.
TEST_F(BindingTest, RegistrationSendsExactlyTheThirteenFields) {
    serve(R"({"code":1,"params":{"deviceUniqueId":"D-1"}})");
    ASSERT_TRUE(initialize().ok());
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/mapi/client/initV2");
    const auto cfg = config_->snapshot();
    EXPECT_EQ(sorted(parseForm(seen[0].body)), sorted({
                                                   {"appName", "orvane"},
                                                   {"deviceId", cfg.deviceId},
                                                   {"appstore", ""},
                                                   {"channelCode", ""},
                                                   {"channelName", "ORVANE"},
                                                   {"clientType", "WINDOWS"},
                                                   {"clientVersion", "0.1.0"},
                                                   {"osBrand", "Linux"},
                                                   {"osModel", "Debian 12"},
                                                   {"osVersion", "6.1.0"},
                                                   {"osApiVersion", "desktop"},
                                                   {"screenWidth", "1920"},
                                                   {"screenHeight", "1080"},
                                               }));
    EXPECT_EQ(cfg.deviceId.size(), 32u);
}

// The string "true" does not count as true for unbindDisable. The result then keeps only the id
// with unbindDisable false, drops programs unread even though they are not an encrypted string,
// and the store is not written.
TEST_F(BindingTest, AnUnboundDeviceGetsOnlyItsCodeAndNothingIsWritten) {
    serve(R"({"code":1,"params":{"deviceUniqueId":"D-1","unbindDisable":"true","programs":{"not":"encrypted"}}})");
    auto result = initialize();
    ASSERT_TRUE(result.ok()) << result.message();
    // dump compares exact text, so both the key order and the absence of authToken and programs
    // count.
    EXPECT_EQ(toJson(*result).dump(), R"({"deviceUniqueId":"D-1","unbindDisable":false})");
    EXPECT_FALSE(config_->written());
    EXPECT_EQ(config_->snapshot().authToken, "");
}

// When unbindDisable is the boolean true, the result adds authToken and the decrypted programs,
// and the token replaces the stored old-token even when it is empty. The loop runs twice, with
// tok-9 and with an empty token, each time with a fresh server and store.
TEST_F(BindingTest, ABoundDeviceStoresItsTokenEvenWhenEmpty) {
    const std::string programs = encryptPlaylist(R"([{"type":1}])");
    for (const std::string token : {"tok-9", ""}) {
        serve(Json{{"code", 1},
                   {"params",
                    {{"unbindDisable", true}, {"programs", programs}, {"authToken", token}, {"deviceUniqueId", "D-2"}}}}
                  .dump(),
              "old-token");
        auto result = initialize();
        ASSERT_TRUE(result.ok()) << result.message();
        // The token is spliced into the expected text, so the empty case expects authToken as an
        // empty string rather than a missing key.
        EXPECT_EQ(toJson(*result),
                  Json::parse(R"({"deviceUniqueId":"D-2","authToken":")" + token +
                              R"(","programs":[{"type":1}],"unbindDisable":true})"));
        // The first key must be deviceUniqueId even though authToken sorts before it, so toJson
        // keeps a set key order rather than an alphabetical one.
        EXPECT_EQ(toJson(*result).begin().key(), "deviceUniqueId");
        ASSERT_TRUE(config_->written()) << "token " << token;
        EXPECT_EQ(config_->snapshot().authToken, token);
        // On disk a non-empty token appears with a sealed: prefix, while an empty token is written
        // as plain empty text.
        EXPECT_EQ(config_->file()["authToken"], token.empty() ? "" : "sealed:" + token);
    }
}

// Each answer fails at a different stage: bad Base64, decryption of empty text, invalid decrypted
// JSON, a missing or non-string deviceUniqueId, params that is not an object, and a refusal whose
// msg is passed through. Every answer offers the token fresh, and none of them may reach the
// store.
TEST_F(BindingTest, AFailedRegistrationStoresNoToken) {
    const char* base = R"({"code":1,"params":{"deviceUniqueId":"D-3","authToken":"fresh","programs":")";
    const std::pair<std::string, std::string> cases[] = {
        {std::string(base) + R"(not base64!"}})", "节目单 Base64 无效："},
        {std::string(base) + R"("}})", "节目单 AES 解密失败"},
        {std::string(base) + encryptPlaylist("{oops") + R"("}})", "解密节目单 JSON 无效："},
        {R"({"code":1,"params":{"authToken":"fresh"}})", "初始化响应缺少 deviceUniqueId"},
        {R"({"code":1,"params":{"deviceUniqueId":7,"authToken":"fresh"}})", "初始化响应缺少 deviceUniqueId"},
        {R"({"code":1,"params":"fresh"})", "接口响应缺少 params 对象"},
        {R"({"code":0,"msg":"设备已停用","params":{"deviceUniqueId":"D","authToken":"fresh"}})", "设备已停用"},
    };
    for (const auto& [answer, expected] : cases) {
        serve(answer);
        auto result = initialize();
        ASSERT_FALSE(result.ok()) << answer;
        // rfind from position 0 matches only at the start, so this checks that the message begins
        // with the expected text; texts ending in a colon have a cause after it.
        EXPECT_EQ(result.message().rfind(expected, 0), 0u) << answer << ": " << result.message();
        EXPECT_FALSE(config_->written()) << answer;
        EXPECT_EQ(config_->snapshot().authToken, "") << answer;
    }
}

// checkBindState gives a token only when code is the integer 1 and params is a string, the empty
// string included. A string code, a refusal, an object params or a non-object answer all give an
// empty optional that is still ok, and none of them writes the store.
TEST_F(BindingTest, BindStateIsATokenOnlyForCodeOneWithAStringParams) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"code":1,"params":"tok-5"})", "tok-5"},
        {R"({"code":1,"params":""})", ""},
        {R"({"code":1,"params":{"authToken":"tok"}})", std::nullopt},
        {R"({"code":1})", std::nullopt},
        {R"({"code":"1","params":"tok"})", std::nullopt},
        {R"({"code":0,"msg":"未绑定","params":"tok"})", std::nullopt},
        {R"(["tok"])", std::nullopt},
    };
    for (const auto& [answer, expected] : cases) {
        serve(answer);
        auto token = checkBindState(*client_, config_->store(), "CODE 1", "dev-1");
        ASSERT_TRUE(token.ok()) << answer << ": " << token.message();
        EXPECT_EQ(*token, expected) << answer;
        EXPECT_FALSE(config_->written()) << answer;
    }
    // Only the first request is checked: deviceCode then deviceId, in that order, with the space
    // in CODE 1 surviving the form encoding.
    EXPECT_EQ(parseForm(requests().at(0).body), (Form{{"deviceCode", "CODE 1"}, {"deviceId", "dev-1"}}));
    EXPECT_EQ(requests().at(0).target, "/mapi/client/checkQrCodeBindState");

    // An HTTP 502 does fail. The message names the path relative to the /mapi base, followed by
    // the status code and its phrase.
    TestHttpServer failing([](const RecordedRequest&) { return respond(502, "Bad Gateway", ""); });
    TestConfig config(failing.baseUrl());
    auto failed = checkBindState(*client_, config.store(), "c", "d");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.message(), "/client/checkQrCodeBindState 返回 HTTP 502 Bad Gateway");
}

// A login accepted with code 1 posts the token with three fixed fields and then stores it, sealed
// on disk. A refusal returns the service's message text.
TEST_F(BindingTest, LoginConfirmsAndStoresTheToken) {
    serve(R"({"code":1})");
    ASSERT_TRUE(loginByToken(*client_, config_->store(), "tok 7").ok());
    EXPECT_EQ(requests().at(0).target, "/mapi/client/login");
    EXPECT_EQ(sorted(parseForm(requests().at(0).body)), sorted({{"authToken", "tok 7"},
                                                                {"loginMode", "WINDOWS"},
                                                                {"channelName", "ORVANE"},
                                                                {"clientVersion", "0.1.0"}}));
    EXPECT_EQ(config_->snapshot().authToken, "tok 7");
    EXPECT_EQ(config_->file()["authToken"], "sealed:tok 7");

    // The second serve builds a fresh store with an empty token, so the empty snapshot shows that
    // the refused tok 8 was never stored.
    serve(R"({"code":0,"message":"令牌无效"})");
    Status refused = loginByToken(*client_, config_->store(), "tok 8");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "令牌无效");
    EXPECT_FALSE(config_->written());
    EXPECT_EQ(config_->snapshot().authToken, "");
}

// A successful unbind posts only the stored token, then writes the record with an empty token and
// orientation back to 1. A refused unbind keeps tok-u and orientation 3 and writes nothing.
TEST_F(BindingTest, UnbindingClearsTheTokenAndResetsOrientation) {
    serve(R"({"code":1})", "tok-u", 3);
    ASSERT_TRUE(unbindDevice(*client_, config_->store()).ok());
    EXPECT_EQ(requests().at(0).target, "/mapi/client/unbindByToken");
    EXPECT_EQ(parseForm(requests().at(0).body), (Form{{"authToken", "tok-u"}}));
    const Json file = config_->file();
    EXPECT_EQ(file["authToken"], "");
    EXPECT_EQ(file["orientation"], 1);

    serve(R"({"code":0,"msg":"管理端禁止解绑"})", "tok-u", 3);
    Status refused = unbindDevice(*client_, config_->store());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "管理端禁止解绑");
    EXPECT_FALSE(config_->written());
    EXPECT_EQ(config_->snapshot().authToken, "tok-u");
    EXPECT_EQ(config_->snapshot().orientation, 3);
}

// With no stored token the call fails before any request goes out.
TEST_F(BindingTest, UnbindingWithoutATokenSendsNothing) {
    serve(R"({"code":1})");
    Status s = unbindDevice(*client_, config_->store());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "当前设备尚未绑定");
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace player::api

namespace player::api {
namespace {

// A record loaded from disk is not validated; storing a token is, and a
// record that fails validation is not written.
TEST(BindingValidationTest, AStoreThatFailsValidationRejectsTheTokenAndKeepsTheFile) {
    // The server accepts any login, so the failure below can only come from validating the record
    // when the token is stored.
    TestHttpServer server([](const RecordedRequest&) { return respondJson(R"({"code":1})"); });
    TempDir dir;
    // Starts from the defaults, points apiHost at the test server and gives a 32-character device
    // id, but sets cdnHost to text that is not a URL.
    Json record = config::toJson(config::defaultConfig());
    record["apiHost"] = server.baseUrl();
    record["cdnHost"] = "not a url";
    record["deviceId"] = "0123456789abcdef0123456789abcdef";
    const std::filesystem::path file = dir.path() / "config.json";
    { std::ofstream(file) << record.dump(2); }
    MarkingProtector protector;
    auto store = config::ConfigStore::open(dir.path(), protector);
    ASSERT_TRUE(store.ok()) << store.message();
    const auto before = std::filesystem::last_write_time(file);
    // The file time is moved an hour back, so any rewrite would show up as a changed time.
    std::filesystem::last_write_time(file, before - std::chrono::hours(1));

    auto client = std::move(ServiceClient::create()).value();
    // **store unwraps the Result and then the pointer it holds.
    Status s = loginByToken(*client, **store, "tok");
    ASSERT_FALSE(s.ok());
    // The validation text names the failing field; the unchanged, backdated file time then shows
    // the file was left alone.
    EXPECT_EQ(s.message(), "cdnHost 不是有效 URL");
    EXPECT_EQ(std::filesystem::last_write_time(file), before - std::chrono::hours(1));
}

}  // namespace
}  // namespace player::api
