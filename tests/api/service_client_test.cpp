/*
 * Tests ServiceClient::postForm and the envelope helpers. postForm joins a base URL and a path,
 * posts the fields form-encoded, follows redirects and parses the body as JSON. Each way it can
 * fail has its own message, which names only the path and never the base URL or the posted token.
 * checkEnvelope accepts only an integer code of 1 and otherwise returns the service's text;
 * paramsObject adds the rule that params is an object; httpStatusText pairs a code with its
 * standard phrase. The servers are driven by scripts of sends, delays and resets.
 */
#include "api/service_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "test_http_server.hpp"

namespace player::api {
namespace {

using namespace testing;

// Throws rather than returning an empty pointer, so a client that cannot be created stops the test
// at once.
std::unique_ptr<ServiceClient> makeClient() {
    auto client = ServiceClient::create();
    if (!client) throw std::runtime_error(client.message());
    return std::move(client).value();
}

// Trailing slashes on the base are dropped before the path is added, so all three suffixes reach
// /mapi/client/login. The Authorization header is empty, the token travels only in the form, and
// an empty value is still sent as a field.
TEST(PostFormTest, JoinsTheBaseWithoutTrailingSlashesAndPostsTheFormEncoded) {
    TestHttpServer server([](const RecordedRequest&) { return respondJson(R"({"code":1})"); });
    auto client = makeClient();
    const FormFields fields = {{"authToken", "a b&c=d/é"}, {"host", "192.168.1.5:7000"}, {"empty", ""}};

    for (const char* suffix : {"/mapi", "/mapi/", "/mapi///"}) {
        auto answer = client->postForm(server.baseUrl() + suffix, "/client/login", fields);
        ASSERT_TRUE(answer.ok()) << suffix << ": " << answer.message();
        EXPECT_EQ(*answer, Json::parse(R"({"code":1})"));
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/mapi/client/login");
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(r.header("Authorization"), "");
        EXPECT_EQ(parseForm(r.body), fields);
    }
    // Space as "+", reserved bytes and UTF-8 percent-encoded.
    EXPECT_EQ(requests[0].body.substr(0, 41), "authToken=a+b%26c%3Dd%2F%C3%A9&host=192.1");
}

// The message names the earliest stage that failed: sending, reading the body, HTTP status, then
// JSON. A 503 with a valid JSON body therefore fails on its status. The phrase is the standard one
// whatever the server sent, and 599 has no standard phrase.
TEST(PostFormTest, EveryFailureStageHasItsOwnText) {
    const std::string token = "secret-device-token";
    struct Case {
        const char* label;
        Script script;
        std::string expected;  // the whole text, or its beginning when `prefixOnly`
        bool prefixOnly;
    };
    const std::vector<Case> cases = {
        {"status with its phrase", respond(404, "Nope", "<html>missing</html>"), "/client/login 返回 HTTP 404 Not Found", false},
        {"status without a standard phrase", respond(599, "Whatever", "{}"),
         "/client/login 返回 HTTP 599 <unknown status code>", false},
        {"server error with a JSON body", respond(503, "Busy", R"({"code":1})"),
         "/client/login 返回 HTTP 503 Service Unavailable", false},
        // The head says 500, but the body never arrives whole: reading fails first.
        {"500 head then reset",
         {send("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\n{\"co"), delay(50), reset()},
         "读取 /client/login 响应失败：", true},
        {"200 head then reset",
         {send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"co"), delay(50), reset()},
         "读取 /client/login 响应失败：", true},
        {"body that is not JSON", respond(200, "OK", "<html>hello</html>"), "/client/login 响应不是 JSON：", true},
        {"empty body", respond(200, "OK", ""), "/client/login 响应不是 JSON：", true},
        {"two JSON values", respond(200, "OK", "{} {}"), "/client/login 响应不是 JSON：", true},
        {"connection dropped before any answer", {reset()}, "请求 /client/login 失败：", true},
    };
    // One client serves every case, each with its own server; the handler captures c by reference,
    // and the server lives only for that iteration.
    auto client = makeClient();
    for (const auto& c : cases) {
        TestHttpServer server([&](const RecordedRequest&) { return c.script; });
        auto answer = client->postForm(server.baseUrl() + "/mapi", "/client/login", {{"authToken", token}});
        ASSERT_FALSE(answer.ok()) << c.label;
        if (c.prefixOnly) {
            EXPECT_EQ(answer.message().rfind(c.expected, 0), 0u) << c.label << ": " << answer.message();
            EXPECT_GT(answer.message().size(), c.expected.size()) << c.label << ": the cause is missing";
        } else {
            EXPECT_EQ(answer.message(), c.expected) << c.label;
        }
        EXPECT_EQ(answer.message().find(token), std::string::npos) << c.label;
        EXPECT_EQ(answer.message().find("http://"), std::string::npos) << c.label << ": " << answer.message();
    }
}

TEST(PostFormTest, ANotJsonTextCarriesTheReadersPosition) {
    TestHttpServer server([](const RecordedRequest&) { return respondJson("{\n  \"code\": 1,\n  oops\n}"); });
    auto answer = makeClient()->postForm(server.baseUrl(), "/client/initV2", {});
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.message().find("line 3"), std::string::npos) << answer.message();
}

