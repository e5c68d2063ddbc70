// Property: every input survives Encode then DecodeBuffer unchanged, with
// an exact output capacity, and decodes as "done". Inputs are cut to 64 KiB:
// the encoder under the sanitizers is slow, and the block limits beyond
// that size are covered by the unit tests.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qxc/qxc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> scratch(qxc::kScratchSize);
  if (size > 65536) size = 65536;
  const std::vector<uint8_t> stream = qxc::Encode(data, size);
  std::unique_ptr<uint8_t[]> out(new uint8_t[size + 1]);
  size_t written = 0;
  if (qxc::DecodeBufferStatus(out.get(), size, stream.data(), stream.size(), scratch.data(), &written) !=
      qxc::DecodeStatus::done) {
    std::abort();
  }
  if (written != size || (size != 0 && std::memcmp(out.get(), data, size) != 0)) std::abort();
  return 0;
}
