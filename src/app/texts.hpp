// Start-up failure texts (each followed by the cause's own text).
#pragma once

#include <string_view>

namespace player::app {

inline constexpr std::string_view kOpenConfigFailed = "打开配置失败：";
inline constexpr std::string_view kCreateHttpClientFailed = "创建 HTTP 客户端失败：";
inline constexpr std::string_view kOpenMediaCacheFailed = "打开媒体缓存失败：";
inline constexpr std::string_view kStartMediaServerFailed = "启动本地媒体服务失败：";

}  // namespace player::app
