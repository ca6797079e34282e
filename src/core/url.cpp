// The Url record's serialisers and getters.
#include "core/url.hpp"

#include "core/url_detail.hpp"

namespace player {

namespace url_detail {
bool isSpecialScheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
           scheme == "wss";
}
}  // namespace url_detail

bool Url::isSpecial() const { return url_detail::isSpecialScheme(scheme); }

// Userinfo is written only when a host exists and at least one part is non-empty, and ":" only
// when a password is set. Query and fragment are appended whenever present, even when empty,
// unlike search() and hash().
std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += hostPort();
    } else if (!opaquePath && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // Without this a path starting with an empty segment would read
        // back as a host.
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    // A blob URL's origin is the origin of the URL parsed from its path, but only when that inner
    // URL is http or https; any other inner scheme, or a failed parse, gives "null".
    if (scheme == "blob") {
        auto inner = parseUrl(path);
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    // "file" is a special scheme but is not listed here, so it takes the opaque origin "null".
    if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss")
        return scheme + "://" + hostPort();
    return "null";
}

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::hostPort() const {
    if (!host) return "";
    // port is null for the scheme's default port, so an https URL on 443 yields just the host.
    return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::portText() const { return port ? std::to_string(*port) : ""; }

std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

}  // namespace player
