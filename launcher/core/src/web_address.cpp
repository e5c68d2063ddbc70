/*
 * Accepts a URL only when its scheme, in any letter case, is http or https followed directly by
 * "://" and it holds no control characters; a refusal is logged.
 */
#include "web_address.h"

#include <algorithm>
#include <cctype>

#include "lumacast/core/log.h"

namespace lumacast::core {

bool IsWebAddress(const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if ((scheme != "http" && scheme != "https") || url.find("://") != scheme.size() || HasControlCharacter(url)) {
    Log(LogTo::launcher, "%s: not an http or https URL: %s", Where().c_str(), Printable(url).c_str());
    return false;
  }
  return true;
}

}  // namespace lumacast::core
