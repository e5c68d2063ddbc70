// Decoder internals shared by the library, its benchmarks and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "qxc/qxc.h"

namespace qxc::detail {

// How far each LZFSE block is taken; lets the benchmarks time the stages.
enum class Stage { tables, literals, all };

// Walks the whole stream; `scratch` must be kScratchSize bytes. *written is
// the output produced so far (capacity when the output is full).
DecodeStatus DecodeStream(Stage stage, uint8_t* out, size_t capacity, const uint8_t* in, size_t inSize, void* scratch,
                          size_t* written);

// DecodeGrowing with a cap on the output capacity: a larger capacity is
// treated as a failed allocation (message, exit code 1). Lets the tests
// exercise the out-of-memory exit.
std::optional<std::vector<uint8_t>> DecodeGrowingOrExit(const uint8_t* in, size_t inSize, size_t capacityLimit);

}  // namespace qxc::detail
