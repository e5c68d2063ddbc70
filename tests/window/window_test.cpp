// setup's window end to end: the real engine library (WebKitGTK) showing the
// development service's pages over HTTPS, typed into and clicked with
// synthetic X input as a person would, on the display this program runs on.
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <json/json.h>

#include <lumacast/devserver/pages.h>
#include <lumacast/dialogs/dialogs.h>
#include <lumacast/core/json.h>
#include <lumacast/window/window_host.h>
#include <lumacast/window/window_system.h>
#include <lumacast/setup/startup.h>

#include <lumacast/testing/setup.h>

namespace lumacast::window {
namespace {

using namespace std::chrono_literals;
using core::testing::Child;
namespace fs = std::filesystem;
using core::testing::ReadText;

// Client coordinates of the pages' controls (the pages have a fixed layout).
struct Point {
  int x, y;
};
constexpr Point kAccountField{539, 334};
constexpr Point kLoginButton{539, 486};
constexpr Point kShortcutBox{346, 367};
constexpr Point kStartButton{539, 424};
constexpr Point kQuitButton{539, 422};

// Waits up to `limit` for `condition`.
template <typename Condition>
bool WaitUpTo(std::chrono::seconds limit, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class WindowTest : public setup::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    fs::create_directories(dir_ / "home" / "Desktop");
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "locks");
  }

  // The service with the pages; `script` runs first in every page.
  void Serve(const std::string& script = "") {
    extraRoutes_ = [script](httplib::Server& server) {
      devserver::AddPageRoutes(server, {devserver::DefaultPagesFolder(), script});
    };
    StartService(PassportOptions());
  }

  // A server of another origin with the same test CA (the service must have
  // made it first), whose pages run `script` first.
  std::unique_ptr<devserver::DevService> ForeignService(const std::string& script) const {
    devserver::ServiceOptions options;
    options.releaseDir = Release();
    options.stateDir = dir_ / "state";
    options.keepAliveSeconds = 1;
    options.addRoutes = [script](httplib::Server& server) {
      devserver::AddPageRoutes(server, {devserver::DefaultPagesFolder(), script});
    };
    auto foreign = std::make_unique<devserver::DevService>(options);
    foreign->Start();
    return foreign;
  }

