/*
 * Tests the screen calls that read the play direction, report the resolution, and set or read the
 * sync master host, each against a local server that answers every request with one JSON text.
 * serve replaces the server and builds a store pointed at its /mapi base. lastRequest and
 * sortedForm read the newest recorded request. The cases pin down which JSON shapes are accepted,
 * which give an empty value and which fail, and that arguments are posted as given.
 */
#include "api/screen_calls.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/service_client.hpp"
#include "test_config.hpp"
#include "test_http_server.hpp"

namespace player::api {
namespace {

using namespace testing;
using Form = std::vector<std::pair<std::string, std::string>>;

class ScreenCallsTest : public ::testing::Test {
protected:
    void serve(std::string answer) {
        answer_ = std::move(answer);
        server_ = std::make_unique<TestHttpServer>([this](const RecordedRequest&) { return respondJson(answer_); });
        config_ = std::make_unique<TestConfig>(server_->baseUrl() + "/mapi");
    }
    // Copies the recorded requests into seen_ so the returned reference outlives the call; it
    // assumes at least one request was made.
    const RecordedRequest& lastRequest() {
        seen_ = server_->requests();
        return seen_.back();
    }
    Form sortedForm() {
        Form form = parseForm(lastRequest().body);
        std::sort(form.begin(), form.end());
        return form;
    }

    std::unique_ptr<ServiceClient> client_ = std::move(ServiceClient::create()).value();
    std::string answer_;
    std::unique_ptr<TestHttpServer> server_;
    std::unique_ptr<TestConfig> config_;
    std::vector<RecordedRequest> seen_;
};

// playDirection counts only as a JSON integer; 2.0, the string "2" and null give an empty value
// without an error. Integers are cut to their low 32 bits: 4294967298 is 2^32 + 2 and gives 2, and
// 2147483648 is 2^31 and gives INT32_MIN. 9223372036854775808 is past the signed 64-bit range and
// gives empty.
TEST_F(ScreenCallsTest, PlayDirectionIsAnIntegerCutToItsLow32Bits) {
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"2", 2},
        {"2.0", std::nullopt},
        {"\"2\"", std::nullopt},
        {"null", std::nullopt},
        {"5", 5},
        {"-1", -1},
        {"4294967298", 2},
        {"2147483648", INT32_MIN},
        {"9223372036854775808", std::nullopt},  // does not fit a signed 64-bit integer
    };
    for (const auto& [value, expected] : cases) {
        serve(std::string(R"({"code":1,"params":{"playDirection":)") + value + "}}");
        auto direction = loadScreenOrientation(*client_, config_->store(), "tok");
        ASSERT_TRUE(direction.ok()) << value << ": " << direction.message();
        EXPECT_EQ(*direction, expected) << value;
    }
    // A missing playDirection is also empty, but params that is not an object is an error and
    // writes nothing.
    serve(R"({"code":1,"params":{}})");
    EXPECT_EQ(*loadScreenOrientation(*client_, config_->store(), "tok"), std::nullopt);
    EXPECT_EQ(lastRequest().target, "/mapi/client/getScreenInfoFromClient");
    EXPECT_EQ(parseForm(lastRequest().body), (Form{{"authToken", "tok"}}));

    serve(R"({"code":1,"params":"2"})");
    auto noParams = loadScreenOrientation(*client_, config_->store(), "tok");
    ASSERT_FALSE(noParams.ok());
    EXPECT_EQ(noParams.message(), "接口响应缺少 params 对象");
    EXPECT_FALSE(config_->written());
}

// Width and height go out as decimal text in argument order, and the host is sent unchanged,
// trailing space included. A refusal returns the service text from both calls.
TEST_F(ScreenCallsTest, ResolutionAndMasterHostAreSentAsGiven) {
    serve(R"({"code":1})");
    ASSERT_TRUE(updateResolution(*client_, config_->store(), "tok", 1080, 1920).ok());
    EXPECT_EQ(lastRequest().target, "/mapi/client/updateResolution");
    EXPECT_EQ(sortedForm(), (Form{{"authToken", "tok"}, {"height", "1920"}, {"width", "1080"}}));

    ASSERT_TRUE(updateMasterHost(*client_, config_->store(), "tok", "192.168.1.20:47000 ").ok());
    EXPECT_EQ(lastRequest().target, "/mapi/syncplay/updateHost");
    EXPECT_EQ(sortedForm(), (Form{{"authToken", "tok"}, {"host", "192.168.1.20:47000 "}}));

    serve(R"({"code":0,"msg":"无权限"})");
    Status refused = updateResolution(*client_, config_->store(), "tok", 1, 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "无权限");
    Status refusedHost = updateMasterHost(*client_, config_->store(), "tok", "h");
    ASSERT_FALSE(refusedHost.ok());
    EXPECT_EQ(refusedHost.message(), "无权限");
}

// Only a string host succeeds, the empty string included. A missing, null or numeric host shares
// one text, absent params has its own, and code 0 without msg falls back to the generic failure
// text.
TEST_F(ScreenCallsTest, MasterHostMustBeAString) {
    const std::pair<const char*, Result<std::string>> cases[] = {
        {R"({"code":1,"params":{"host":"10.0.0.2:47000"}})", std::string("10.0.0.2:47000")},
        {R"({"code":1,"params":{"host":""}})", std::string()},
        {R"({"code":1,"params":{}})", fail("联屏接口未返回主机地址")},
        {R"({"code":1,"params":{"host":null}})", fail("联屏接口未返回主机地址")},
        {R"({"code":1,"params":{"host":47000}})", fail("联屏接口未返回主机地址")},
        {R"({"code":1})", fail("接口响应缺少 params 对象")},
        {R"({"code":0})", fail("服务端返回失败")},
    };
    for (const auto& [answer, expected] : cases) {
        serve(answer);
        auto host = getMasterHost(*client_, config_->store(), "tok");
        // ok must match first, so the value or the message is compared only when both sides agree
        // on success.
        ASSERT_EQ(host.ok(), expected.ok()) << answer;
        if (expected.ok())
            EXPECT_EQ(*host, *expected) << answer;
        else
            EXPECT_EQ(host.message(), expected.message()) << answer;
    }
    EXPECT_EQ(lastRequest().target, "/mapi/syncplay/getMasterHost");
}

}  // namespace
}  // namespace player::api
