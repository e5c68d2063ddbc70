// The launcher's pages: GET /page/login, /page/check, /page/download,
// /page/upgrade, /page/quit (query strings ignored) and their assets under
// /page/assets/. Plain files from a folder, read at each request: frame.html
// around the page's own part (login, check, transfer for download and
// upgrade, quit).
#pragma once

#include <filesystem>
#include <string>

namespace httplib {
class Server;
}

namespace lumacast::devserver {

struct PageOptions {
  std::filesystem::path folder;  // frame.html, the parts, lumacast.css, lumacast.js
  // Script served as /page/assets/config.js, which every page loads before
  // its own (tests set window.lumacastPageConfig or drive the bridge there).
  std::string configScript;
};

// The pages folder of this source tree.
std::filesystem::path DefaultPagesFolder();

void AddPageRoutes(httplib::Server& server, PageOptions options);

}  // namespace lumacast::devserver