  std::vector<std::string> Env() const {
    return {"LUMACAST_LOCK_DIR=" + (dir_ / "locks").string(), "HOME=" + (dir_ / "home").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "home" / ".config").string(),
            "XDG_CACHE_HOME=" + (dir_ / "home" / ".cache").string(), "TMPDIR=" + (dir_ / "tmp").string(),
            "LUMACAST_STANDIN_HOLD_MS=0"};
  }

  // An installed root: launcher, engine, stand-in and settings, and the
  // release's files when `upToDate`.
  fs::path InstalledRoot(bool upToDate, const char* engine = ENGINE_LIBRARY) {
    const fs::path root = dir_ / "installed root";
    fs::create_directories(root);
    fs::copy_file(SETUP_EXE, root / "launcher.exe");
    fs::copy_file(STANDIN_EXE, root / "Lumacast.exe");
    fs::copy_file(engine, root / setup::kEngineLibraryName);
    WriteSettingsBeside(root);
    if (upToDate) fs::copy(dir_ / "src", root, fs::copy_options::recursive);
    return root;
  }

  // The same service under the name localhost, another site, added to the
  // settings' webOrigins of `root`.
  void AllowOtherSite(const fs::path& root) const {
    Json::Value settings;
    std::string errors;
    ASSERT_TRUE(core::ParseJson(ReadText(root / setup::kSettingsFileName), settings, errors)) << errors;
    settings["webOrigins"].append("https://localhost:" + std::to_string(service_->Port()));
    core::testing::WriteText(root / setup::kSettingsFileName, Json::writeString(Json::StreamWriterBuilder(), settings));
  }

  Child Launch(const std::vector<std::string>& args, const std::string& name) {
    return core::testing::Spawn(args, dir_, name, {.env = Env()});
  }

  static bool Logged(const Child& child, const std::string& text) {
    return child.Out().find(text) != std::string::npos || child.Err().find(text) != std::string::npos;
  }
  // Whether the child has ended (it is left to be reaped by Wait).
  static bool Ended(const Child& child) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
  }
  // Waits for `text` in the child's output; ends the test when it never comes.
  static void AwaitLog(const Child& child, const std::string& text, std::chrono::seconds limit = 60s) {
    bool ended = false;
    if (WaitUpTo(limit, [&] { return Logged(child, text) || (ended = Ended(child)); }) && !ended) return;
    // The rest of the test cannot go on.
    throw std::runtime_error("never logged: " + text + "\n" + child.Out() + child.Err());
  }

  // Runs a program of the X tools; its standard output.
  std::string Tool(const std::vector<std::string>& args) {
    Child tool = core::testing::Spawn(args, dir_, "tool");
    EXPECT_EQ(tool.Wait(30s), 0) << args[0] << ": " << tool.Err();
    return tool.Out();
  }

  // The launcher's window, once it shows a page of `path`.
  std::string AwaitPage(const Child& child, const std::string& path) {
    AwaitLog(child, "URL Load End: " + service_->Origin() + path);
    AwaitLog(child, ": setMoveRect");  // the page's script has run
    std::string window;
    EXPECT_TRUE(WaitUpTo(20s, [&] {
      window = Tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "Lumacast"});
      return !window.empty();
    }));
    window = window.substr(0, window.find('\n'));
    // Painted: the pages' blue background shows below the card.
    EXPECT_TRUE(WaitUpTo(30s, [&] {
      const Point origin = WindowPosition(window);
      const std::string colour = Pixel(Screenshot("painted"), {origin.x + 40, origin.y + 600});
      return colour != "255,255,255" && colour != "0,0,0";
    })) << "the page was never painted";
    return window;
  }

  void Click(const std::string& window, Point at) {
    Tool({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y), "click",
          "1"});
    std::this_thread::sleep_for(300ms);
  }
  void Type(const std::string& text) {
    // Slowly: a loaded machine drops keys sent faster.
    Tool({"/usr/bin/xdotool", "type", "--delay", "150", text});
  }

  // The page handles a click and keys on separate paths, so a click may
  // overtake keys sent before it: each click waits for the keys before it.
  void LogIn(const std::string& window, const std::string& password = setup::testing::kPassword) {
    Click(window, kAccountField);
    std::this_thread::sleep_for(700ms);
    Tool({"/usr/bin/xdotool", "key", "ctrl+a"});
    Type(setup::testing::kAccount);
    Tool({"/usr/bin/xdotool", "key", "Tab", "ctrl+a"});
    Type(password);
    std::this_thread::sleep_for(1s);
    Click(window, kLoginButton);
  }

  // Types and sends a login until it leaves the page: on a heavily loaded
  // machine the display server can lose a key (the page then refuses an
  // empty field itself) or the click.
  void LogInSent(const Child& child, const std::string& window,
                 const std::string& password = setup::testing::kPassword) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      const size_t before = Count(child.Out(), kLoginSent);
      LogIn(window, password);
      if (WaitUpTo(15s, [&] { return Count(child.Out(), kLoginSent) > before || Ended(child); })) return;
    }
    FAIL() << "no login left the page";
  }

  // The login with the right password, sent again when the service refused
  // it: a key lost in the password field makes a wrong one.
  void LogInAccepted(const Child& child, const std::string& window) {
    for (int attempt = 1;; ++attempt) {
      const size_t before = Count(child.Out(), ": failed");
      LogInSent(child, window);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(WaitUpTo(60s, [&] {
        return Count(child.Out(), ": failed") > before || Logged(child, "/page/check") || Ended(child);
      }));
      if (Count(child.Out(), ": failed") == before || attempt == 3) return;
      std::this_thread::sleep_for(500ms);
    }
  }
  static constexpr const char* kLoginSent = "the json encrypted len: ";
  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  Point WindowPosition(const std::string& window) {
    const std::string text = Tool({"/usr/bin/xdotool", "getwindowgeometry", window});
    Point at{-1, -1};
    const size_t found = text.find("Position: ");
    if (found == std::string::npos || std::sscanf(text.c_str() + found, "Position: %d,%d", &at.x, &at.y) != 2) {
      return {-1, -1};
    }
    return at;
  }

  // A screenshot of the display, and the colour at a point of it ("R,G,B").
  fs::path Screenshot(const std::string& name) {
    const fs::path xwd = dir_ / (name + ".xwd");
    const fs::path png = dir_ / (name + ".png");
    Tool({"/usr/bin/xwd", "-root", "-silent", "-out", xwd.string()});
    Tool({"/usr/bin/convert", xwd.string(), png.string()});
    return png;
  }
  std::string Pixel(const fs::path& png, Point at) {
    const std::string p = "p{" + std::to_string(at.x) + "," + std::to_string(at.y) + "}";
    return Tool({"/usr/bin/convert", png.string(), "-format",
                 "%[fx:round(255*" + p + ".r)],%[fx:round(255*" + p + ".g)],%[fx:round(255*" + p + ".b)]", "info:"});
  }

  // A message box of the launcher on the display: a window of `child` other
  // than its page window, painted; nullopt when `child` ends first or none
  // comes within `limit`. The screenshot `shot` shows it.
  struct Box {
    std::string window, title;
  };
  std::optional<Box> AwaitBox(const Child& child, const std::string& shot, std::chrono::seconds limit = 60s) {
    std::optional<Box> box;
    WaitUpTo(limit, [&] {
      for (const std::string& window : VisibleWindows(child)) {
        const std::string title = Tool({"/usr/bin/xdotool", "getwindowname", window});
        if (title != std::string(kWindowTitle) + "\n") box = Box{window, title.substr(0, title.find('\n'))};
      }
      return box || Ended(child);
    });
    if (!box) return box;
    // Painted: the OK button stands out from the dialog's background.
    const Point at = WindowPosition(box->window), size = WindowSize(box->window);
    const Point button{at.x + size.x - kDialogMargin - kDialogButtonWidth + 6, at.y + size.y - kDialogMargin - 12};
    const Point background{at.x + 4, at.y + size.y - 4};
    std::string colour, around;
    EXPECT_TRUE(WaitUpTo(30s, [&] {
      const fs::path png = Screenshot(shot);
      colour = Pixel(png, button);
      around = Pixel(png, background);
      return colour != around && colour != "0,0,0" && around != "0,0,0";
    })) << "the box was never painted: button " << colour << ", background " << around;
    // WINDOW_TEST_SHOTS=FOLDER keeps the screenshot for a person to look at.
    if (const char* keep = std::getenv("WINDOW_TEST_SHOTS")) {
      fs::copy_file(dir_ / (shot + ".png"), fs::path(keep) / (shot + ".png"), fs::copy_options::overwrite_existing);
    }
    return box;
  }

  // Presses the box's OK button as a person would, or `key` with the pointer
  // over the box; the box is gone after.
  void Dismiss(const Box& box, const char* key = nullptr) {
    const Point size = WindowSize(box.window);
    const Point ok{size.x - kDialogMargin - kDialogButtonWidth / 2, size.y - kDialogMargin - kDialogButtonHeight / 2};
    if (key == nullptr) {
      Click(box.window, ok);
    } else {
      Tool({"/usr/bin/xdotool", "mousemove", "--window", box.window, "10", std::to_string(ok.y)});
      Tool({"/usr/bin/xdotool", "key", key});
    }
    EXPECT_TRUE(WaitUpTo(20s,
                         [&] {
                           Child search = core::testing::Spawn(
                               {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "."}, dir_, "search");
                           search.Wait(30s);
                           return (search.Out() + "\n").find(box.window + "\n") == std::string::npos;
                         }))
        << "the box " << box.title << " stayed";
  }

  // The visible windows of `child` (xdotool finds them by _NET_WM_PID).
  std::vector<std::string> VisibleWindows(const Child& child) {
    Child search = core::testing::Spawn(
        {"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(child.pid)}, dir_, "search");
    search.Wait(30s);  // 1 when there is none
    std::vector<std::string> windows;
    std::istringstream lines(search.Out());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) windows.push_back(line);
    }
    return windows;
  }

  Point WindowSize(const std::string& window) {
    const std::string text = Tool({"/usr/bin/xdotool", "getwindowgeometry", window});
    Point size{-1, -1};
    const size_t found = text.find("Geometry: ");
    if (found == std::string::npos || std::sscanf(text.c_str() + found, "Geometry: %dx%d", &size.x, &size.y) != 2) {
      return {-1, -1};
    }
    return size;
  }

  // What the main-program stand-in recorded (it may still be writing).
  Json::Value Record(const fs::path& root) const {
    Json::Value record;
    const fs::path file = root / "Lumacast.record.json";
    EXPECT_TRUE(WaitUpTo(30s, [&] {
      std::string errors;
      return fs::exists(file) && core::ParseJson(ReadText(file), record, errors);
    })) << "no record from the main program";
    return record;
  }
  fs::path DesktopLink() const { return dir_ / "home" / "Desktop" / "Lumacast.desktop"; }
};

