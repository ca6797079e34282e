// The screen's playlist: fetched from the service as an encrypted text and
// turned back into the JSON value the page plays.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace player::config { class ConfigStore; }

namespace player::api {

class ServiceClient;

// White space removed, strict Base64, AES-128-CBC with the build's key and
// initialisation vector, PKCS#7, UTF-8, one JSON value of any kind.
Result<Json> decryptPlaylist(std::string_view encrypted);

// load_playlist: fetches the encrypted playlist of the screen bound to
// `token` and decrypts it.
Result<Json> loadPlaylist(const ServiceClient& client, const config::ConfigStore& config, const std::string& token);

}  // namespace player::api
