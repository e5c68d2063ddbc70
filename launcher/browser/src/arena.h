// Values handed to the launcher, kept until the outermost call from the page
// returns (or the main loop goes idle): a handle carries the arena's
// generation, so a stale handle reads as undefined instead of freed memory.
#pragma once

#include <glib.h>

#include <string>

#include "lumacast/browser.h"

namespace lumacast::browser {

// Keeps `value` (floating or owned; null: undefined) and returns its handle.
jsValue Keep(GVariant* value);
// The value of a handle; null for 0 or a handle of an arena since cleared.
GVariant* Lookup(jsValue handle);
// Text that lives as long as the values kept with it.
const char* KeepText(std::string text);

// While one is alive, a call is in progress and nothing kept is cleared.
class ArenaHold {
 public:
  ArenaHold();
  ~ArenaHold();
  ArenaHold(const ArenaHold&) = delete;
  ArenaHold& operator=(const ArenaHold&) = delete;
};

// Clears the arena unless a call holds it.
void ReleaseArena();

}  // namespace lumacast::browser
