/*
 * Checks parseUrl against a table of inputs and their expected serialisation or failure text. It
 * also checks relative resolution against a base Url filled in field by field, and it checks the
 * component getters. The parameterised test parses each successful href a second time to show that
 * serialising is stable. Failure messages are compared exactly, so rewording one in the parser
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include "core/url.hpp"

namespace player {
namespace {

struct ParseCase {
    const char* input;
    const char* href;   // nullptr when parsing must fail
    const char* error;  // the failure text
};

// Lets gtest name each parameterised case by its input text instead of printing the raw struct
// bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class UrlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, GivesTheHrefOrTheFailureText) {
    const auto& c = GetParam();
    auto url = parseUrl(c.input);
    if (c.href) {
        ASSERT_TRUE(url.ok()) << url.message();
        EXPECT_EQ(url->href(), c.href);
        // Serialising and parsing again changes nothing.
        auto again = parseUrl(url->href());
        ASSERT_TRUE(again.ok()) << again.message();
        EXPECT_EQ(again->href(), c.href);
    } else {
        // The streamed href is evaluated only when the assertion fails, that is when the parse
        // wrongly succeeded, so it is never read from a failed result.
        ASSERT_FALSE(url.ok()) << "parsed as " << url->href();
        EXPECT_EQ(url.message(), c.error);
    }
}

// The rows cover scheme and host case folding, dropping the default port 443, stripping tabs and
// newlines, a hex IPv4 part, IPv6 compression, conversion of international names to punycode,
// percent-encoding of spaces with dot-segment removal, an opaque path, and the parser's failure
// messages.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    ::testing::Values(
        ParseCase{"HTTPS://Www.Orvane.EXAMPLE:443/mapi", "https://www.orvane.example/mapi", nullptr},
        ParseCase{"http://www.orvane.example:8387", "http://www.orvane.example:8387/", nullptr},
        ParseCase{" \thttp://h/a\n/b \r", "http://h/a/b", nullptr},
        ParseCase{"http://0x7f.1/", "http://127.0.0.1/", nullptr},
        ParseCase{"http://[0:0::1]:80/", "http://[::1]/", nullptr},
        ParseCase{"http://例子。测试/", "http://xn--fsqu00a.xn--0zwm56d/", nullptr},
        // An ASCII label beside an international one keeps URL rules, not
        // the stricter hyphen rules of DNS registration.
        ParseCase{"http://-x.例子/", "http://-x.xn--fsqu00a/", nullptr},
        ParseCase{"http://h/a b/../c?d e#f g", "http://h/c?d%20e#f%20g", nullptr},
        ParseCase{"data:text plain ?q", "data:text plain%20?q", nullptr},
        ParseCase{"", nullptr, "relative URL without a base"},
        ParseCase{"www.orvane.example/mapi", nullptr, "relative URL without a base"},
        ParseCase{"http://", nullptr, "empty host"},
        ParseCase{"http://user@/", nullptr, "empty host"},
        ParseCase{"http://h:65536/", nullptr, "invalid port number"},
        ParseCase{"http://h:8o/", nullptr, "invalid port number"},
        ParseCase{"http://[::1/", nullptr, "invalid IPv6 address"},
        ParseCase{"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
        ParseCase{"http://a%20b/", nullptr, "forbidden host code point"},
        ParseCase{"http://xn--zz/", nullptr, "invalid international domain name"}));

TEST(Url, ResolvesAgainstABaseBuiltByHand) {
    // Only scheme, host and path are set, and the path ends with a slash, so a relative file name
    // lands inside /media/list/ instead of replacing list.
    Url base;
    base.scheme = "http";
    base.host = "cdn.orvane.example";
    base.path = "/media/list/";
    struct Case {
        const char* input;
        const char* href;
    };
    // For example, ../../x.png climbs from /media/list/ to the root, and //other.example/z keeps
    // only the base scheme.
    for (auto c : {Case{"a b.mp4", "http://cdn.orvane.example/media/list/a%20b.mp4"},
                   Case{"../../x.png?v=1", "http://cdn.orvane.example/x.png?v=1"},
                   Case{"/y.jpg", "http://cdn.orvane.example/y.jpg"},
                   Case{"//other.example/z", "http://other.example/z"},
                   Case{"?q", "http://cdn.orvane.example/media/list/?q"},
                   Case{"https://abs.example/", "https://abs.example/"}}) {
        auto url = parseUrl(c.input, &base);
        ASSERT_TRUE(url.ok()) << c.input << ": " << url.message();
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
}

TEST(Url, GettersFollowTheComponents) {
    auto url = parseUrl("https://u:p@Host.example:8443/a/b.mp4?x=1#t");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->origin(), "https://host.example:8443");
    EXPECT_EQ(url->hostname(), "host.example");
    EXPECT_EQ(url->hostPort(), "host.example:8443");
    EXPECT_EQ(url->portText(), "8443");
    EXPECT_EQ(url->pathname(), "/a/b.mp4");
    EXPECT_EQ(url->search(), "?x=1");
    EXPECT_EQ(url->hash(), "#t");

    // With no // after the scheme the path is opaque and there is no host, so the origin
    // serialises as null.
    auto bare = parseUrl("mailto:someone?");
    ASSERT_TRUE(bare.ok());
    EXPECT_TRUE(bare->opaquePath);
    EXPECT_FALSE(bare->host.has_value());
    EXPECT_EQ(bare->search(), "");  // an empty query shows as nothing...
    EXPECT_EQ(bare->href(), "mailto:someone?");  // ...but stays in the href
    EXPECT_EQ(bare->origin(), "null");
}

}  // namespace
}  // namespace player
