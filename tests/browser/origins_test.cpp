// The origin rule of the native functions: the document's URI as its web
// process reports it and the view's committed one must both be the service's.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge.h"
#include "origin_cases.h"
#include "origins.h"

namespace lumacast::browser {
namespace {

// Wraps the reported URI in a GVariant string and sinks its floating reference, so the unref after
// the call balances it; CallerAllowed gets the fixed name "openURL", the variant and the committed
// URI, and only its boolean comes back.
bool Allowed(const std::string& reported, const std::string& committed) {
  GVariant* caller = g_variant_ref_sink(g_variant_new_string(reported.c_str()));
  const bool allowed = CallerAllowed("openURL", caller, committed);
  g_variant_unref(caller);
  return allowed;
}

// The pointers borrow from the strings in origins, which outlive the AllowOrigins call; the vector
// only gives them the contiguous array and count the call takes.
void Allow(const std::vector<std::string>& origins) {
  std::vector<const char*> list;
  for (const std::string& origin : origins) list.push_back(origin.c_str());
  AllowOrigins(list.data(), static_cast<int>(list.size()));
}

TEST(OriginRule, TheServicesOriginsOnceParsedAsTheWindowHasThem) {
  Allow(testing::kServiceOrigins);
  for (const auto& c : testing::kOriginCases) EXPECT_EQ(Allowed(c.url, c.url), c.service) << c.url;
}

// A null, zero-length list allows nothing, and each call replaces the earlier list instead of
// adding to it: after the mirror list, the service origin no longer passes.
TEST(OriginRule, NoneBeforeTheOriginsAreHandedAndTheLastListHolds) {
  AllowOrigins(nullptr, 0);
  EXPECT_FALSE(Allowed("https://service.example/", "https://service.example/"));
  Allow({"https://service.example"});
  Allow({"https://mirror.example"});
  EXPECT_FALSE(Allowed("https://service.example/", "https://service.example/"));
  EXPECT_TRUE(Allowed("https://mirror.example/", "https://mirror.example/"));
}

// Origins compare by scheme, host (in any case) and port, with 443 the same as no port for https;
// each URI must match some allowed origin, not both the same one, and an empty committed URI never
// passes.
TEST(OriginRule, BothTheReportedAndTheCommittedDocumentMustBeTheServices) {
  Allow({"https://service.example:8443", "https://mirror.example"});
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
  for (const auto& c : cases) EXPECT_EQ(Allowed(c.reported, c.committed), c.allowed) << c.name;
}

}  // namespace
}  // namespace lumacast::browser
