/*
 * Tests decryptPlaylist, which turns Base64 text into a decrypted JSON value, and loadPlaylist,
 * which fetches that text from the service and decrypts it. The test helpers encryptPlaylist and
 * encryptRaw build the inputs, so each stage can be broken on its own: white space, Base64 symbols
 * and padding, block length, block padding, UTF-8 and JSON. Every failing stage has its own
 * message prefix, and stages that report a cause put it after the colon. LoadPlaylistTest uses one
 * server and store per call and checks that the store is never written.
 */
#include "api/playlist.hpp"

#include <gtest/gtest.h>

#include "api/service_client.hpp"
#include "core/base64.hpp"
#include "test_config.hpp"
#include "test_crypto.hpp"
#include "test_http_server.hpp"

namespace player::api {
namespace {

using namespace testing;

// A small playlist whose first key, Programs_Main, lets the tests check that decoding keeps key
// order.
const char* kPlaylist = R"({"Programs_Main":[{"type":2,"url":"http://cdn/a.jpg","name":"横幅"}],"playConfig":{}})";

// Breaks `text` into lines of `width`, as some servers send Base64.
std::string wrap(const std::string& text, std::size_t width, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += width) {
        // No separator goes before the first chunk, and the last chunk may be short: 10 symbols at
        // width 4 give chunks of 4, 4 and 2.
        if (i) out += separator;
        out += text.substr(i, width);
    }
    return out;
}

// Every case must decode to the same playlist. Spaces, tabs, line breaks and the listed Unicode
// spaces, given as UTF-8 bytes, are dropped wherever they fall between the Base64 symbols.
TEST(DecryptPlaylistTest, TextBrokenByAnyUnicodeWhiteSpaceDecodesAsOneLine) {
    const std::string encoded = encryptPlaylist(kPlaylist);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"one line", encoded},
        {"CRLF lines of 76", wrap(encoded, 76, "\r\n")},
        {"LF lines of 64 and a final line break", wrap(encoded, 64, "\n") + "\n"},
        {"spaces and tabs", " \t" + wrap(encoded, 10, " ") + "\t "},
        {"vertical tab, form feed, NEL, NBSP", wrap(encoded, 7, "\v\f\xC2\x85\xC2\xA0")},
        {"U+1680, U+2000, U+200A, U+2028, U+2029",
         wrap(encoded, 9, "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9")},
        {"U+202F, U+205F, U+3000", wrap(encoded, 5, "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80")},
    };
    for (const auto& [label, text] : cases) {
        auto playlist = decryptPlaylist(text);
        ASSERT_TRUE(playlist.ok()) << label << ": " << playlist.message();
        EXPECT_EQ(*playlist, Json::parse(kPlaylist)) << label;
        EXPECT_EQ(playlist->begin().key(), "Programs_Main") << label << ": key order kept";
    }
}

// Any JSON value comes back as parsed, not only an object: arrays, strings, numbers, booleans and
// an empty object.
TEST(DecryptPlaylistTest, AnyJsonValueIsReturnedUnchanged) {
    for (const char* plain : {"[1,\"二\",{\"x\":null}]", "\"just text\"", "12.5", "true", "{}",
                              "\"0123456789abc\"",     // 15 bytes: one byte of padding
                              "\"0123456789abcd\""}) {  // 16 bytes: a whole block of padding
        auto playlist = decryptPlaylist(encryptPlaylist(plain));
        ASSERT_TRUE(playlist.ok()) << plain << ": " << playlist.message();
        EXPECT_EQ(*playlist, Json::parse(plain)) << plain;
    }
}

TEST(DecryptPlaylistTest, EachStageFailsWithItsOwnText) {
    const std::string good = encryptPlaylist(kPlaylist);
    // A playlist whose Base64 text ends in "=" padding, which is then left off.
    std::string padded = encryptPlaylist(kPlaylist);
    // Adds 16 spaces at a time until the Base64 ends in =. Each extra 16-byte block shifts the
    // encoded length's remainder mod 3 by one, so at most two more tries are needed. JSON ignores
    // the spaces, so the parsed value stays the same.
    for (std::string filler; padded.back() != '='; filler += std::string(16, ' '))
        padded = encryptPlaylist(std::string(kPlaylist) + filler);
    // Cutting at the first = leaves a final group of two or three symbols, which strict decoding
    // must refuse.
    const std::string unpadded = padded.substr(0, padded.find('='));
    struct Case {
        const char* label;
        std::string text;
        std::string expected;
        bool prefixOnly;
    };
    std::string badByte(16, '\x05');  // last byte 5, but the four before it are not 5
    // The last five bytes now read 5, 4, 5, 5, 5, so a padding length of 5 does not check out.
    badByte[12] = '\x04';
    // Base64 is decoded strictly: missing final padding, an = in the middle, URL-safe symbols and
    // nonzero unused bits are all refused. Empty or all-white-space text gets past Base64 and
    // fails at decryption with no cause. A leading byte-order mark, trailing text or empty plain
    // text is invalid JSON.
    const std::vector<Case> cases = {
        {"last group without its padding", unpadded, "节目单 Base64 无效：", true},
        {"padding in the middle", good.substr(0, 8) + "=" + good.substr(9), "节目单 Base64 无效：", true},
        {"symbol outside the alphabet", "AAAA*AAA", "节目单 Base64 无效：", true},
        {"URL-safe alphabet", "AA-_", "节目单 Base64 无效：", true},
        {"unused bits set", "AB==", "节目单 Base64 无效：", true},
        {"zero length", "", "节目单 AES 解密失败", false},
        {"only white space", " \r\n\t", "节目单 AES 解密失败", false},
        {"not whole blocks", base64Encode(std::string(15, 'a')), "节目单 AES 解密失败", false},
        {"one block more than whole", base64Encode(encryptRaw(kPlaylist) + "a"), "节目单 AES 解密失败", false},
        {"padding byte zero", base64Encode(encryptRaw(std::string(15, 'a') + '\0', false)), "节目单 AES 解密失败", false},
        {"padding byte 17", base64Encode(encryptRaw(std::string(15, 'a') + '\x11', false)), "节目单 AES 解密失败",
         false},
        {"padding bytes differ", base64Encode(encryptRaw(badByte, false)), "节目单 AES 解密失败", false},
        {"UTF-8 byte-order mark before the JSON", encryptPlaylist("\xEF\xBB\xBF{}"), "解密节目单 JSON 无效：", true},
        {"invalid UTF-8", encryptPlaylist("{\"name\":\"\xC3\x28\"}"), "节目单不是 UTF-8：", true},
        {"trailing text after the value", encryptPlaylist("{} x"), "解密节目单 JSON 无效：", true},
        {"empty plain text", encryptPlaylist(""), "解密节目单 JSON 无效：", true},
    };
    for (const auto& c : cases) {
        auto playlist = decryptPlaylist(c.text);
        ASSERT_FALSE(playlist.ok()) << c.label;
        if (c.prefixOnly) {
            EXPECT_EQ(playlist.message().rfind(c.expected, 0), 0u) << c.label << ": " << playlist.message();
            EXPECT_GT(playlist.message().size(), c.expected.size()) << c.label << ": the cause is missing";
        } else {
            EXPECT_EQ(playlist.message(), c.expected) << c.label;
        }
    }
}

