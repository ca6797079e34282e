// WHATWG URL parsing and application/x-www-form-urlencoded serialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace player {

// A parsed URL record. Components are already serialised the way the URL
// standard's href would show them (percent-encoded, host in ASCII form).
struct Url {
    std::string scheme;    // lower-case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised host ("[::1]" for IPv6); nullopt when null
    std::optional<std::uint16_t> port;  // nullopt when null or the scheme's default
    std::string path;      // serialised path ("/a/b", or the opaque path)
    bool opaquePath = false;
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    std::string href() const;
    std::string origin() const;     // "null" for opaque origins
    std::string hostname() const;   // host or ""
    std::string hostPort() const;   // host, with ":port" when a port is set; "" when host is null
    std::string portText() const;   // port as text or ""
    std::string pathname() const { return path; }
    std::string search() const;     // "?query", or "" when the query is null or empty
    std::string hash() const;       // "#fragment", or "" when the fragment is null or empty
    bool isSpecial() const;
};

// Parses `input` against an optional base (WHATWG URL basic parser). The
// error text is a short description of the failure.
Result<Url> parseUrl(std::string_view input, const Url* base = nullptr);

// The application/x-www-form-urlencoded serializer: pairs joined by "&",
// names and values percent-encoded with the form set, spaces as "+".
std::string formUrlEncode(const std::vector<std::pair<std::string, std::string>>& pairs);

// One name or value encoded by the form serializer's rules.
std::string formUrlEncodeComponent(std::string_view text);

}  // namespace player
