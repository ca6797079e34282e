// The loopback media server (to be built).
#pragma once

namespace player::cache {
class LocalMediaServer {};
}  // namespace player::cache