// Causes carry positions. The UTF-8 error gives byte index 4, the FF after [" and ab. The JSON
// error gives a line and column, and the Base64 error gives an offset.
TEST(DecryptPlaylistTest, CausesNamePositions) {
    auto utf8 = decryptPlaylist(encryptPlaylist("[\"ab\xFF\"]"));
    ASSERT_FALSE(utf8.ok());
    EXPECT_NE(utf8.message().find("index 4"), std::string::npos) << utf8.message();

    auto json = decryptPlaylist(encryptPlaylist("{\n  \"a\": 1,\n  \"b\": ]\n}"));
    ASSERT_FALSE(json.ok());
    EXPECT_NE(json.message().find("line 3, column"), std::string::npos) << json.message();

    // The offset counts symbols after the white space is gone.
    auto base64 = decryptPlaylist("AA\nAA AA*A");
    ASSERT_FALSE(base64.ok());
    // With the line break and space gone the text is AAAAAA*A, so the * sits at offset 6.
    EXPECT_NE(base64.message().find("offset 6"), std::string::npos) << base64.message();
}

TEST(DecryptPlaylistTest, APlaylistNestedTooDeepIsInvalidJson) {
    auto deep = decryptPlaylist(encryptPlaylist("{\"Programs_Main\":\n" + std::string(100000, '[')));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.message(), "解密节目单 JSON 无效：nesting deeper than 512 levels at line 2, column 512");
}

// load starts a server that gives answer to every request and calls loadPlaylist with the token
// tok 1. It keeps the recorded requests and checks that nothing was written; the server and store
// live only for that call, so the by-reference capture stays valid.
class LoadPlaylistTest : public ::testing::Test {
protected:
    Result<Json> load(const std::string& answer) {
        TestHttpServer server([&](const RecordedRequest&) { return respondJson(answer); });
        TestConfig config(server.baseUrl() + "/mapi");
        auto client = ServiceClient::create();
        auto result = loadPlaylist(**client, config.store(), "tok 1");
        requests = server.requests();
        EXPECT_FALSE(config.written());
        return result;
    }
    std::vector<RecordedRequest> requests;
};

// The token goes out under both authToken and hwCode, and the params string is decrypted into the
// playlist.
TEST_F(LoadPlaylistTest, SendsTheTokenTwiceAndDecryptsTheParams) {
    auto playlist = load(Json{{"code", 1}, {"params", encryptPlaylist(kPlaylist)}}.dump());
    ASSERT_TRUE(playlist.ok()) << playlist.message();
    EXPECT_EQ(*playlist, Json::parse(kPlaylist));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/mapi/client/getScreenProgramsEncrypt");
    auto form = parseForm(requests[0].body);
    std::sort(form.begin(), form.end());
    EXPECT_EQ(form, (std::vector<std::pair<std::string, std::string>>{{"authToken", "tok 1"}, {"hwCode", "tok 1"}}));
}

// A refusal passes the service msg through unchanged. A missing, object or numeric params fails
// with one shared text, while an empty string reaches decryption and fails there.
TEST_F(LoadPlaylistTest, RefusalsAndMissingParamsFail) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"code":0,"msg":"屏幕未绑定"})", "屏幕未绑定"},
        {R"({"code":1})", "节目接口缺少加密 params"},
        {R"({"code":1,"params":{"programs":[]}})", "节目接口缺少加密 params"},
        {R"({"code":1,"params":7})", "节目接口缺少加密 params"},
        {R"({"code":1,"params":""})", "节目单 AES 解密失败"},
    };
    for (const auto& [answer, expected] : cases) {
        auto playlist = load(answer);
        ASSERT_FALSE(playlist.ok()) << answer;
        EXPECT_EQ(playlist.message(), expected) << answer;
    }
}

}  // namespace
}  // namespace player::api
