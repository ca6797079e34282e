// The media cache and its index (to be built).
#pragma once

namespace player::cache {
class MediaCache {};
}  // namespace player::cache
