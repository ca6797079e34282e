// Texts of the sync commands and of the wire protocol. Each stands once.
#pragma once

#include <string_view>

namespace player::sync {

// Wire protocol.
inline constexpr std::string_view kMessageTooLarge = "联屏消息超过 1MB";
inline constexpr std::string_view kIllegalFrameLength = "非法联屏消息长度：";  // followed by N
inline constexpr std::string_view kEarlyEof = "early eof";
inline constexpr std::string_view kEndOfStream = "end of stream";
inline constexpr std::string_view kConnectionBroken = "联屏连接已断开";

// Master role.
inline constexpr std::string_view kStartServiceFailed = "启动联屏服务失败：";  // followed by the cause
inline constexpr std::string_view kOnlyMasterSchedules = "只有联屏主机可以创建播放计划";

// Slave role.
inline constexpr std::string_view kBadEndpoint = "联屏主机地址格式应为 IP:端口";

// Events sent to the page.
inline constexpr std::string_view kSyncPlayEvent = "sync-play";
inline constexpr std::string_view kSyncStatusEvent = "sync-status";

}  // namespace player::sync
