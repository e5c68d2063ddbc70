// The web-process extension's shared library, carried inside the engine
// library so that the engine is one file wherever it is installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumacast::wke {

const uint8_t* ExtensionBytes();
size_t ExtensionSize();

}  // namespace lumacast::wke
