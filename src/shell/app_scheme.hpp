// The app:// scheme that serves the embedded front end to the web view.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace player::shell {

inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppHost = "player";
inline constexpr const char* kAppPageUri = "app://player/index.html";

// Registers the scheme on `context` as secure and CORS-enabled.
void registerAppScheme(WebKitWebContext* context);

// True for addresses on the player's own origin (app://player/...).
bool isAppOrigin(std::string_view uri);

// The embedded resource that serves a request for `host` and the decoded
// `path`, or nullopt for anything outside the front end's files ("/" is the
// page itself; "..", empty segments and other hosts are refused).
std::optional<std::string> resourcePathFor(std::string_view host, std::string_view path);

// Content type for a file name by its extension.
std::string contentTypeFor(std::string_view path);

// The page's content security policy (sent with every HTML document).
const std::string& contentSecurityPolicy();

}  // namespace player::shell
