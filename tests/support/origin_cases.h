// Which pages are the service's: one table of URLs for both halves that hold
// the rule, the launcher's window and our browser library.
#pragma once

#include <string>
#include <vector>

namespace lumacast::testing {

inline const std::vector<std::string> kServiceOrigins = {"https://Pages.Example.com", "https://127.0.0.1:8443",
                                                         "https://[::1]:8443"};

struct OriginCase {
  const char* url;
  bool service;
};

inline constexpr OriginCase kOriginCases[] = {
    {"https://pages.example.com/page/login?channel=0", true},
    {"https://PAGES.example.com", true},
    {"HTTPS://pages.example.com/page/check", true},
    {"https://pages.example.com?x=1", true},
    {"https://pages.example.com#top", true},
    {"https://127.0.0.1:8443/page/check", true},
    {"https://[::1]:8443/page/check", true},
    // The scheme's own port, written out or left empty, is the same origin.
    {"https://pages.example.com:443/page/login", true},
    {"https://pages.example.com:/page/login", true},
    {"https://user@pages.example.com/page/login", true},
    // A longer host or another port is another site.
    {"https://pages.example.com.evil.test/page/login", false},
    {"https://pages.example.comx/", false},
    {"https://pages.example.com:444/page/login", false},
    {"https://pages.example.com:443x/", false},
    {"https://pages.example.com:99999/", false},
    {"https://127.0.0.1:84430/", false},
    {"https://127.0.0.1/", false},
    {"https://[::1]/", false},
    // Another scheme, or the origin only inside the URL.
    {"http://pages.example.com/page/login", false},
    {"https://pages.example.com@evil.test/page/login", false},
    {"https://evil.test/?https://pages.example.com/", false},
    {"https://evil.test/#https://pages.example.com", false},
    {"https:pages.example.com/page/login", false},
    // A host that would need decoding is not taken for the service's.
    {"https://pages%2Eexample.com/", false},
    {"about:blank", false},
    {"", false},
};

}  // namespace lumacast::testing
