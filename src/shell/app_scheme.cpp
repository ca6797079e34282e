#include "shell/app_scheme.hpp"

#include <libsoup/soup.h>

#include <array>
#include <utility>

#include "shell/glib_handles.hpp"

namespace player::shell {

namespace {

constexpr std::string_view kSiteRoot = "/player/site/";

// Lower-case file extension without the dot.
std::string extensionOf(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, so "/player/site.d/readme" has no
    // extension; only ASCII capitals are lowered, so "INDEX.HTML" gives "html".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string ext(path.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

void finishWithError(WebKitURISchemeRequest* request, GQuark domain, int code, const std::string& message) {
    GErrorPtr error(g_error_new_literal(domain, code, message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GError* parseError = nullptr;
    // Keeping the path escaped here means it is decoded exactly once, by g_uri_unescape_string
    // below.
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, &parseError);
    GErrorPtr ownedError(parseError);
    if (!parsed) {
        finishWithError(request, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, std::string("bad address: ") + uri);
        return;
    }
    const std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    GCharPtr path(g_uri_unescape_string(g_uri_get_path(parsed), nullptr));
    // host is already copied and the path was unescaped into a new string, because the strings the
    // GUri returns are freed with it here.
    g_uri_unref(parsed);

    // A path that unescapes to a NUL or a slash-escape is refused by the unescaper (nullptr).
    const auto resource = path ? resourcePathFor(host, path.get()) : std::nullopt;
    if (!resource) {
        finishWithError(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, std::string("not found: ") + uri);
        return;
    }
    GError* lookupError = nullptr;
    GBytesPtr bytes(g_resources_lookup_data(resource->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &lookupError));
    GErrorPtr ownedLookup(lookupError);
    // A name that passes the path checks but has no resource behind it is answered as not found
    // too.
    if (!bytes) {
        finishWithError(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, std::string("not found: ") + uri);
        return;
    }

    const gsize size = g_bytes_get_size(bytes.get());
    GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response =
        adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    const std::string type = contentTypeFor(*resource);
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Only HTML documents get the content security policy, judged by the resource name, so
    // index.html carries it and scripts do not.
    if (extensionOf(*resource) == "html")
        soup_message_headers_append(headers, "Content-Security-Policy", contentSecurityPolicy().c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers

    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void registerAppScheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kAppScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

bool isAppOrigin(std::string_view uri) {
    constexpr std::string_view origin = "app://player/";
    if (uri.size() < origin.size()) return false;
    for (std::size_t i = 0; i < origin.size(); ++i) {
        char c = uri[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != origin[i]) return false;
    }
    return true;
}

std::optional<std::string> resourcePathFor(std::string_view host, std::string_view path) {
    if (host != kAppHost) return std::nullopt;
    if (path.empty() || path == "/") return std::string(kSiteRoot) + "index.html";
    if (path.front() != '/') return std::nullopt;
    std::string_view rest = path.substr(1);
    // Every segment must be a plain name: no "", ".", ".." and no backslash or NUL.
    std::size_t start = 0;
    // The <= lets a trailing empty segment be seen: for "dir/" the second pass starts at 4 and
    // refuses the empty segment, while "/css/app.css" passes as "css" and "app.css" and maps to
    // "/player/site/css/app.css".
    while (start <= rest.size()) {
        const auto end = rest.find('/', start);
        const std::string_view segment = rest.substr(start, end == std::string_view::npos ? rest.npos : end - start);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        if (segment.find('\\') != std::string_view::npos || segment.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::string(kSiteRoot) + std::string(rest);
}

std::string contentTypeFor(std::string_view path) {
    // The size must equal the entry count: extra empty pairs would match names without an
    // extension and give them an empty type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"wasm", "application/wasm"},
        {"mp4", "video/mp4"},
    }};
    const std::string ext = extensionOf(path);
    // Unknown or missing extensions fall through to application/octet-stream; "logo.SVG" still
    // gives image/svg+xml since extensionOf lowers the case.
    for (const auto& [known, type] : kTypes)
        if (ext == known) return std::string(type);
    return "application/octet-stream";
}

const std::string& contentSecurityPolicy() {
    // Built once on first use and returned by reference, so the c_str() appended in serve stays
    // valid; scripts may come only from the page's own origin.
    static const std::string policy =
        "default-src 'self' app:; "
        "script-src 'self'; "
        "style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob: app: http: https:; "
        "media-src 'self' blob: app: http: https:; "
        "connect-src 'self' app: http://127.0.0.1:* http: https: ws: wss:; "
        "frame-src http: https:; "
        "worker-src 'self' blob:; "
        "font-src 'self' data:";
    return policy;
}

}  // namespace player::shell
