// Property: HexDecode takes any text; what it accepts is exactly even-length
// hex text, and encoding the bytes back gives that text in lowercase.
// HexEncode of any bytes is lowercase hex that decodes to the same bytes.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lumacast/core/digest.h"

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

bool IsHexText(std::string_view text) {
  if (text.size() % 2 != 0) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumacast::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const ByteBuffer decoded = HexDecode(text);
  if (static_cast<bool>(decoded) != IsHexText(text)) std::abort();
  if (decoded) {
    if (decoded.length != static_cast<int64_t>(size / 2)) std::abort();
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (HexEncode(decoded.data.get(), size / 2) != lower) std::abort();
  }

  const std::string encoded = HexEncode(data, size);
  if (encoded.size() != 2 * size) std::abort();
  for (char c : encoded) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) std::abort();
  }
  const ByteBuffer back = HexDecode(encoded);
  if (!back || back.length != static_cast<int64_t>(size)) std::abort();
  if (size != 0 && std::memcmp(back.data.get(), data, size) != 0) std::abort();
  return 0;
}
