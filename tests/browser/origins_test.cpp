// The origin rule of the native functions: the document's URI as its web
// process reports it and the view's committed one must both be the service's.
#include <string>

#include <gtest/gtest.h>

#include "bridge.h"
#include "origins.h"

namespace lumacast::browser {
namespace {

TEST(OriginRule, BothTheReportedAndTheCommittedDocumentMustBeTheServices) {
  AllowOrigins("https://service.example:8443 https://mirror.example");
  const std::string service = "https://service.example:8443/page/login?channel=0";
  const std::string foreign = "https://foreign.example/page/login";
  const struct {
    const char* name;
    std::string reported;
    std::string committed;
    bool allowed;
  } cases[] = {
      {"the service's page", service, service, true},
      {"another page of the service's origins", "https://mirror.example:443/x", service, true},
      {"the host in other case", "https://SERVICE.example:8443/", "https://mirror.example/", true},
      {"a foreign page", foreign, foreign, false},
      // A web process that lies about its document.
      {"a foreign page reported as the service's", service, foreign, false},
      {"nothing committed yet", service, "", false},
      {"the service's page reported as foreign", foreign, service, false},
      {"another port", "https://service.example/page", service, false},
      {"plain HTTP", "http://service.example:8443/page", service, false},
  };
  for (const auto& c : cases) {
    GVariant* caller = g_variant_ref_sink(g_variant_new_string(c.reported.c_str()));
    EXPECT_EQ(CallerAllowed("openURL", caller, c.committed), c.allowed) << c.name;
    g_variant_unref(caller);
  }
}

}  // namespace
}  // namespace lumacast::browser