// Everyday launch with nothing to fetch: the typed login leads through the
// check page straight to the main program; the desktop is left alone.
TEST_F(WindowTest, TypedLoginWithNothingToFetchStartsTheMainProgram) {
  Serve();
  const fs::path root = InstalledRoot(true);
  Child setup = Launch({(root / "launcher.exe").string()}, "setup");
  const std::string window = AwaitPage(setup, "/page/login?channel=0");

  // The login page shows its form: a white card, a blue button, the
  // window centred on the 1280 x 1024 screen.
  const Point origin = WindowPosition(window);
  EXPECT_EQ(origin.x, (1280 - kWindowWidth) / 2);
  EXPECT_EQ(origin.y, (1024 - kWindowHeight) / 2);
  // The view may show a blank frame while it changes how it draws: the form
  // must be there within a while.
  fs::path shot;
  std::string card, button;
  EXPECT_TRUE(WaitUpTo(30s, [&] {
    shot = Screenshot("login");
    card = Pixel(shot, {origin.x + 320, origin.y + 260});
    button = Pixel(shot, {origin.x + kLoginButton.x + 150, origin.y + kLoginButton.y});
    return card == "255,255,255" && button == "59,79,168";
  })) << "card " << card << ", login button " << button;
  // WINDOW_TEST_SHOTS=FOLDER keeps the screenshot for a person to look at.
  if (const char* keep = std::getenv("WINDOW_TEST_SHOTS")) {
    fs::copy_file(shot, fs::path(keep) / "login.png", fs::copy_options::overwrite_existing);
  }

  LogInAccepted(setup, window);
  ASSERT_EQ(setup.Wait(60s), 0) << setup.Out() << setup.Err();
  EXPECT_TRUE(Logged(setup, "URL Load End: " + service_->Origin() + "/page/check"));
  EXPECT_TRUE(Logged(setup, ": queryCheckNow"));
  EXPECT_FALSE(Logged(setup, "/page/upgrade"));
  const Json::Value record = Record(root);
  ASSERT_EQ(record["args"].size(), 4u) << record;
  EXPECT_EQ(record["args"][1].asString(), "--dirRoot=" + root.string() + "/");
  EXPECT_FALSE(fs::exists(DesktopLink()));
  EXPECT_FALSE(Logged(setup, setup::testing::kPassword));
}

