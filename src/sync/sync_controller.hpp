// The LAN sync controller (to be built).
#pragma once

namespace player::sync {
class SyncController {};
}  // namespace player::sync
