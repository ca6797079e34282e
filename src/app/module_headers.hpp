// The complete types of AppState's fields, for the places that create or
// destroy it.
#pragma once

#include "api/service_client.hpp"
#include "cache/local_media_server.hpp"
#include "cache/media_cache.hpp"
#include "config/config_store.hpp"
#include "platform/platform.hpp"
#include "sync/sync_controller.hpp"