// A refused login: the page's own "loginCallback" runs inside the native
// call and shows the service's message; the page reports what it shows.
TEST_F(WindowTest, WrongPasswordShowsTheServiceMessageOnThePage) {
  Serve(R"(document.addEventListener("DOMContentLoaded", function () {
    var shown = window.loginCallback;
    window.loginCallback = function (text) {
      shown(text);
      openURL("report:" + document.getElementById("error").textContent);
    };
  });)");
  const fs::path root = InstalledRoot(true);
  Child setup = Launch({(root / "launcher.exe").string()}, "setup");
  const std::string window = AwaitPage(setup, "/page/login?channel=0");
  LogInSent(setup, window, "not the password");
  AwaitLog(setup, ": URL report:账号或密码错误");
  EXPECT_FALSE(fs::exists(root / "Lumacast.record.json"));
}

// An update: the upgrade page, the shortcut box and the start button; the
// files arrive, the link is made, the main program starts.
TEST_F(WindowTest, UpdateWithDesktopLinkThenStartsTheMainProgram) {
  Serve();
  const fs::path root = InstalledRoot(false);
  Child setup = Launch({(root / "launcher.exe").string()}, "setup");
  LogInAccepted(setup, AwaitPage(setup, "/page/login?channel=0"));
  const std::string window = AwaitPage(setup, "/page/upgrade");
  Click(window, kShortcutBox);
  AwaitLog(setup, ": SetCreateShortcut ");
  Click(window, kStartButton);
  ASSERT_EQ(setup.Wait(60s), 0) << setup.Out() << setup.Err();
  EXPECT_TRUE(Logged(setup, ": todo="));
  EXPECT_TRUE(Logged(setup, ": starting"));
  EXPECT_EQ(ReadText(root / "top.txt"), "top level file\n");
  EXPECT_EQ(Record(root)["args"].size(), 4u);
  EXPECT_NE(ReadText(DesktopLink()).find(root.string() + "/launcher.exe"), std::string::npos);
}

