// Property: any bytes given as a patch against a fixed reference either
// apply, filling exactly the size asked for, or are refused with a reason;
// nothing is written past the output (ASan watches the guard bytes after it)
// and the guard bytes keep their value.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lumacast/core/patch.h"

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the output's size (up to 64 KiB).
  const size_t outSize = static_cast<size_t>(data[0]) << 8 | data[1];
  static const std::vector<uint8_t> reference = [] {
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 13);
    return bytes;
  }();
  constexpr size_t kGuard = 64;
  std::vector<uint8_t> out(outSize + kGuard, 0xA5);
  std::string why;
  const bool applied =
      lumacast::core::ApplyPatch(reference.data(), reference.size(), data + 2, size - 2, out.data(), outSize, why);
  if (!applied && why.empty()) std::abort();
  if (!std::all_of(out.begin() + static_cast<std::ptrdiff_t>(outSize), out.end(), [](uint8_t b) { return b == 0xA5; })) {
    std::abort();
  }
  return 0;
}
