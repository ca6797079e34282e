// Token protection with a per-user key file: AES-256-GCM under a random
// 32-byte key; the stored form is Base64 of nonce (12) ‖ ciphertext ‖ tag (16).
#pragma once

#include <filesystem>
#include <memory>

#include "platform/platform.hpp"

namespace player::platform {

// A protector whose key lives in `keyFile`. The file (mode 0600, its folder
// 0700) is created on the first protect; unprotect never creates it.
std::unique_ptr<TokenProtector> makeKeyFileTokenProtector(std::filesystem::path keyFile);

}  // namespace player::platform