// A fresh install from a packed setup: the download page, then the quit
// page, whose button ends the launcher.
TEST_F(WindowTest, FreshInstallEndsOnTheQuitPage) {
  Serve();
  const fs::path download = dir_ / "download";
  fs::create_directories(download);
  Child pack = core::testing::Spawn(
      {SETUP_PACK_EXE, SETUP_EXE, (download / "setup").string(), "--engine", ENGINE_LIBRARY}, dir_, "pack");
  ASSERT_EQ(pack.Wait(), 0) << pack.Err();
  WriteSettingsBeside(download);
  Child setup = Launch({(download / "setup").string(), "--install-dir", (dir_ / "Apps").string()}, "setup");
  LogInAccepted(setup, AwaitPage(setup, "/page/login?channel=0"));
  const std::string window = AwaitPage(setup, "/page/download");
  Click(window, kStartButton);
  AwaitPage(setup, "/page/quit");
  EXPECT_TRUE(Logged(setup, ": finishing"));
  const fs::path root = dir_ / "Apps" / "lumacast";
  EXPECT_EQ(ReadText(root / "bin" / "engine.txt"), std::string(5000, 'e') + "end\n");
  EXPECT_TRUE(fs::exists(root / setup::kEngineLibraryName));
  Click(window, kQuitButton);
  EXPECT_EQ(setup.Wait(30s), 0) << setup.Out() << setup.Err();
  EXPECT_FALSE(fs::exists(root / "Lumacast.record.json"));
}

// SetMoveRect(10, 0, 100, 40): a drag from (50, 20) moves the window, one
// from (200, 20) does not.
TEST_F(WindowTest, DragAreaFromTheRectangleMovesTheWindowOutsideItDoesNot) {
  Serve("window.lumacastPageConfig = { moveRect: [10, 0, 100, 40] };");
  const fs::path root = InstalledRoot(true);
  Child setup = Launch({(root / "launcher.exe").string()}, "setup");
  const std::string window = AwaitPage(setup, "/page/login?channel=0");
  AwaitLog(setup, ": 10, 0, 100, 40");
  auto drag = [&](Point from) {
    const Point before = WindowPosition(window);
    Tool({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(from.x), std::to_string(from.y),
          "mousedown", "1"});
    for (int step = 1; step <= 6; ++step) {
      Tool({"/usr/bin/xdotool", "mousemove_relative", "--", "20", "15"});
      std::this_thread::sleep_for(50ms);
    }
    Tool({"/usr/bin/xdotool", "mouseup", "1"});
    std::this_thread::sleep_for(500ms);
    const Point after = WindowPosition(window);
    return Point{after.x - before.x, after.y - before.y};
  };
  const Point inside = drag({50, 20});
  EXPECT_EQ(inside.x, 120);
  EXPECT_EQ(inside.y, 90);
  const Point outside = drag({200, 20});
  EXPECT_EQ(outside.x, 0);
  EXPECT_EQ(outside.y, 0);
}

// The functions with a fixed argument count do nothing for another count and
// answer undefined; the queries answer numbers before any login.
TEST_F(WindowTest, WrongArgumentCountsChangeNothing) {
  Serve(R"(document.addEventListener("DOMContentLoaded", function () {
    var results = [
      typeof SetMoveRect(1, 2, 3), typeof SetMoveRect(1, 2, 3, 4, 5), typeof openURL(),
      typeof SetCreateShortcut(), typeof SetCreateShortcut(true, false), typeof queryCheckCount(),
      typeof queryCheckNow(), SetMoveRect.length, onBtnLoginClick.length, queryNow.length
    ];
    openURL("report:" + results.join(","));
  });)");
  const fs::path root = InstalledRoot(true);
  Child setup = Launch({(root / "launcher.exe").string()}, "setup");
  AwaitLog(setup, ": URL report:");
  EXPECT_TRUE(Logged(setup, ": URL report:undefined,undefined,undefined,undefined,undefined,number,number,0,2,0"))
      << setup.Out();
  EXPECT_FALSE(Logged(setup, ": 1, 2, 3"));
  // No flag line: the shortcut setting was not touched.
  std::istringstream lines(setup.Out());
  for (std::string line; std::getline(lines, line);) {
    const bool flag = line.ends_with(": 1") || line.ends_with(": 0");
    EXPECT_FALSE(line.find("page_host.cpp#") != std::string::npos && flag) << line;
  }
}

