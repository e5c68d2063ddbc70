#include "guard.h"

#include <cstdio>

#include "lumacast/thrown.h"

namespace lumacast::browser {

void ReportThrown(const char* where) noexcept {
  if (const std::optional<std::string> what = ThrownText()) {
    std::fprintf(stderr, "wke: %s threw: %s\n", where, what->c_str());
  } else {
    std::fprintf(stderr, "wke: %s threw\n", where);
  }
}

}  // namespace lumacast::browser