// A refused connection fails at the sending stage, and even the /mapi part of the base is kept out
// of the message.
TEST(PostFormTest, AClosedPortFailsAtSending) {
    auto answer = makeClient()->postForm(closedPortUrl() + "/mapi", "/client/login", {{"authToken", "t"}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.message().rfind("请求 /client/login 失败：", 0), 0u) << answer.message();
    EXPECT_EQ(answer.message().find("/mapi"), std::string::npos) << answer.message();
}

TEST(PostFormTest, AnUnparsableBaseFailsAtSending) {
    auto answer = makeClient()->postForm("not a url", "/client/login", {});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.message().rfind("请求 /client/login 失败：", 0), 0u) << answer.message();
}

// A 307 to /new is followed and the second request arrives as a POST with the same body. A 302 to
// a closed port fails with the sending-stage text for the original path, /dead.
TEST(PostFormTest, RedirectsAreFollowedAndATargetThatRefusesIsASendFailure) {
    const std::string closed = closedPortUrl();
    TestHttpServer server([&](const RecordedRequest& r) {
        if (r.target == "/old") return respond(307, "Temporary Redirect", "", {"Location: /new"});
        if (r.target == "/dead") return respond(302, "Found", "moved", {"Location: " + closed + "/x"});
        return respondJson(R"({"code":1,"params":{"moved":true}})");
    });
    auto client = makeClient();
    auto followed = client->postForm(server.baseUrl(), "/old", {{"k", "v"}});
    ASSERT_TRUE(followed.ok()) << followed.message();
    EXPECT_EQ((*followed)["params"]["moved"], true);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");  // 307 keeps the method and the body
    EXPECT_EQ(requests[1].body, "k=v");

    auto dead = client->postForm(server.baseUrl(), "/dead", {});
    ASSERT_FALSE(dead.ok());
    EXPECT_EQ(dead.message().rfind("请求 /dead 失败：", 0), 0u) << dead.message();
}

// Every leading UTF-8 byte-order mark is skipped, not only the first, and invalid bytes become the
// replacement character. A bare number, string or null parses as well as an object does.
TEST(PostFormTest, BodiesAreReadAsUtf8WithReplacementAfterEveryLeadingByteOrderMark) {
    struct Case {
        const char* label;
        std::string body;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"one mark", "\xEF\xBB\xBF{\"code\":1}", Json::parse(R"({"code":1})")},
        {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBF[1,2]", Json::parse("[1,2]")},
        {"invalid bytes replaced", "{\"msg\":\"a\xFF" "b\"}", Json::parse("{\"msg\":\"a\xEF\xBF\xBD" "b\"}")},
        {"a bare number", "42", Json(42)},
        {"a bare string", "\"ok\"", Json("ok")},
        {"null", " null ", Json(nullptr)},
    };
    auto client = makeClient();
    for (const auto& c : cases) {
        TestHttpServer server([&](const RecordedRequest&) { return respondJson(c.body); });
        auto answer = client->postForm(server.baseUrl(), "/client/login", {});
        ASSERT_TRUE(answer.ok()) << c.label << ": " << answer.message();
        EXPECT_EQ(*answer, c.expected) << c.label;
    }
}

// Nesting is capped at 512 arrays or objects: 512 levels pass, 513 fail, and brackets inside
// strings do not count. Values that pass are copied and dumped to show they are usable.
TEST(PostFormTest, AnswersNestedBeyondAnyRealOneAreRefusedNotCrashing) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        const char* label;
        std::string body;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"512 levels", nested(512), true},
        {"brackets inside strings do not count", "[\"" + std::string(5000, '[') + "\\\"{\"]", true},
        {"513 levels", nested(513), false},
        {"200000 levels", nested(200000), false},
        {"deep objects", "{\"params\":" + std::string(100000, '{'), false},
    };
    auto client = makeClient();
    for (const auto& c : cases) {
        TestHttpServer server([&](const RecordedRequest&) { return respondJson(c.body); });
        auto answer = client->postForm(server.baseUrl(), "/client/initV2", {});
        ASSERT_EQ(answer.ok(), c.ok) << c.label;
        if (c.ok) {
            Json copy = *answer;  // values that pass can be copied and written out
            EXPECT_FALSE(copy.dump().empty());
        } else {
            EXPECT_EQ(answer.message().rfind("/client/initV2 响应不是 JSON：nesting deeper than 512 levels", 0), 0u)
                << c.label << ": " << answer.message().substr(0, 200);
        }
    }
}