// A page of another origin (the same host on another port) that the window
// comes to reaches no native function: each call answers undefined and runs
// nothing, and is logged with the page's URL. Back on the service's page the
// functions answer again.
TEST_F(WindowTest, ForeignOriginPageGetsNoNativeFunctions) {
  Serve("");  // the service first: it makes the CA the other server shares
  const auto foreignService = ForeignService(R"(
      var result = typeof queryCheckCount() + "," + typeof openURL("report:foreign");
      location.replace(new URLSearchParams(location.search).get("back") + "/page/login?channel=0&result=" + result);)");
  const devserver::DevService& foreign = *foreignService;
  Serve(R"(if (location.search.indexOf("result=") < 0) {
    location.replace(")" + foreign.Origin() + R"(/page/login?channel=0&back=" + location.origin);
  } else {
    openURL("report:back:" + typeof queryCheckCount());
  })");
  const fs::path root = InstalledRoot(true);
  Child setup = Launch({(root / "launcher.exe").string()}, "setup");
  AwaitLog(setup, ": URL report:back:");
  EXPECT_TRUE(Logged(setup, ": URL report:back:number")) << setup.Out();
  EXPECT_TRUE(Logged(setup, "URL Load End: " + service_->Origin() + "/page/login?channel=0&result=undefined,undefined"))
      << setup.Out();
  EXPECT_FALSE(Logged(setup, "report:foreign")) << setup.Out();
  for (const char* name : {"queryCheckCount", "openURL"}) {
    EXPECT_TRUE(Logged(setup, std::string("wke: ") + name + " refused to a page outside the service: " +
                                  foreign.Origin() + "/page/login?channel=0&back=" + service_->Origin()))
        << name << "\n" << setup.Out();
  }
}

// A page of the service on another site (a second origin in the settings'
// webOrigins, here the same server under the name localhost) reaches the
// native functions like the first; WebKit gives another site a web process
// of its own, and the functions must be there too. Back on the first site
// they answer again.
TEST_F(WindowTest, ServicePageOnAnotherSiteGetsTheNativeFunctions) {
  Serve(R"(if (location.hostname === "127.0.0.1" && location.search.indexOf("back=") < 0) {
    location.replace("https://localhost:" + location.port + "/page/login?channel=0");
  } else if (location.hostname === "localhost") {
    var other = typeof queryCheckCount + "," + typeof queryCheckCount();
    openURL("report:other:" + other);
    location.replace("https://127.0.0.1:" + location.port + "/page/login?channel=0&back=" + other);
  } else {
    openURL("report:back:" + typeof queryCheckCount + "," + typeof queryCheckCount());
  })");
  const fs::path root = InstalledRoot(true);
  AllowOtherSite(root);
  Child setup = Launch({(root / "launcher.exe").string()}, "setup");
  AwaitLog(setup, ": URL report:back:");
  EXPECT_TRUE(Logged(setup, ": URL report:other:function,number")) << setup.Out() << setup.Err();
  EXPECT_TRUE(Logged(setup, ": URL report:back:function,number")) << setup.Out() << setup.Err();
  EXPECT_FALSE(Logged(setup, "refused to a page outside the service")) << setup.Out();
}

