/*
 * Keeps the list of allowed origins and checks a native function's caller against it through
 * IsServicePage. The check covers both the URI the web process reports and the URI whose load
 * committed.
 */
#include "origins.h"

#include <vector>

#include "bridge.h"
#include "lumacast/core/log.h"

namespace lumacast::browser {
namespace {

std::vector<std::string> allowed;

}  // namespace

std::optional<Address> AddressOf(const char* uri) {
  if (uri == nullptr) return std::nullopt;
  return OriginOf(uri);
}

void AllowOrigins(const char* const* origins, int count) {
  allowed.clear();
  for (int i = 0; origins != nullptr && i < count; ++i) {
    if (origins[i] != nullptr) allowed.emplace_back(origins[i]);
  }
}

bool CallerAllowed(const std::string& name, GVariant* caller, const std::string& committed) {
  const std::string uri = ValueText(caller);
  // The reported URI is checked first, so when both are outside only that one is logged; the
  // suffix marks a refusal of the committed document.
  for (const std::string* address : {&uri, &committed}) {
    if (!IsServicePage(allowed, *address)) {
      Log(LogTo::launcher, "wke: %s refused to a page outside the service: %s%s", Printable(name).c_str(),
          Printable(*address).c_str(), address == &uri ? "" : " (the view's document)");
      return false;
    }
  }
  return true;
}

}  // namespace lumacast::browser
