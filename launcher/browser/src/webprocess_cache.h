// The web-process half, written out once per content into the user's cache
// (content-named, so two launchers never write one file while the other
// loads it).
#pragma once

#include <string>

namespace lumacast::browser {

// The folder that holds it: $XDG_CACHE_HOME/lumacast-browser/<SHA-256>.
std::string WebProcessFolder();

}  // namespace lumacast::browser