// The login page leaves for a page of the service on another site, which
// goes back in history: the login page that returns (WebKit would take it
// from its back/forward cache, in its first web process, while the launcher
// talks to the other site's) answers through its native functions again.
TEST_F(WindowTest, ServicePageComingBackInHistoryHasItsNativeFunctions) {
  Serve(R"(function report(how) { openURL("report:back:" + typeof queryCheckCount() + ":" + how); }
    if (location.hostname === "localhost") {
      setTimeout(function () { history.back(); }, 300);
    } else {
      window.addEventListener("pageshow", function (event) { if (event.persisted) report("restored"); });
      if (sessionStorage.getItem("left") === null) {
        sessionStorage.setItem("left", "1");
        setTimeout(function () { location.href = "https://localhost:" + location.port + "/page/login?channel=0"; }, 300);
      } else {
        report("loaded");
      }
    })");
  const fs::path root = InstalledRoot(true);
  AllowOtherSite(root);
  Child setup = Launch({(root / "launcher.exe").string()}, "setup");
  AwaitLog(setup, "URL Load End: https://localhost:" + std::to_string(service_->Port()) + "/page/login?channel=0");
  EXPECT_TRUE(WaitUpTo(30s, [&] { return Logged(setup, ": URL report:back:"); })) << setup.Out() << setup.Err();
  EXPECT_TRUE(Logged(setup, ": URL report:back:number:")) << setup.Out() << setup.Err();
}

// Kills every web process under `pid` (WebKit's, in their sandbox); how many.
int KillWebProcesses(pid_t pid) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadText(entry.path() / "stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1) continue;
    const pid_t id = static_cast<pid_t>(std::stoi(name));
    parents[id] = parent;
    names[id] = stat.substr(open + 1, close - open - 1);
  }
  int killed = 0;
  for (const auto& [id, name] : names) {
    if (!name.starts_with("WebKitWebProces")) continue;
    pid_t up = parents[id];
    while (up > 1 && up != pid) up = parents.contains(up) ? parents[up] : 0;
    if (up == pid && kill(id, SIGKILL) == 0) ++killed;
  }
  return killed;
}

// The page's web process killed: the page is loaded again and its native
// functions answer, rather than the window staying blank without even the
// page's close button.
TEST_F(WindowTest, KilledWebProcessLoadsThePageAgain) {
  Serve(R"(document.addEventListener("DOMContentLoaded", function () {
    openURL("report:loaded:" + typeof queryCheckCount());
  });)");
  const fs::path root = InstalledRoot(true);
  Child setup = Launch({(root / "launcher.exe").string()}, "setup");
  AwaitLog(setup, ": URL report:loaded:number");
  ASSERT_GT(KillWebProcesses(setup.pid), 0);
  AwaitLog(setup, "wke: the page's web process crashed; loading the page again");
  EXPECT_TRUE(WaitUpTo(60s, [&] { return Count(setup.Out(), ": URL report:loaded:number") == 2; }))
      << setup.Out() << setup.Err();
}

// A foreign image that fails is logged and shows no box.
TEST_F(WindowTest, FailedForeignImageIsLoggedWithoutABox) {
  Serve(R"(document.addEventListener("DOMContentLoaded", function () {
    var image = document.createElement("img");
    image.src = "https://images.invalid/logo.png";
    document.body.appendChild(image);
  });)");
  const fs::path root = InstalledRoot(true);
  Child setup = Launch({(root / "launcher.exe").string()}, "setup");
  AwaitLog(setup, "URL Load Failed: https://images.invalid/logo.png");
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(Logged(setup, "网络异常")) << setup.Err();
}

// An engine that lacks operations: each one is named in a box of its own,
// which waits until it is dismissed; then the launcher ends, no window open.
TEST_F(WindowTest, MissingEngineFunctionsAreNamed) {
  Serve();
  const fs::path root = InstalledRoot(true, PARTIAL_ENGINE_LIBRARY);
  Child setup = Launch({(root / "launcher.exe").string()}, "setup");
  std::vector<std::string> titles;
  // Each way a person may dismiss a box, in turn.
  const char* const keys[] = {nullptr, "Return", "Escape"};
  while (const std::optional<Box> box = AwaitBox(setup, "missing")) {
    Dismiss(*box, keys[titles.size() % std::size(keys)]);
    titles.push_back(box->title);
    if (HasFailure() || titles.size() > 100) break;
  }
  ASSERT_EQ(setup.Wait(60s), 0) << setup.Err();
  EXPECT_EQ(titles.size(), Count(setup.Err(), ": wke api not found\n")) << setup.Err();
  auto boxed = [&](const std::string& name) { return std::find(titles.begin(), titles.end(), name) != titles.end(); };
  for (const char* name : {"wkeSetCookieEnabled", "wkeJsBindFunction", "jsCallGlobal"}) {
    EXPECT_TRUE(Logged(setup, std::string(name) + ": wke api not found")) << name << "\n" << setup.Err();
    EXPECT_TRUE(boxed(name)) << name;
  }
  for (const char* present : {"wkeInitializeEx", "wkeCreateWebWindow", "wkeLoadURL"}) {
    EXPECT_FALSE(Logged(setup, std::string(present) + ": wke api not found")) << present;
    EXPECT_FALSE(boxed(present)) << present;
  }
}

