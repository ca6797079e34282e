// The failure texts of the service calls, each in one place. Texts with a
// cause are built by the helpers below.
#pragma once

#include <string>
#include <string_view>

namespace player::api::texts {

// Also the text that checkEnvelope falls back to when the answer carries neither `msg` nor
// `message`.
inline constexpr std::string_view kServerFailed = "服务端返回失败";
inline constexpr std::string_view kMissingParamsObject = "接口响应缺少 params 对象";
inline constexpr std::string_view kMissingDeviceUniqueId = "初始化响应缺少 deviceUniqueId";
inline constexpr std::string_view kDeviceNotBound = "当前设备尚未绑定";
inline constexpr std::string_view kMissingEncryptedParams = "节目接口缺少加密 params";
inline constexpr std::string_view kPlaylistDecryptFailed = "节目单 AES 解密失败";
inline constexpr std::string_view kMissingMasterHost = "联屏接口未返回主机地址";

// Each helper joins a fixed prefix, its subject and the cause; `path` is the request path, since
// postForm's failure texts never name the full URL.
inline std::string requestFailed(std::string_view path, std::string_view error) {
    return "请求 " + std::string(path) + " 失败：" + std::string(error);
}
inline std::string readFailed(std::string_view path, std::string_view error) {
    return "读取 " + std::string(path) + " 响应失败：" + std::string(error);
}
// The status arrives as text, so a caller can pass a phrase such as httpStatusText's "404 Not
// Found".
inline std::string badStatus(std::string_view path, std::string_view status) {
    return std::string(path) + " 返回 HTTP " + std::string(status);
}
inline std::string notJson(std::string_view path, std::string_view error) {
    return std::string(path) + " 响应不是 JSON：" + std::string(error);
}
inline std::string playlistBase64Invalid(std::string_view error) {
    return "节目单 Base64 无效：" + std::string(error);
}
inline std::string playlistNotUtf8(std::string_view error) {
    return "节目单不是 UTF-8：" + std::string(error);
}
inline std::string playlistJsonInvalid(std::string_view error) {
    return "解密节目单 JSON 无效：" + std::string(error);
}
// probeServices copies this into every result when libcurl's global or multi set-up fails.
inline std::string probeClientFailed(std::string_view error) {
    return "创建网络检测客户端失败：" + std::string(error);
}

}  // namespace player::api::texts
