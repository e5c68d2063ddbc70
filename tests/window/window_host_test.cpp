// The window's rules for the service's pages without a window: which pages
// reach the native functions, and which failed loads the user is told about.
#include <gtest/gtest.h>

#include <lumacast/origin.h>

#include "origin_cases.h"

namespace lumacast {
namespace {

TEST(ServicePage, TheServicesOriginsOnceParsed) {
  for (const auto& c : testing::kOriginCases) {
    EXPECT_EQ(IsServicePage(testing::kServiceOrigins, c.url), c.service) << c.url;
  }
}

TEST(ServicePage, NoOriginsNoPage) {
  EXPECT_FALSE(IsServicePage({}, "https://pages.example.com/"));
  const std::vector<std::string> unparsed = {"", "pages.example.com"};
  EXPECT_FALSE(IsServicePage(unparsed, "https://pages.example.com/"));
}

TEST(ServiceUrl, AnOriginAnywhereInTheUrlAsWritten) {
  const struct {
    const char* url;
    bool shown;
  } cases[] = {
      {"https://Pages.Example.com/page/login?channel=0", true},
      {"https://127.0.0.1:8443/static/app.js", true},
      // Text, not an origin: inside a query too, and only in its letter case.
      {"https://evil.test/?u=https://127.0.0.1:8443", true},
      {"https://pages.example.com/page/login", false},
      {"https://127.0.0.1/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsServiceUrl(testing::kServiceOrigins, c.url), c.shown) << c.url;
  EXPECT_FALSE(IsServiceUrl(std::vector<std::string>{""}, "https://pages.example.com/"));
}

}  // namespace
}  // namespace lumacast
