// Settings fixed when the player is built. Every vendor address, the binding
// page and the playlist cipher stand here and nowhere else.
#pragma once

#include <string>

namespace player::config {

struct BuildSettings {
    std::string defaultApiHost;       // "https://www.orvane.example/mapi"
    std::string defaultSocketIoHost;  // "http://www.orvane.example:8387"
    std::string defaultCdnHost;       // "http://cdn.orvane.example/"
    std::string defaultChannelName;   // "ORVANE"
    std::string defaultClientVersion; // "0.1.0"
    std::string bindingPageUrl;       // "https://www.orvane.example/bindByQrCode"
    std::string playlistKey;          // 16 bytes, AES-128
    std::string playlistIv;           // 16 bytes
};

// The settings of this build. The playlist key and initialisation vector may
// be overridden by PLAYER_PLAYLIST_KEY / PLAYER_PLAYLIST_IV (16 characters
// each) for a service that encrypts with other values.
const BuildSettings& buildSettings();

}  // namespace player::config
