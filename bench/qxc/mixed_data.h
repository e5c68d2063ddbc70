// The decode benchmark's input, made at start-up instead of read from a file:
// a fixed-seed imitation of the mixed real data a release carries, so every
// machine measures the same bytes and nothing large sits in the repository.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxc_bench {

// `size` bytes: three eighths documentation-like text, three eighths C
// header-like text, a quarter shared-library-like binary, each part laid out
// as files in a tar archive (512-byte headers, zero padding). The same size
// always gives the same bytes.
std::vector<uint8_t> MixedData(size_t size);

}  // namespace qxc_bench
