// The shared HTTP client for every service call (to be built).
#pragma once

namespace player::api {
class ServiceClient {};
}  // namespace player::api
