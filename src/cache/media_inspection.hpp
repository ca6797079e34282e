// scan_media_files: a quick signature scan of local video files for the
// MP4 family's four-character codes in their first and last 8 MiB.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace player::cache {

struct MediaInspection {
    std::string path;
    std::string container;
    std::string videoCodec;
    std::string audioCodec;
    std::uint64_t fileSize = 0;
    bool compatible = false;
    std::string inspection;  // the heuristic's name, or the file system's error text
};

Json toJson(const MediaInspection& inspection);

// One record per path; an unreadable file gets a failure record.
MediaInspection inspectMediaFile(const std::string& path);
std::vector<MediaInspection> scanMediaFiles(const std::vector<std::string>& paths);

// The verdicts for a sample (the head and tail bytes of a file).
MediaInspection classifySample(std::string_view sample);

}  // namespace player::cache
