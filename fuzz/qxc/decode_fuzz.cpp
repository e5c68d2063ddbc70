// Property: for any bytes and any capacity, DecodeBuffer touches nothing
// outside input, output and scratch, returns 0, capacity or the decoded
// length, and is deterministic; a capacity of at least the decoded length
// reproduces the same bytes. DecodeInPieces agrees with it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qxc/qxc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> scratch(qxc::kScratchSize);
  // The whole input is the stream, so the seed vectors stay valid; its last
  // byte picks the small capacity.
  if (size == 0) return 0;
  const size_t small = static_cast<size_t>(data[size - 1]) * 4 + size % 4;
  const uint8_t* in = data;
  const size_t inSize = size;

  // Exact-size heap buffers so the sanitizers catch any overrun.
  std::unique_ptr<uint8_t[]> smallOut(new uint8_t[small + 1]);
  const size_t r1 = qxc::DecodeBuffer(smallOut.get(), small, in, inSize, scratch.data());
  if (r1 > small) std::abort();

  constexpr size_t kLarge = size_t{1} << 22;
  static std::vector<uint8_t> large(kLarge);
  size_t written = 0;
  const qxc::DecodeStatus st =
      qxc::DecodeBufferStatus(large.data(), kLarge, in, inSize, scratch.data(), &written);
  if (st == qxc::DecodeStatus::done) {
    // The small run saw the same bytes, or stopped at its capacity.
    if (r1 != (written < small ? written : small)) std::abort();
    if (std::memcmp(smallOut.get(), large.data(), r1 < written ? r1 : written) != 0) std::abort();
    // Exact capacity gives the same answer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[written + 1]);
    if (qxc::DecodeBuffer(exact.get(), written, in, inSize, nullptr) != written) std::abort();
    if (std::memcmp(exact.get(), large.data(), written) != 0) std::abort();
  } else if (st == qxc::DecodeStatus::malformed) {
    // Malformed never looks like success at a smaller capacity.
    if (r1 != 0 && r1 != small) std::abort();
  }

  // In pieces the decode comes to the same answer and the same bytes, with
  // the large capacity as its limit. Past the limit a whole block is
  // decoded before the limit counts, so a block that is malformed further
  // on may be found so.
  size_t at = 0;
  std::vector<uint8_t> pieces;
  const qxc::PieceDecode p = qxc::DecodeInPieces(
      inSize,
      [&](uint8_t* to, size_t n) {
        n = n < inSize - at ? n : inSize - at;
        std::memcpy(to, in + at, n);
        at += n;
        return n;
      },
      [&](const uint8_t* from, size_t n) {
        pieces.insert(pieces.end(), from, from + n);
        return true;
      },
      kLarge);
  if (st != qxc::DecodeStatus::outOfMemory && p.status != qxc::DecodeStatus::outOfMemory) {
    const bool cutOrMalformed = st == qxc::DecodeStatus::outputFull && p.status == qxc::DecodeStatus::malformed;
    if (p.status != st && !cutOrMalformed) std::abort();
    if (p.status != qxc::DecodeStatus::malformed &&
        (pieces.size() != written || (written != 0 && std::memcmp(pieces.data(), large.data(), written) != 0))) {
      std::abort();
    }
  }
  return 0;
}
