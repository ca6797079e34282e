// The failure texts of cache_media and resolve_cached_media, each followed
// by its cause where it has one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace player::cache::texts {

// The texts ending in a colon are prefixes joined to a cause by `prefixed`. kHttpStatus ends in a
// space instead, so what follows reads as words after it. The URL, scheme and image-format texts
// stand alone.
inline constexpr std::string_view kInvalidUrl = "媒体地址不是有效 URL";
inline constexpr std::string_view kOnlyHttp = "仅缓存 http/https 媒体";
inline constexpr std::string_view kUnsupportedKind = "不支持的缓存媒体类型：";
inline constexpr std::string_view kDownloadFailed = "下载媒体失败：";
inline constexpr std::string_view kHttpStatus = "下载媒体返回 HTTP ";
inline constexpr std::string_view kUnknownImageFormat = "无法识别图片格式，已回退远程加载";
inline constexpr std::string_view kCreateFileFailed = "创建缓存文件失败：";
inline constexpr std::string_view kReadBodyFailed = "读取媒体数据失败：";
inline constexpr std::string_view kWriteFailed = "写入缓存失败：";
inline constexpr std::string_view kFlushFailed = "刷新缓存失败：";
inline constexpr std::string_view kReplaceFailed = "替换旧缓存失败：";
inline constexpr std::string_view kCommitFailed = "提交缓存文件失败：";

// Plain concatenation with no separator added: prefixed(kWriteFailed, "disk full") yields the
// prefix immediately followed by "disk full".
inline std::string prefixed(std::string_view prefix, std::string_view cause) {
    std::string text(prefix);
    text += cause;
    return text;
}

// Both counts are written in decimal as given, e.g. received 500 and expected 1000 give "收到 500
// 字节，预期 1000 字节".
inline std::string lengthIncomplete(std::uint64_t received, std::uint64_t expected) {
    return "媒体长度不完整：收到 " + std::to_string(received) + " 字节，预期 " + std::to_string(expected) + " 字节";
}

// Both digests are inserted verbatim, with no case folding or trimming.
inline std::string digestMismatch(std::string_view expected, std::string_view actual) {
    return "媒体 SHA-256 校验失败：期望 " + std::string(expected) + "，实际 " + std::string(actual);
}

}  // namespace player::cache::texts
