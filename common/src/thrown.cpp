#include "lumacast/thrown.h"

#include <exception>

#include "lumacast/printable.h"

namespace lumacast {

std::optional<std::string> ThrownText() noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    // The text may come from a server's reply.
    try {
      return Printable(error.what());
    } catch (...) {
      return std::nullopt;
    }
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lumacast
