// Owned bytes with a length, as the file and hex helpers hand them out.
#pragma once

#include <cstdint>
#include <memory>

namespace lumacast::core {

// "No buffer" is a null pointer with length -1.
struct ByteBuffer {
  std::unique_ptr<uint8_t[]> data;
  int64_t length = -1;

  explicit operator bool() const { return length >= 0; }
};

}  // namespace lumacast::core
