// Runs the URL parser over the shared web-platform URL test data: every
// entry must give the expected components or fail, except the few listed
// as known gaps below.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "core/json.hpp"
#include "core/url.hpp"

#ifndef URL_TEST_DATA
#error "URL_TEST_DATA must name urltestdata.json"
#endif

namespace player {
namespace {

// Inputs whose expected result needs UTS #46 processing beyond what libidn2
// gives: after the UTS #46 mapping it applies IDNA2008's stricter code point
// rules, which refuse symbols such as U+2603 SNOWMAN that UTS #46 allows.
const std::set<std::string> kKnownGaps = {
    "ftp://%e2%98%83",
    "https://%e2%98%83",
};

// The data holds script strings, some with lone surrogates ("\uD800"). A
// page hands such strings to the parser with each lone surrogate turned
// into U+FFFD; do the same to the escapes so the JSON reader accepts them.
std::string replaceLoneSurrogates(const std::string& json) {
    auto escapeAt = [&](std::size_t i) -> std::optional<unsigned> {
        if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return std::nullopt;
        return static_cast<unsigned>(std::stoul(json.substr(i + 2, 4), nullptr, 16));
    };
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '\\' || i + 1 >= json.size()) {
            out += json[i];
            continue;
        }
        auto unit = escapeAt(i);
        if (unit && *unit >= 0xd800 && *unit <= 0xdbff) {
            auto low = escapeAt(i + 6);
            if (low && *low >= 0xdc00 && *low <= 0xdfff) {
                out += json.substr(i, 12);
                i += 11;
            } else {
                out += "\\uFFFD";
                i += 5;
            }
        } else if (unit && *unit >= 0xdc00 && *unit <= 0xdfff) {
            out += "\\uFFFD";
            i += 5;
        } else {
            out += json.substr(i, 2);  // any other escape, "\\\\" included
            ++i;
        }
    }
    return out;
}

Json loadTestData() {
    std::ifstream file(URL_TEST_DATA, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    auto parsed = parseJson(replaceLoneSurrogates(text.str()));
    if (!parsed) throw std::runtime_error("cannot read " + std::string(URL_TEST_DATA) + ": " + parsed.message());
    return std::move(parsed).value();
}

// Empty when the entry passes, otherwise what differs.
std::string check(const Json& entry) {
    const std::string input = entry.at("input").get<std::string>();
    std::optional<Url> base;
    if (entry.contains("base") && !entry.at("base").is_null()) {
        auto parsedBase = parseUrl(entry.at("base").get<std::string>());
        if (!parsedBase) return "base did not parse: " + parsedBase.message();
        base = std::move(parsedBase).value();
    }
    auto url = parseUrl(input, base ? &*base : nullptr);
    if (entry.value("failure", false)) return url ? "expected failure, got " + url->href() : "";
    if (!url) return "failed: " + url.message();

    std::ostringstream diff;
    auto expect = [&](const char* key, const std::string& actual) {
        if (!entry.contains(key)) return;
        auto wanted = entry.at(key).get<std::string>();
        if (wanted != actual) diff << key << ": expected \"" << wanted << "\", got \"" << actual << "\"; ";
    };
    expect("href", url->href());
    expect("protocol", url->scheme + ":");
    expect("username", url->username);
    expect("password", url->password);
    expect("host", url->hostPort());
    expect("hostname", url->hostname());
    expect("port", url->portText());
    expect("pathname", url->pathname());
    expect("search", url->search());
    expect("hash", url->hash());
    expect("origin", url->origin());
    return diff.str();
}

TEST(UrlConformance, EveryEntryOfTheTestData) {
    const Json data = loadTestData();
    int total = 0, passed = 0;
    std::set<std::string> gapsSeen;
    for (const auto& entry : data) {
        if (!entry.is_object()) continue;  // comment lines
        ++total;
        const std::string input = entry.at("input").get<std::string>();
        const std::string base = entry.contains("base") && entry["base"].is_string() ? entry["base"].get<std::string>() : "";
        std::string problem = check(entry);
        if (problem.empty()) {
            ++passed;
            EXPECT_FALSE(kKnownGaps.count(input)) << "known gap now passes, remove it from the list: " << input;
        } else if (kKnownGaps.count(input)) {
            gapsSeen.insert(input);
        } else {
            ADD_FAILURE() << "input \"" << input << "\" base \"" << base << "\": " << problem;
        }
    }
    for (const auto& gap : kKnownGaps)
        EXPECT_TRUE(gapsSeen.count(gap)) << "known gap not in the test data: " << gap;
    std::cout << "URL conformance: " << passed << " of " << total << " entries pass, " << gapsSeen.size()
              << " known gaps\n";
    EXPECT_EQ(total, 601) << "the stored test data holds 601 entries";
}

}  // namespace
}  // namespace player
