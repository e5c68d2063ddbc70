// Decoding into a buffer that grows until the output fits.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

#include "decode_internal.h"
#include "qxc/qxc.h"

namespace qxc {

GrowingDecode DecodeGrowingReport(const uint8_t* in, size_t inSize, size_t capacityLimit) {
  GrowingDecode result;
  auto outOfMemory = [&](size_t capacity) {
    result.status = DecodeStatus::outOfMemory;
    result.bytes = std::vector<uint8_t>();
    result.lastCapacity = capacity;
    return result;
  };

  if (inSize > SIZE_MAX / 4) return outOfMemory(SIZE_MAX);
  size_t capacity = 4 * inSize;
  // One scratch area serves every attempt.
  const std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kScratchSize]);
  if (scratch == nullptr) return outOfMemory(capacity);
  for (;;) {
    if (capacity > capacityLimit) return outOfMemory(capacity);
    // Nothing of an earlier attempt is kept: the buffer is made anew.
    try {
      result.bytes = std::vector<uint8_t>();
      result.bytes.resize(capacity);
    } catch (const std::bad_alloc&) {
      return outOfMemory(capacity);
    } catch (const std::length_error&) {
      return outOfMemory(capacity);
    }
    ++result.attempts;
    result.lastCapacity = capacity;
    const size_t r = DecodeBuffer(result.bytes.data(), capacity, in, inSize, scratch.get());
    if (r == 0) {
      result.status = DecodeStatus::malformed;
      result.bytes = std::vector<uint8_t>();
      return result;
    }
    if (r != capacity) {
      result.status = DecodeStatus::done;
      result.bytes.resize(r);
      return result;
    }
    // An output of exactly the capacity may have been cut: run again.
    if (capacity > SIZE_MAX / 2) return outOfMemory(SIZE_MAX);
    capacity *= 2;
  }
}

namespace detail {

std::optional<std::vector<uint8_t>> DecodeGrowingOrExit(const uint8_t* in, size_t inSize, size_t capacityLimit) {
  GrowingDecode r = DecodeGrowingReport(in, inSize, capacityLimit);
  if (r.status == DecodeStatus::done) return std::move(r.bytes);
  if (r.status != DecodeStatus::outOfMemory) return std::nullopt;
  // The launcher cannot go on without the data: the runtime's own error
  // line for the failed allocation, then exit code 1.
  errno = ENOMEM;
  std::perror("malloc");
  std::exit(1);
}

}  // namespace detail

std::optional<std::vector<uint8_t>> DecodeGrowing(const uint8_t* in, size_t inSize) {
  return detail::DecodeGrowingOrExit(in, inSize, SIZE_MAX);
}

}  // namespace qxc
