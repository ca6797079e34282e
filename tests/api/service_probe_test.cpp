/*
 * Tests probeServices, which turns a list of URLs into one result per URL carrying url, reachable,
 * latencyMs and detail. Scripted TestHttpServer instances, a SilentListener and a closed port
 * supply the cases. These cover any HTTP status counting as reachable, followed redirects, kept
 * order and duplicates, unparsable URLs failing at once, returning after the response head, a
 * timeout of about four seconds, and probes running at the same time.
 */
#include "api/service_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "test_http_server.hpp"

namespace player::api {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

// Uses the steady clock so the elapsed milliseconds are not affected by changes to the wall clock.
std::int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(ProbeServicesTest, AnEmptyListGivesAnEmptyList) { EXPECT_TRUE(probeServices({}).empty()); }

TEST(ProbeServicesTest, AnyStatusIsReachableAndResultsKeepTheInputOrder) {
    // Routes by target: /error gives 500, /moved redirects to /missing, and any other target,
    // /missing included, gives 404.
    TestHttpServer server([](const RecordedRequest& r) {
        if (r.target == "/error") return respond(500, "Internal Server Error", "boom");
        if (r.target == "/moved") return respond(302, "Found", "", {"Location: /missing"});
        return respond(404, "Not Found", "");
    });
    // Mixes a duplicated URL, an unparsable string and a closed port, so that order, duplicates
    // and both kinds of failure are checked in one call.
    const std::vector<std::string> urls = {server.baseUrl() + "/error", "not a url", server.baseUrl() + "/moved",
                                           server.baseUrl() + "/error", closedPortUrl()};
    auto probes = probeServices(urls);
    ASSERT_EQ(probes.size(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) EXPECT_EQ(probes[i].url, urls[i]) << i;

    EXPECT_TRUE(probes[0].reachable);
    EXPECT_EQ(probes[0].detail, "HTTP 500");
    EXPECT_FALSE(probes[1].reachable);
    EXPECT_FALSE(probes[1].detail.empty());
    EXPECT_TRUE(probes[2].reachable);
    EXPECT_EQ(probes[2].detail, "HTTP 404");  // the redirect was followed
    EXPECT_TRUE(probes[3].reachable);         // the same URL twice is probed twice
    EXPECT_EQ(probes[3].detail, "HTTP 500");
    EXPECT_FALSE(probes[4].reachable);
    EXPECT_FALSE(probes[4].detail.empty());

    // Counting two hits on /error shows that both duplicate URLs were really sent; every recorded
    // request is a GET without a body.
    int errorRequests = 0;
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.body, "");
        errorRequests += r.target == "/error";
    }
    EXPECT_EQ(errorRequests, 2);
    // toJson writes its keys in the order url, reachable, latencyMs, detail, so the whole text can
    // be compared.
    EXPECT_EQ(toJson(probes[0]).dump(),
              R"({"url":")" + urls[0] + R"(","reachable":true,"latencyMs":)" +
                  std::to_string(probes[0].latencyMs) + R"(,"detail":"HTTP 500"})");
}

TEST(ProbeServicesTest, AnUnparsableUrlIsAnsweredAtOnce) {
    SilentListener silent;
    const auto start = Clock::now();
    // An unclosed IPv6 bracket, a non-http scheme and an empty string all fail to parse; the
    // one-second limit is far below the timeout seen against a silent listener.
    auto probes = probeServices({"http://[::1", "ftp://127.0.0.1/x", ""});
    EXPECT_LT(msSince(start), 1000);
    ASSERT_EQ(probes.size(), 3u);
    for (const auto& p : probes) {
        EXPECT_FALSE(p.reachable) << p.url;
        EXPECT_FALSE(p.detail.empty()) << p.url;
        EXPECT_LT(p.latencyMs, 1000) << p.url;
    }
}

TEST(ProbeServicesTest, OnlyTheHeadIsAwaited) {
    TestHttpServer server([](const RecordedRequest&) {
        // The head promises 100000 body bytes but only 7 follow before the connection hangs, so
        // the probe must stop after the status line and headers instead of waiting for the body.
        return Script{send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial"), hang()};
    });
    auto probes = probeServices({server.baseUrl()});
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_TRUE(probes[0].reachable);
    EXPECT_EQ(probes[0].detail, "HTTP 200");
    EXPECT_LT(probes[0].latencyMs, 3000);
}

TEST(ProbeServicesTest, AListenerThatNeverAnswersTimesOutAfterAboutFourSeconds) {
    SilentListener silent;
    auto probes = probeServices({silent.baseUrl()});
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_FALSE(probes[0].reachable);
    EXPECT_FALSE(probes[0].detail.empty());
    // The 3900 to 6000 ms window brackets the probe's timeout of about four seconds, leaving room
    // for scheduling delays.
    EXPECT_GE(probes[0].latencyMs, 3900);
    EXPECT_LT(probes[0].latencyMs, 6000);
}

TEST(ProbeServicesTest, SlowServersAreProbedAtTheSameTime) {
    auto slow = [](const RecordedRequest&) {
        // Each server waits 1000 ms before sending a complete 200 answer, so every probe must take
        // at least about 950 ms.
        Script script{delay(1000)};
        for (auto& step : respond(200, "OK", "")) script.push_back(step);
        return script;
    };
    TestHttpServer a(slow), b(slow), c(slow);
    const auto start = Clock::now();
    auto probes = probeServices({a.baseUrl(), b.baseUrl(), c.baseUrl()});
    const auto elapsed = msSince(start);
    ASSERT_EQ(probes.size(), 3u);
    for (const auto& p : probes) {
        EXPECT_TRUE(p.reachable) << p.url << ": " << p.detail;
        EXPECT_GE(p.latencyMs, 950) << p.url;
    }
    // One after another they would take three seconds.
    EXPECT_LT(elapsed, 2500);
}

}  // namespace
}  // namespace player::api
