// The web-process half's shared library, carried inside the browser library
// so that the browser library is one file wherever it is installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumacast::browser {

const uint8_t* WebProcessBytes();
size_t WebProcessSize();

}  // namespace lumacast::browser
