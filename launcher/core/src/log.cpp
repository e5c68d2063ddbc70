#include "lumacast/core/log.h"

#include <algorithm>
#include <stdexcept>

namespace lumacast::core {

std::string Where(const char* fileName, int line) {
  std::string_view file = fileName;
  // Paths from the launcher folder down are enough to find the line.
  const size_t cut = file.rfind("launcher/");
  if (cut != std::string_view::npos) file.remove_prefix(cut);
  return std::string(file) + "#" + std::to_string(line);
}

// The wide channel ends its lines with a flush.
void LogVerboseWide(const NativeString& message) { LogRaw("[v]: " + WideToUtf8(message) + "\n", true); }

void RaiseError(const std::string& message) {
  LogRaw("[e]: " + message + "\n", true);
  throw std::runtime_error(message);
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace lumacast::core
