#include "guard.h"

#include <exception>

#include "lumacast/logging.h"
#include "lumacast/printable.h"

namespace lumacast::browser {

void ReportThrown(const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    // The text may come from a server's reply.
    try {
      Log(LogTo::engine, "%s threw: %s", where, Printable(error.what()).c_str());
    } catch (...) {
      Log(LogTo::engine, "%s threw", where);
    }
  } catch (...) {
    Log(LogTo::engine, "%s threw", where);
  }
}

}  // namespace lumacast::browser
