// setup in its window: the first page, the origins the window holds to, and
// the page functions through which the pages drive login, check, download
// and start.
#pragma once

#include <string>

#include <lumacast/window/pages.h>

#include "lumacast/setup/startup.h"

namespace lumacast::setup {

// The first page: serviceOrigin + "/page/login?channel=0".
std::string FirstPageUrl(const Settings& settings);

// What the window is handed for `state`, which outlives the window (as does
// what this makes).
window::WindowPages SetupWindowPages(SetupState& state);

}  // namespace lumacast::setup
