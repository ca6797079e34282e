/*
 * Checks many URLs for reachability at once with libcurl's multi interface. probeServices creates
 * one result per URL and one Probe per URL pointing at it. prepare configures each easy handle,
 * and the perform/poll loop routes every completion message back to its Probe through
 * CURLINFO_PRIVATE into finish. onHeader aborts each transfer as soon as the final head arrives,
 * so finish counts a stopped transfer with a received head as reachable, timed at the head. Probes
 * live behind unique_ptr because libcurl holds their addresses while the vector grows.
 */
#include "api/service_probe.hpp"

#include <chrono>
#include <memory>

#include "api/curl_handles.hpp"
#include "api/texts.hpp"
#include "core/url.hpp"

namespace player::api {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The limit covers the whole transfer, redirects included.
constexpr long kProbeTimeoutMs = 4'000;
constexpr long kProbeMaxRedirects = 3;
// Upper bound of one curl_multi_poll wait, so the loop calls curl_multi_perform again at least
// this often.
constexpr int kPollWaitMs = 200;

// One probe in flight.
struct Probe {
    // Points into probeServices' results vector, which is sized once before any Probe is made and
    // never resized afterwards.
    ServiceProbe* result = nullptr;
    detail::EasyHandle handle;
    detail::HeadTracker head;
    SteadyClock::time_point start;
    // Set only when onHeader sees the final head; latency is measured to this moment, not to the
    // end of the aborted transfer.
    SteadyClock::time_point headAt;
    // libcurl writes its detailed error text here; a zero first byte means it wrote nothing.
    char error[CURL_ERROR_SIZE] = {};
    std::string href;
};

// Truncates, e.g. 1.9 ms gives 1.
std::int64_t wholeMs(SteadyClock::duration elapsed) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// Stops the transfer once the final answer's head is in: its body is not read.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* probe = static_cast<Probe*>(user);
    // Returning a count other than size * count makes libcurl abort the transfer with an error
    // code; finish then goes by finalHeadReceived, not by that code.
    if (probe->head.onHeaderLine(data, size * count)) {
        probe->headAt = SteadyClock::now();
        return 0;
    }
    return size * count;
}

// Accepts and drops any body bytes so a transfer that is not stopped early can run to completion.
std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void reachable(ServiceProbe& result, long status, SteadyClock::duration elapsed) {
    result.reachable = true;
    result.latencyMs = wholeMs(elapsed);
    result.detail = "HTTP " + std::to_string(status);
}

void unreachable(ServiceProbe& result, std::string detail, SteadyClock::duration elapsed) {
    result.reachable = false;
    result.latencyMs = wholeMs(elapsed);
    result.detail = std::move(detail);
}

// Prepares a transfer; false with the result filled in when it cannot start.
bool prepare(Probe& probe) {
    // An unparsable URL is reported as unreachable without ever reaching libcurl.
    auto url = parseUrl(probe.result->url);
    if (!url) {
        unreachable(*probe.result, "invalid URL: " + url.message(), SteadyClock::now() - probe.start);
        return false;
    }
    // The parsed URL's href, not the raw input, is what gets requested; `url` in the result stays
    // as given.
    probe.href = url->href();
    probe.handle.reset(curl_easy_init());
    if (!probe.handle) {
        unreachable(*probe.result, "curl_easy_init failed", SteadyClock::now() - probe.start);
        return false;
    }
    CURL* h = probe.handle.get();
    curl_easy_setopt(h, CURLOPT_URL, probe.href.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Only http and https are allowed, both for the first request and for every redirect target.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Stops libcurl from using signals for its timeouts, which is needed when other threads run.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kProbeTimeoutMs);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kProbeMaxRedirects);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, probe.error);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    // HEADERDATA and PRIVATE both point at this Probe, so the header callback and the completion
    // message find the same record.
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &probe);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discardBody);
    curl_easy_setopt(h, CURLOPT_PRIVATE, &probe);
    return true;
}

void finish(Probe& probe, CURLcode code) {
    // Checked first: after an abort from onHeader the code is an error, yet the answer did arrive.
    if (probe.head.finalHeadReceived()) {
        reachable(*probe.result, probe.head.status(), probe.headAt - probe.start);
        return;
    }
    const auto elapsed = SteadyClock::now() - probe.start;
    // A transfer that ran to the end without the early stop; its status comes from libcurl.
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(probe.handle.get(), CURLINFO_RESPONSE_CODE, &status);
        reachable(*probe.result, status, elapsed);
        return;
    }
    // Prefers the detailed error buffer and falls back to the generic text for the code.
    unreachable(*probe.result, probe.error[0] != '\0' ? std::string(probe.error) : curl_easy_strerror(code), elapsed);
}

}  // namespace

Json toJson(const ServiceProbe& probe) {
    Json out = Json::object();
    out["url"] = probe.url;
    out["reachable"] = probe.reachable;
    out["latencyMs"] = probe.latencyMs;
    out["detail"] = probe.detail;
    return out;
}

std::vector<ServiceProbe> probeServices(const std::vector<std::string>& urls) {
    std::vector<ServiceProbe> results(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) results[i].url = urls[i];
    // Empty input returns before any libcurl set-up.
    if (urls.empty()) return results;

    detail::MultiHandle multi;
    if (CURLcode init = detail::ensureCurlInitialised(); init != CURLE_OK) {
        // Set-up failures fill only `detail`; `reachable` stays false and `latencyMs` 0 for every
        // URL.
        for (auto& r : results) r.detail = texts::probeClientFailed(curl_easy_strerror(init));
        return results;
    }
    multi.reset(curl_multi_init());
    if (!multi) {
        for (auto& r : results) r.detail = texts::probeClientFailed("curl_multi_init failed");
        return results;
    }

    std::vector<std::unique_ptr<Probe>> probes;
    probes.reserve(urls.size());
    int running = 0;
    for (auto& result : results) {
        auto probe = std::make_unique<Probe>();
        probe->result = &result;
        probe->start = SteadyClock::now();
        // prepare and add failures have already filled their result; such Probes are dropped and
        // not counted in `running`.
        if (!prepare(*probe)) continue;
        if (CURLMcode added = curl_multi_add_handle(multi.get(), probe->handle.get()); added != CURLM_OK) {
            unreachable(result, curl_multi_strerror(added), SteadyClock::now() - probe->start);
            continue;
        }
        ++running;
        probes.push_back(std::move(probe));
    }

    // `active` only satisfies curl_multi_perform; the loop ends by counting completion messages in
    // `running`.
    int active = running;
    while (running > 0) {
        if (curl_multi_perform(multi.get(), &active) != CURLM_OK) break;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            Probe* probe = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &probe);
            const CURLcode code = message->data.result;
            // Removed from the multi handle before finish; the easy handle stays owned by the
            // Probe, so finish can still query it.
            curl_multi_remove_handle(multi.get(), message->easy_handle);
            if (probe) finish(*probe, code);
            --running;
        }
        // A failing perform or poll ends the loop early, leaving some probes unanswered.
        if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, kPollWaitMs, nullptr) != CURLM_OK) break;
    }
    // A multi handle that broke down leaves the rest unanswered: report them.
    for (auto& probe : probes) {
        // A non-empty detail marks a probe that finish already answered.
        if (!probe->result->detail.empty()) continue;
        // Detaches the still-attached handle before the Probe and its handle are destroyed with
        // `probes`.
        curl_multi_remove_handle(multi.get(), probe->handle.get());
        unreachable(*probe->result, "probe aborted", SteadyClock::now() - probe->start);
    }
    return results;
}

}  // namespace player::api
