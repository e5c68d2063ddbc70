#include "webprocess_blob.h"

// LUMACAST_BROWSER_WEBPROCESS_FILE: the built web-process half (the build
// makes this file depend on it).
asm(".section .rodata\n"
    ".balign 16\n"
    ".hidden lumacast_browser_webprocess_begin\n"
    "lumacast_browser_webprocess_begin:\n"
    ".incbin \"" LUMACAST_BROWSER_WEBPROCESS_FILE "\"\n"
    ".hidden lumacast_browser_webprocess_end\n"
    "lumacast_browser_webprocess_end:\n"
    ".previous\n");

extern "C" const uint8_t lumacast_browser_webprocess_begin[];
extern "C" const uint8_t lumacast_browser_webprocess_end[];

namespace lumacast::browser {

const uint8_t* WebProcessBytes() { return lumacast_browser_webprocess_begin; }
size_t WebProcessSize() {
  return static_cast<size_t>(lumacast_browser_webprocess_end - lumacast_browser_webprocess_begin);
}

}  // namespace lumacast::browser
