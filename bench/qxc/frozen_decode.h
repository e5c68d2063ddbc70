// The benchmark's baseline decoder (see frozen_decode.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxc_frozen {

inline constexpr size_t kScratchSize = 47368;

// qxc::DecodeBuffer as it stood then; `scratch` is kScratchSize bytes.
size_t DecodeBuffer(uint8_t* out, size_t capacity, const uint8_t* in, size_t inSize, void* scratch);

}  // namespace qxc_frozen
