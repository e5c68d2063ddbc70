/*
 * Gives the temporary folder, TMPDIR when set and not empty or else /tmp, and creates a new empty
 * file there with mkstemp, returning its path after closing it.
 */
#include "lumacast/core/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lumacast/core/log.h"

namespace lumacast::core {

std::filesystem::path TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : "/tmp");
}

std::filesystem::path MakeTempFile() {
  std::string pattern = (TempFolder() / "XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) RaiseError(Where() + ": " + LastErrorText());
  close(fd);
  return pattern;
}

}  // namespace lumacast::core
