#include "origins.h"

#include <set>

#include "bridge.h"
#include "lumacast/launcher/log.h"

namespace lumacast::browser {
namespace {

std::set<std::string> allowed;

// "scheme://host:port"; empty when the URI has no host.
std::string OriginOf(const char* uri) {
  const std::optional<Address> address = AddressOf(uri);
  if (!address) return {};
  return address->scheme + "://" + address->host + ":" + std::to_string(address->port);
}

std::string Lower(const char* text) {
  gchar* lower = g_ascii_strdown(text, -1);
  std::string result = lower;
  g_free(lower);
  return result;
}

}  // namespace

std::optional<Address> AddressOf(const char* uri) {
  GUri* parsed = uri != nullptr ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (parsed == nullptr) return std::nullopt;
  std::optional<Address> address;
  if (const char* host = g_uri_get_host(parsed); host != nullptr && *host != '\0') {
    address = Address{Lower(g_uri_get_scheme(parsed)), Lower(host), g_uri_get_port(parsed)};
    if (address->port < 0) address->port = address->scheme == "https" ? 443 : address->scheme == "http" ? 80 : 0;
  }
  g_uri_unref(parsed);
  return address;
}

void AllowOrigins(const char* list) {
  if (list == nullptr) return;
  gchar** origins = g_strsplit_set(list, " \t", -1);
  for (gchar** origin = origins; *origin != nullptr; ++origin) {
    if (std::string plain = OriginOf(*origin); !plain.empty()) allowed.insert(plain);
  }
  g_strfreev(origins);
}

bool CallerAllowed(const std::string& name, GVariant* caller, const std::string& committed) {
  const std::string uri = ValueText(caller);
  for (const std::string* address : {&uri, &committed}) {
    const std::string origin = OriginOf(address->c_str());
    if (origin.empty() || allowed.count(origin) == 0) {
      Log(LogTo::launcher, "wke: %s refused to a page outside the service: %s%s", Printable(name).c_str(),
          Printable(*address).c_str(), address == &uri ? "" : " (the view's document)");
      return false;
    }
  }
  return true;
}

}  // namespace lumacast::browser
