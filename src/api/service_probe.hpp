// Reachability of the service addresses: one plain GET per URL, all at once,
// with a short time limit and a client of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace player::api {

struct ServiceProbe {
    std::string url;             // exactly as given
    bool reachable = false;      // an HTTP answer of any status arrived
    std::int64_t latencyMs = 0;  // whole milliseconds from start to outcome
    std::string detail;          // "HTTP {status}", or the HTTP library's error text
};

// Keys url, reachable, latencyMs, detail.
Json toJson(const ServiceProbe& probe);

// probe_services: every URL at once (4 s per request, up to 3 redirects, the
// head of the answer only); results in input order, one per URL.
std::vector<ServiceProbe> probeServices(const std::vector<std::string>& urls);

}  // namespace player::api