// Six threads each post five requests through one client, and each answer must echo that request's
// own id; 30 matches show that no reply went to the wrong thread.
TEST(PostFormTest, OneClientServesManyThreadsAtOnce) {
    TestHttpServer server([](const RecordedRequest& r) {
        return respondJson(R"({"code":1,"params":{"echo":")" + parseForm(r.body).at(0).second + R"("}})");
    });
    auto client = makeClient();
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                auto answer = client->postForm(server.baseUrl(), "/client/login", {{"id", id}});
                if (answer.ok() && (*answer)["params"]["echo"] == id) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 30);
}

// code must be the integer 1; a string, 1.0 or true fails. On failure a string msg is used, even
// an empty one; with msg absent, message is used; a msg that is present but not a string, such as
// null or 5, gives the generic text without reading message. Answers that are not objects fail
// with the generic text.
TEST(EnvelopeTest, OnlyTheIntegerOneSucceedsAndTheServiceTextIsKeptExactly) {
    struct Case {
        const char* json;
        const char* expected;  // nullptr: success
    };
    const Case cases[] = {
        {R"({"code":1})", nullptr},
        {R"({"code":1,"msg":"ignored"})", nullptr},
        {R"({"code":"1"})", "服务端返回失败"},
        {R"({"code":1.0})", "服务端返回失败"},
        {R"({"code":1.0,"msg":"带小数"})", "带小数"},
        {R"({"code":true})", "服务端返回失败"},
        {R"({"msg":"没有 code"})", "没有 code"},
        {R"({"code":0,"msg":""})", ""},
        {R"({"code":0,"msg":null,"message":"不会读取"})", "服务端返回失败"},
        {R"({"code":0,"message":"设备不存在"})", "设备不存在"},
        {R"({"code":0,"msg":5,"message":"x"})", "服务端返回失败"},
        {R"({"code":2})", "服务端返回失败"},
        {R"([{"code":1}])", "服务端返回失败"},
        {R"("ok")", "服务端返回失败"},
        {"null", "服务端返回失败"},
    };
    for (const auto& c : cases) {
        Status s = checkEnvelope(Json::parse(c.json));
        if (!c.expected) {
            EXPECT_TRUE(s.ok()) << c.json << ": " << s.message();
        } else {
            ASSERT_FALSE(s.ok()) << c.json;
            EXPECT_EQ(s.message(), c.expected) << c.json;
        }
    }
}

// params must be an object; absent, a string or null gives one text. The envelope is checked
// first, so a refusal returns the service's msg even when params is a valid object.
TEST(EnvelopeTest, ParamsMustBeAnObject) {
    EXPECT_EQ(*paramsObject(Json::parse(R"({"code":1,"params":{"a":[1]}})")), Json::parse(R"({"a":[1]})"));
    for (const char* json : {R"({"code":1})", R"({"code":1,"params":"text"})", R"({"code":1,"params":null})"}) {
        auto r = paramsObject(Json::parse(json));
        ASSERT_FALSE(r.ok()) << json;
        EXPECT_EQ(r.message(), "接口响应缺少 params 对象") << json;
    }
    auto refused = paramsObject(Json::parse(R"({"code":0,"msg":"令牌失效","params":{}})"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "令牌失效");
}

// Codes without a standard phrase, such as 306 and 999, get the <unknown status code> text after
// the number.
TEST(EnvelopeTest, StatusTextsUseTheStandardPhrases) {
    EXPECT_EQ(httpStatusText(404), "404 Not Found");
    EXPECT_EQ(httpStatusText(500), "500 Internal Server Error");
    EXPECT_EQ(httpStatusText(302), "302 Found");
    EXPECT_EQ(httpStatusText(429), "429 Too Many Requests");
    EXPECT_EQ(httpStatusText(306), "306 <unknown status code>");
    EXPECT_EQ(httpStatusText(999), "999 <unknown status code>");
}

}  // namespace
}  // namespace player::api
