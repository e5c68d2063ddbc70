#include "guard.h"

#include <cstdio>
#include <exception>

#include "lumacast/printable.h"

namespace lumacast::browser {

void ReportThrown(const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    // The text may come from a server's reply.
    try {
      std::fprintf(stderr, "wke: %s threw: %s\n", where, Printable(error.what()).c_str());
    } catch (...) {
      std::fprintf(stderr, "wke: %s threw\n", where);
    }
  } catch (...) {
    std::fprintf(stderr, "wke: %s threw\n", where);
  }
}

}  // namespace lumacast::browser
