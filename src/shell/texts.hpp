// Texts the window shell shows or writes, each defined once.
#pragma once

#include <string_view>

namespace player::shell {

// Main window title and the caption of the shell's message boxes.
inline constexpr std::string_view kAppTitle = "澜岫桌面播放器";

// Runtime check at process entry. (A missing runtime never gets this far: the
// dynamic loader refuses to start the executable.)
inline constexpr std::string_view kRuntimeUnrecognised = "无法识别 WebKitGTK 版本：";
inline constexpr std::string_view kRuntimeTooOldBefore = "WebKitGTK 版本过低（当前 ";
inline constexpr std::string_view kRuntimeTooOldAfter = "，最低 2.40）";
inline constexpr std::string_view kRuntimeAdvice =
    "请安装或更新 WebKitGTK 运行库（libwebkit2gtk-4.1），或使用澜岫安装包重新安装。";

// Start-up diagnostics on the error stream (each followed by the cause).
inline constexpr std::string_view kContextMenuFailed = "关闭 WebKitGTK 原生右键菜单失败：";
inline constexpr std::string_view kRunFailed = "运行播放器失败：";
inline constexpr std::string_view kRestartFailed = "重启播放器失败：";

}  // namespace player::shell
