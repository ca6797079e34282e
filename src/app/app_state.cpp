/*
 * Out-of-line constructor and destructor, where unique_ptr members see complete types.
 */
#include "app/app_state.hpp"

#include "app/module_headers.hpp"

namespace player::app {

AppState::AppState() = default;
AppState::~AppState() = default;

}  // namespace player::app
