// POSIX: native text is UTF-8, the same bytes on both sides.
#include "lumacast/core/native_text.h"

#include <cerrno>
#include <cstring>

namespace lumacast::core {

NativeString OemToWide(std::string_view narrow) {
  return NativeString(narrow);
}

std::string WideToUtf8(const NativeString& wide) {
  return wide;
}

std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(text);
}

std::string LastErrorText() {
  const int code = errno;
  char text[256];
  // The GNU form returns the message, which may or may not be `text`.
  const char* message = strerror_r(code, text, sizeof text);
  return std::to_string(code) + "=>" + message;
}

}  // namespace lumacast::core
