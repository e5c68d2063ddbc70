// The window host's rule for which pages reach the native functions.
#include <gtest/gtest.h>

#include <lumacast/window/window_host.h>

namespace lc = lumacast::launcher;

namespace {

TEST(ServicePage, OnlyTheServicesOriginsFollowedByAPathQueryOrFragment) {
  lc::Settings settings;
  settings.serviceOrigin = "https://Pages.Example.com";
  settings.webOrigins = {settings.serviceOrigin, "https://127.0.0.1:8443"};
  const struct {
    const char* url;
    bool service;
  } cases[] = {
      {"https://pages.example.com/page/login?channel=0", true},
      {"https://PAGES.example.com", true},
      {"https://pages.example.com?x=1", true},
      {"https://pages.example.com#top", true},
      {"https://127.0.0.1:8443/page/check", true},
      // A longer host or another port is another site.
      {"https://pages.example.com.evil.test/page/login", false},
      {"https://pages.example.comx/", false},
      {"https://pages.example.com:444/page/login", false},
      {"https://127.0.0.1:84430/", false},
      {"https://127.0.0.1/", false},
      // Another scheme, or the origin only inside the URL.
      {"http://pages.example.com/page/login", false},
      {"https://evil.test/?https://pages.example.com/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lc::IsServicePage(settings, c.url), c.service) << c.url;
}

}  // namespace
