/*
 * Serves the development login and transfer pages over HTTP. Each page response is the shared
 * frame file with its marker replaced by that page's own HTML file, and both files are read fresh
 * from the folder on every request. The route patterns in AddPageRoutes fix the page names and the
 * two asset names, so a request can only reach those files. The config script is the text given in
 * the options, captured once when the routes are added. Responses carry no-store so edited files
 * show on reload. A missing file or marker gives a plain 404.
 */
#include "lumacast/devserver/pages.h"
#include "lumacast/devserver/service.h"

#include <httplib.h>

namespace lumacast::devserver {

namespace fs = std::filesystem;

namespace {

// Placeholder inside frame.html; only its first occurrence is replaced.
constexpr char kPageMarker[] = "<!--page-->";

void NotFound(httplib::Response& response) {
  response.status = 404;
  response.set_content("not found\n", "text/plain");
}

void Send(httplib::Response& response, const std::string& text, const char* type) {
  response.set_header("Cache-Control", "no-store");
  response.set_content(text, type);
}

void Serve(httplib::Response& response, const fs::path& file, const char* type) {
  std::string text;
  if (!ReadFile(file, text)) return NotFound(response);
  Send(response, text, type);
}

// The frame with the page's own part (one file for both transfer pages).
void ServePage(httplib::Response& response, const fs::path& folder, const std::string& name) {
  // For example, /page/upgrade reads transfer.html and /page/login reads login.html.
  const std::string part = name == "download" || name == "upgrade" ? "transfer" : name;
  std::string frame, page;
  // A frame that cannot be read counts the same as a frame without the marker, so both end in the
  // 404 below.
  const size_t marker = ReadFile(folder / "frame.html", frame) ? frame.find(kPageMarker) : std::string::npos;
  if (marker == std::string::npos || !ReadFile(folder / (part + ".html"), page)) return NotFound(response);
  // sizeof counts the terminating NUL, hence the minus one: exactly the 11 visible characters of
  // the marker are replaced.
  Send(response, frame.replace(marker, sizeof kPageMarker - 1, page), "text/html; charset=utf-8");
}

}  // namespace

fs::path DefaultPagesFolder() { return LUMACAST_PAGES_DIR; }

void AddPageRoutes(httplib::Server& server, PageOptions options) {
  // The lambdas capture their own copy of the folder, so they do not depend on options after this
  // call returns.
  const fs::path folder = options.folder;
  // Only these names: a request path never picks the file.
  server.Get(R"(/page/(login|check|download|upgrade|quit))",
             [folder](const httplib::Request& request, httplib::Response& response) {
               ServePage(response, folder, request.matches[1].str());
             });
  server.Get(R"(/page/assets/lumacast\.(css|js))", [folder](const httplib::Request& request, httplib::Response& response) {
    // The group can only be css or js, so the file is either lumacast.css or lumacast.js and its
    // type follows from it.
    const std::string kind = request.matches[1].str();
    Serve(response, folder / ("lumacast." + kind),
          kind == "css" ? "text/css; charset=utf-8" : "text/javascript; charset=utf-8");
  });
  const std::string config = options.configScript;
  server.Get("/page/assets/config.js", [config](const httplib::Request&, httplib::Response& response) {
    Send(response, config, "text/javascript; charset=utf-8");
  });
}

}  // namespace lumacast::devserver
