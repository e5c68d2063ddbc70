#include "extension_blob.h"

// LUMACAST_WKE_EXTENSION_FILE: the built extension (the build makes this
// file depend on it).
asm(".section .rodata\n"
    ".balign 16\n"
    ".hidden lumacast_wke_extension_begin\n"
    "lumacast_wke_extension_begin:\n"
    ".incbin \"" LUMACAST_WKE_EXTENSION_FILE "\"\n"
    ".hidden lumacast_wke_extension_end\n"
    "lumacast_wke_extension_end:\n"
    ".previous\n");

extern "C" const uint8_t lumacast_wke_extension_begin[];
extern "C" const uint8_t lumacast_wke_extension_end[];

namespace lumacast::wke {

const uint8_t* ExtensionBytes() { return lumacast_wke_extension_begin; }
size_t ExtensionSize() { return static_cast<size_t>(lumacast_wke_extension_end - lumacast_wke_extension_begin); }

}  // namespace lumacast::wke
