/*
 * Inspects local media files by reading up to 8 MiB from the start and 8 MiB from the end of each
 * into one buffer, then searching that buffer for container and codec four-character codes.
 * classifySample gives the verdicts, inspectMediaFile adds the path and size, and scanMediaFiles
 * returns one record per path in the given order. An open, stat or read failure gives a failure
 * record that carries the system's error text, so one bad file never stops a scan.
 */
#include "cache/media_inspection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cache/unique_fd.hpp"

namespace player::cache {
namespace {

// Sample length taken from each end. A 20 MiB file is read at 0–8 MiB and 12–20 MiB, and a 10 MiB
// file at 0–8 MiB and 2–10 MiB, so its middle 6 MiB is read twice. A 5 MiB file is read once, in
// full.
constexpr std::uint64_t kSampleBytes = 8 * 1024 * 1024;

constexpr std::string_view kMp4 = "MP4/ISO BMFF";
constexpr std::string_view kUnknown = "未知";
constexpr std::string_view kReadFailed = "读取失败";
constexpr std::string_view kH264 = "H.264/AVC";
constexpr std::string_view kHevc = "H.265/HEVC";
constexpr std::string_view kAv1 = "AV1";
constexpr std::string_view kAac = "AAC/MP4A";
constexpr std::string_view kAc3 = "AC-3";
constexpr std::string_view kNotRecognised = "未识别";
constexpr std::string_view kHeuristic = "MP4 box signature heuristic";
constexpr std::string_view kShortRead = "failed to fill whole buffer";

// A plain byte search anywhere in the sample, zero bytes included; a code that occurs by chance
// inside media data also counts as found.
bool contains(std::string_view sample, std::string_view code) {
    return ::memmem(sample.data(), sample.size(), code.data(), code.size()) != nullptr;
}

// Reads exactly `size` bytes at `offset` into `out`; the error is the
// system's text (or the short-read text when the file ended early).
bool readExactly(int fd, char* out, std::size_t size, std::uint64_t offset, std::string& error) {
    // pread may return fewer bytes than asked, so the loop keeps advancing until all of them
    // arrive; an interrupted call is retried, and a zero return means the file ended first.
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = osErrorText(errno);
            return false;
        }
        if (n == 0) {
            error = std::string(kShortRead);
            return false;
        }
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Size zero and not compatible, since nothing was read.
MediaInspection failureRecord(const std::string& path, std::string error) {
    return MediaInspection{path,
                           std::string(kReadFailed),
                           std::string(kUnknown),
                           std::string(kUnknown),
                           0,
                           false,
                           std::move(error)};
}

}  // namespace

Json toJson(const MediaInspection& m) {
    Json out = Json::object();
    out["path"] = m.path;
    out["container"] = m.container;
    out["videoCodec"] = m.videoCodec;
    out["audioCodec"] = m.audioCodec;
    out["fileSize"] = m.fileSize;
    out["compatible"] = m.compatible;
    out["inspection"] = m.inspection;
    return out;
}

MediaInspection classifySample(std::string_view sample) {
    MediaInspection m;
    m.container = std::string(contains(sample, "ftyp") ? kMp4 : kUnknown);
    // The first matching family wins: a sample holding both "avc1" and "hvc1" reports H.264.
    if (contains(sample, "avc1") || contains(sample, "avc3")) m.videoCodec = kH264;
    else if (contains(sample, "hvc1") || contains(sample, "hev1")) m.videoCodec = kHevc;
    else if (contains(sample, "av01")) m.videoCodec = kAv1;
    else m.videoCodec = kNotRecognised;
    if (contains(sample, "mp4a")) m.audioCodec = kAac;
    else if (contains(sample, "ac-3")) m.audioCodec = kAc3;
    else m.audioCodec = kNotRecognised;
    // Compatible only for MP4 with H.264 and either AAC or no recognised audio; for example,
    // "ftyp", "avc1" and "ac-3" together make it incompatible.
    m.compatible = m.container == kMp4 && m.videoCodec == kH264 &&
                   (m.audioCodec == kAac || m.audioCodec == kNotRecognised);
    m.inspection = kHeuristic;
    return m;
}

MediaInspection inspectMediaFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return failureRecord(path, osErrorText(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failureRecord(path, osErrorText(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);

    const std::uint64_t headBytes = size < kSampleBytes ? size : kSampleBytes;
    const std::uint64_t tailBytes = size > kSampleBytes ? kSampleBytes : 0;
    std::string sample(static_cast<std::size_t>(headBytes + tailBytes), '\0');
    std::string error;
    if (!readExactly(fd.get(), sample.data(), static_cast<std::size_t>(headBytes), 0, error))
        return failureRecord(path, std::move(error));
    if (tailBytes > 0 && !readExactly(fd.get(), sample.data() + headBytes, static_cast<std::size_t>(tailBytes),
                                      size - kSampleBytes, error))
        return failureRecord(path, std::move(error));
    // Closed before classification, which needs only the buffer.
    fd.reset();

    MediaInspection m = classifySample(sample);
    m.path = path;
    m.fileSize = size;
    return m;
}

std::vector<MediaInspection> scanMediaFiles(const std::vector<std::string>& paths) {
    std::vector<MediaInspection> out;
    out.reserve(paths.size());
    for (const std::string& path : paths) out.push_back(inspectMediaFile(path));
    return out;
}

}  // namespace player::cache