// The service stops while the files come: the download's thread has the
// window's loop show the box, waits for it, and the launcher ends.
TEST_F(WindowTest, ServiceStoppedMidDownloadIsReported) {
  faults_.trickleMs["bin\\engine.txt"] = 20;
  Serve();
  const fs::path root = InstalledRoot(false);
  Child setup = Launch({(root / "launcher.exe").string()}, "setup");
  LogInAccepted(setup, AwaitPage(setup, "/page/login?channel=0"));
  Click(AwaitPage(setup, "/page/upgrade"), kStartButton);
  AwaitLog(setup, ": todo=");
  AwaitLog(setup, ": queryNow");
  service_->Stop();
  const std::optional<Box> box = AwaitBox(setup, "download-failed", 90s);
  ASSERT_TRUE(box) << setup.Out() << setup.Err();
  EXPECT_EQ(box->title, dialogs::kErrorCaption);
  EXPECT_TRUE(Logged(setup, "错误: 网络连接失败，请稍后重试\n"));
  Dismiss(*box);
  ASSERT_EQ(setup.Wait(30s), 0) << setup.Out() << setup.Err();
  EXPECT_FALSE(fs::exists(root / "top.txt"));
  EXPECT_FALSE(fs::exists(root / "Lumacast.record.json"));
}

// A second start while the first shows its window: the box comes before
// the second has any window, stays until a person dismisses it, and only
// then does the second end; the first runs on.
TEST_F(WindowTest, SecondStartShowsItsBoxUntilItIsDismissed) {
  Serve();
  const fs::path root = InstalledRoot(true);
  Child first = Launch({(root / "launcher.exe").string()}, "setup");
  AwaitPage(first, "/page/login?channel=0");
  Child second = Launch({(root / "launcher.exe").string()}, "second");
  const std::optional<Box> box = AwaitBox(second, "second-start");
  ASSERT_TRUE(box) << second.Err();
  EXPECT_EQ(box->title, dialogs::kErrorCaption);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(Ended(second));
  Dismiss(*box);
  EXPECT_EQ(second.Wait(30s), 0) << second.Err();
  // GTK may add its own warnings (no session bus here).
  EXPECT_TRUE(second.Err().starts_with("错误: 安装程序已启动。\n")) << second.Err();
  EXPECT_FALSE(Ended(first));
}

// The install cannot be checked: the check page's poll (a call of the
// page's, inside the window's loop) shows the box, the page waits in its
// call, and once the box is dismissed the launcher ends.
TEST_F(WindowTest, CheckFailureBoxInsideAPageCallEndsTheLauncherOnceDismissed) {
  Serve();
  const fs::path root = InstalledRoot(true);
  // A file of the release that cannot even be looked at fails the check.
  fs::remove(root / "top.txt");
  fs::create_symlink(root / "top.txt", root / "top.txt");
  Child setup = Launch({(root / "launcher.exe").string()}, "setup");
  LogInAccepted(setup, AwaitPage(setup, "/page/login?channel=0"));
  const std::optional<Box> box = AwaitBox(setup, "check-failed", 90s);
  ASSERT_TRUE(box) << setup.Out() << setup.Err();
  EXPECT_EQ(box->title, dialogs::kErrorCaption);
  EXPECT_TRUE(Logged(setup, "错误: 获取版本信息失败！\n"));
  EXPECT_TRUE(Logged(setup, ": queryCheckNow"));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(Ended(setup));
  Dismiss(*box);
  ASSERT_EQ(setup.Wait(30s), 0) << setup.Out() << setup.Err();
  EXPECT_EQ(Count(setup.Err(), "获取版本信息失败"), 1u);
  EXPECT_FALSE(fs::exists(root / "Lumacast.record.json"));
}

}  // namespace
}  // namespace lumacast::window
