/*
 * Writes one engine log line naming where an exception was caught, with its text when ThrownText
 * gives one.
 */
#include "guard.h"

#include "lumacast/logging.h"
#include "lumacast/thrown.h"

namespace lumacast::browser {

void ReportThrown(const char* where) noexcept {
  if (const std::optional<std::string> what = ThrownText()) {
    Log(LogTo::engine, "%s threw: %s", where, what->c_str());
  } else {
    Log(LogTo::engine, "%s threw", where);
  }
}

}  // namespace lumacast::browser
