// Outpane's windows under Wine: the two start families, stopping, sizes,
// the window procedure's hit test, drag, menu and commands, layered
// attributes and closing only on request. Everything through Outpane.dll.
#include <windowsx.h>

#include "outpane_fixture.h"

namespace outpane_test {
namespace {

// StartWindowById returns this value when the id already has a window. The tests tell it apart
// from nullptr, which means the start failed.
const HWND kIdInUse = reinterpret_cast<HWND>(1);

// Replaces a window's procedure for a case: records what the plug-in's
// procedure does, and keeps modal loops (menus, moves) from starting.
class Subclass {
 public:
  // Only one Subclass may live at a time, because the static Procedure finds its object through
  // active_. The constructor saves the plug-in's procedure for forwarding, and the destructor puts
  // it back.
  explicit Subclass(HWND window) : window_(window) {
    active_ = this;
    original_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure)));
  }
  ~Subclass() {
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
    active_ = nullptr;
  }
  Subclass(const Subclass&) = delete;
  Subclass& operator=(const Subclass&) = delete;

  // What a menu looked like while it was shown.
  struct MenuSeen {
    bool shown = false;
    HMENU menu = nullptr;
    int items = 0;
    UINT id = 0;
    std::wstring text;
    bool checked = false;
  };
  MenuSeen menu;
  std::vector<WPARAM> captionDowns;  // hit codes of WM_NCLBUTTONDOWN

 private:
  // Handles only three messages and passes everything else to the plug-in's procedure.
  // WM_NCLBUTTONDOWN hit codes are recorded and swallowed so no move loop starts. WM_INITMENUPOPUP
  // reads the menu, then lets the plug-in continue while a timer ends the menu. WM_ENTERIDLE for a
  // menu ends it as soon as its modal loop is idle.
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Subclass& self = *active_;
    switch (message) {
      case WM_NCLBUTTONDOWN:
        self.captionDowns.push_back(wParam);
        return 0;  // the move loop would wait for a real mouse
      case WM_INITMENUPOPUP:
        self.ReadMenu(reinterpret_cast<HMENU>(wParam));
        // The menu has been read: close it as soon as it is up.
        SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR timer, DWORD) {
          // A timer without a window gets a fresh id each time; killing it here makes it fire only
          // once.
          KillTimer(nullptr, timer);
          EndMenu();
        });
        break;
      case WM_ENTERIDLE:
        if (wParam == MSGF_MENU) EndMenu();
        break;
      default:
        break;
    }
    return CallWindowProcW(self.original_, window, message, wParam, lParam);
  }

  // Reads the item count and, for the first item only, its id, text (up to 63 characters) and
  // check mark. The text and check mark are read by position 0.
  void ReadMenu(HMENU handle) {
    menu.shown = true;
    menu.menu = handle;
    menu.items = GetMenuItemCount(handle);
    menu.id = GetMenuItemID(handle, 0);
    wchar_t text[64] = {};
    GetMenuStringW(handle, 0, text, 64, MF_BYPOSITION);
    menu.text = text;
    menu.checked = (GetMenuState(handle, 0, MF_BYPOSITION) & MF_CHECKED) != 0;
  }

  static Subclass* active_;
  HWND window_;
  WNDPROC original_ = nullptr;
};

Subclass* Subclass::active_ = nullptr;

// The style without the bits the platform adds (visible, clip siblings).
LONG_PTR Style(HWND window) {
  // Masking out these two bits lets tests compare exactly against WS_OVERLAPPEDWINDOW, WS_POPUP or
  // 0.
  return GetWindowLongPtrW(window, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_VISIBLE | WS_CLIPSIBLINGS);
}
LONG_PTR ExStyle(HWND window) { return GetWindowLongPtrW(window, GWL_EXSTYLE); }

SIZE ClientSize(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

SIZE WindowSize(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

// Needs an exact match of a whole debug message, not a substring.
bool Contains(const std::vector<std::string>& messages, const std::string& text) {
  for (const std::string& m : messages)
    if (m == text) return true;
  return false;
}

// ---- the two start families ----

TEST_F(DllTest, TwoStartsOpenOneDefaultWindowAndAStopLetsANewOneOpenAtOnce) {
  const std::wstring first = Name("first"), second = Name("second");
  // A second default start while one is open is ignored: no window with the second name appears.
  op_.StartWindow(first.c_str(), 320, 200, true);
  op_.StartWindow(second.c_str(), 320, 200, true);
  const HWND window = FindNamed(first);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(FindNamed(second), nullptr);
  EXPECT_EQ(CountWindows(), 1);

  // The stop clears the default window at once; the close comes later.
  op_.StopWindow();
  // After a stop, the default family can open a new window while the old one still exists, which
  // is why the count briefly reaches 2.
  op_.StartWindow(second.c_str(), 320, 200, true);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_NE(FindNamed(second), nullptr);
  EXPECT_EQ(CountWindows(), 2);
  // Waits up to 5000 ms for the old window to close.
  EXPECT_TRUE(Pump(5000, [&] { return !IsWindow(window); }));
  EXPECT_EQ(CountWindows(), 1);
}

TEST_F(DllTest, IdInUseReturnsOneAndAStoppedIdIsFreeAtOnce) {
  const HWND window = op_.StartWindowById(7, Name("a").c_str(), 320, 200, false);
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window, kIdInUse);
  EXPECT_EQ(op_.StartWindowById(7, Name("b").c_str(), 320, 200, false), kIdInUse);
  EXPECT_EQ(FindNamed(Name("b")), nullptr);
  EXPECT_EQ(CountWindows(), 1);

  // A stop returns nonzero only when the id was taken, so a second stop of the same id returns 0.
  EXPECT_NE(op_.StopWindowById(7), 0);
  EXPECT_EQ(op_.StopWindowById(7), 0);
  const HWND again = op_.StartWindowById(7, Name("b").c_str(), 320, 200, false);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, kIdInUse);
  // The stopped window still exists right after the restart and closes only later.
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(Pump(5000, [&] { return !IsWindow(window); }));
  EXPECT_TRUE(IsWindow(again));
}

TEST_F(DllTest, SecondWindowWithTheNameOfAnOpenOneFailsWithTheDebugMessage) {
  const std::wstring shared = Name("shared");
  const HWND open = op_.StartWindowById(1, shared.c_str(), 200, 100, true);
  ASSERT_NE(open, nullptr);

  // The id is free but the name is taken, so the result is nullptr rather than kIdInUse.
  EXPECT_EQ(op_.StartWindowById(2, shared.c_str(), 200, 100, true), nullptr);
  EXPECT_TRUE(Contains(DebugMessages(), outpane::kRegisterClassError));
  EXPECT_EQ(CountWindows(), 1);
  // The failed id stays taken, with no window, until it is stopped.
  EXPECT_EQ(op_.StartWindowById(2, Name("other").c_str(), 200, 100, true), kIdInUse);
  // This stop returns 0 because id 2 has no window, but it still frees the id, as the start of id
  // 2 below shows.
  EXPECT_EQ(op_.StopWindowById(2), 0);
  EXPECT_EQ(CountWindows(), 1);

  // The default family fails the same way and can start again.
  op_.StartWindow(shared.c_str(), 200, 100, true);
  EXPECT_EQ(CountWindows(), 1);
  // The failed default start does not block the default family.
  op_.StartWindow(Name("default").c_str(), 200, 100, true);
  EXPECT_NE(FindNamed(Name("default")), nullptr);

  // Other names coexist; a closed window's name is free again.
  const HWND other = op_.StartWindowById(2, Name("other").c_str(), 200, 100, true);
  ASSERT_NE(other, nullptr);
  // Three windows are now open: `open`, the default one and `other`.
  EXPECT_EQ(CountWindows(), 3);
  EXPECT_NE(op_.StopWindowById(1), 0);
  ASSERT_TRUE(Pump(5000, [&] { return !IsWindow(open); }));
  // Once `open` has closed its name can be used by id 3, and the count is back to 3.
  EXPECT_NE(op_.StartWindowById(3, shared.c_str(), 200, 100, true), nullptr);
  EXPECT_EQ(CountWindows(), 3);
}

TEST_F(DllTest, EmptyAndMissingNamesBecomeOneSpace) {
  const HWND window = op_.StartWindowById(1, L"", 120, 80, true);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(FindWindowW(L" ", nullptr), window);
  wchar_t title[8] = {};
  GetWindowTextW(window, title, 8);
  EXPECT_STREQ(title, L" ");
  // Only one window per name: a null name is the same " ".
  EXPECT_EQ(op_.StartWindowById(2, nullptr, 120, 80, true), nullptr);
}

// ---- sizes and placement ----

TEST_F(DllTest, ClientAreaIsTheRequestedSizeWithAndWithoutAFrame) {
  struct Case {
    bool popup;
    LONG_PTR style;
  };
  const Case cases[] = {{false, WS_OVERLAPPEDWINDOW}, {true, WS_POPUP}};
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.popup ? "popup" : "framed");
    // Each case gets its own id and name, so both windows stay open side by side.
    const HWND window = op_.StartWindowById(++id, Name(c.popup ? "popup" : "framed").c_str(), 640, 360, c.popup);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(Style(window), c.style);
    const SIZE client = ClientSize(window), outer = WindowSize(window);
    EXPECT_EQ(client.cx, 640);
    EXPECT_EQ(client.cy, 360);
    if (c.popup) {
      EXPECT_EQ(outer.cx, 640);
      EXPECT_EQ(outer.cy, 360);
    } else {
      EXPECT_GT(outer.cx, 640);
      EXPECT_GT(outer.cy, 360);
    }
  }
}

TEST_F(DllTest, SetWindowRectMovesAndSizesTheWholeWindow) {
  // byId is the window of id 4, as the calls below show.
  const auto [byDefault, byId] = StartBoth(4, 200, 100, false);
  ASSERT_TRUE(byDefault && byId);

  // The arguments are x, y, width and height: (30, 40, 300, 150) becomes the rectangle {30, 40,
  // 330, 190}.
  op_.SetWindowRect(30, 40, 300, 150);
  EXPECT_NE(op_.SetWindowRectById(4, 350, 60, 320, 240), 0);
  // Id 5 has no window, so the call returns 0.
  EXPECT_EQ(op_.SetWindowRectById(5, 0, 0, 10, 10), 0);
  struct Case {
    HWND window;
    RECT expected;
  };
  const Case cases[] = {{byDefault, {30, 40, 330, 190}}, {byId, {350, 60, 670, 300}}};
  for (const Case& c : cases) {
    RECT r{};
    GetWindowRect(c.window, &r);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
  // The framed window's frame comes out of the new size.
  EXPECT_LT(ClientSize(byId).cx, 320);
}

// ---- the window procedure ----

TEST_F(DllTest, HitTestFindsEdgesAndCornersInATwentyPixelBorder) {
  const HWND window = op_.StartWindowById(1, Name("hit").c_str(), 200, 100, true);
  ASSERT_NE(window, nullptr);
  struct Case {
    int x, y;  // client coordinates
    LRESULT hit;
  };
  // The client area is 200x100 with a 20-pixel border. x < 20 is the left edge, x > 180 the right,
  // y < 20 the top and y > 80 the bottom, and where two meet it is a corner. So (19, 19) is the
  // top-left corner, (20, 19) is the top edge, and (-3, 50), outside the window, is still the left
  // edge.
  const Case cases[] = {
      {5, 5, HTTOPLEFT},        {20, 50, HTCLIENT},    {19, 50, HTLEFT},
      {-3, 50, HTLEFT},         {180, 50, HTCLIENT},   {181, 50, HTRIGHT},
      {195, 5, HTTOPRIGHT},     {5, 95, HTBOTTOMLEFT}, {195, 95, HTBOTTOMRIGHT},
      {100, 19, HTTOP},         {100, 20, HTCLIENT},   {100, 80, HTCLIENT},
      {100, 81, HTBOTTOM},      {100, 50, HTCLIENT},   {19, 19, HTTOPLEFT},
      {20, 19, HTTOP},
  };
  // Both sides of the screen's origin: the cursor's halves are signed.
  for (POINT origin : {POINT{100, 100}, POINT{-150, -60}}) {
    EXPECT_NE(op_.SetWindowRectById(1, origin.x, origin.y, 200, 100), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "window at " << origin.x << "," << origin.y << ", point "
                                      << c.x << "," << c.y);
      POINT p{c.x, c.y};
      ClientToScreen(window, &p);
      // MAKELPARAM keeps only the low 16 bits of each coordinate. A screen x of -150 arrives as
      // 0xFF6A and reads back as -150 only when taken as signed.
      EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), c.hit);
    }
  }
}

TEST_F(DllTest, LeftButtonDownLetsGoOfTheMouseAndMovesFromTheCaption) {
  const HWND window = op_.StartWindowById(1, Name("drag").c_str(), 200, 100, true);
  ASSERT_NE(window, nullptr);
  Subclass watch(window);
  // The capture is set first, so the test can see that a left button press releases it.
  SetCapture(window);
  // (60, 50) is inside the border, so this is a client-area press.
  SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, 50));
  EXPECT_EQ(GetCapture(), nullptr);
  ASSERT_EQ(watch.captionDowns.size(), 1u);
  // The press is turned into one caption press, which Subclass swallows instead of letting a move
  // loop start.
  EXPECT_EQ(watch.captionDowns[0], static_cast<WPARAM>(HTCAPTION));
}

TEST_F(DllTest, RightClickMenuKeepsTheWindowOnTopWithItsCheckMark) {
  const HWND window = op_.StartWindowById(1, Name("menu").c_str(), 200, 100, true);
  ASSERT_NE(window, nullptr);
  Subclass watch(window);
  // Each round: the menu as shown, then its command; the check mark and
  // the platform's top-most state follow.
  for (bool topMost : {false, true, false}) {
    SCOPED_TRACE(topMost ? "on top" : "not on top");
    // A new window starts without top-most, and each round's command flips it.
    EXPECT_EQ((ExStyle(window) & WS_EX_TOPMOST) != 0, topMost);
    // Clears what the previous round recorded, so shown must be set again by this round's menu.
    watch.menu = {};
    // SendMessageW returns only after the menu's modal loop ends, which Subclass arranges.
    SendMessageW(window, WM_RBUTTONUP, 0, MAKELPARAM(30, 40));
    ASSERT_TRUE(watch.menu.shown);
    EXPECT_EQ(watch.menu.items, 1);
    EXPECT_EQ(watch.menu.id, outpane::kCommandTopMost);
    EXPECT_EQ(watch.menu.text, L"窗口总在最前面");
    EXPECT_EQ(watch.menu.checked, topMost);
    EXPECT_FALSE(IsMenu(watch.menu.menu)) << "the menu is destroyed after use";
    // Sent directly, as choosing the item would send it; the next round expects the opposite
    // state.
    SendMessageW(window, WM_COMMAND, outpane::kCommandTopMost, 0);
  }
}

TEST_F(DllTest, FramedCommandSwitchesTheFrameAndTheWindowStaysShown) {
  const DWORD edges = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
  struct Step {
    LONG_PTR style;
    bool edges;
  };
  // A popup window starts frameless, a framed one framed: each command flips.
  const Step fromPopup[] = {{WS_OVERLAPPEDWINDOW, true}, {0, false}, {WS_OVERLAPPEDWINDOW, true}};
  const Step fromFramed[] = {{0, false}, {WS_OVERLAPPEDWINDOW, true}};
  struct Case {
    bool popup;
    const Step* steps;
    std::size_t count;
  };
  const Case cases[] = {{true, fromPopup, 3}, {false, fromFramed, 2}};
  int id = 0;
  for (const Case& c : cases) {
    const HWND window = op_.StartWindowById(++id, Name(c.popup ? "popup" : "framed").c_str(), 200, 100, c.popup);
    ASSERT_NE(window, nullptr);
    for (std::size_t i = 0; i < c.count; ++i) {
      SCOPED_TRACE(testing::Message() << (c.popup ? "popup" : "framed") << " step " << i);
      SendMessageW(window, WM_COMMAND, outpane::kCommandFramed, 0);
      EXPECT_EQ(Style(window), c.steps[i].style);
      // The two checks together require both edge bits set, or neither.
      EXPECT_EQ((ExStyle(window) & edges) == edges, c.steps[i].edges);
      EXPECT_EQ((ExStyle(window) & edges) == 0, !c.steps[i].edges);
      EXPECT_TRUE(IsWindowVisible(window));
    }
  }
}

TEST_F(DllTest, CloseThatNoStopAskedForLeavesTheWindowOpen) {
  op_.StartWindow(Name("close").c_str(), 200, 100, true);
  const HWND window = FindNamed(Name("close"));
  ASSERT_NE(window, nullptr);
  // WM_CLOSE returns 0 and the window stays open; the posted and system-command closes test the
  // other paths.
  EXPECT_EQ(SendMessageW(window, WM_CLOSE, 0, 0), 0);
  PostMessageW(window, WM_CLOSE, 0, 0);
  SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  // Gives the posted WM_CLOSE 200 ms to be handled before checking.
  Pump(200);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(IsWindowVisible(window));
  // Only a stop closes the window.
  op_.StopWindow();
  EXPECT_TRUE(Pump(5000, [&] { return !IsWindow(window); }));
}

// ---- layered attributes ----

TEST_F(DllTest, LayeredAttributesFollowTheMode) {
  const auto [byDefault, byId] = StartBoth(3, 200, 100, true);
  ASSERT_TRUE(byDefault && byId);
  struct Case {
    int rgb;
    unsigned char alpha;
    int mode;
    bool layered;
    bool attributes;  // SetLayeredWindowAttributes was called with:
    COLORREF key;     // the key in the platform's 0x00BBGGRR order
    DWORD flags;
  };
  // The colour is given as 0xRRGGBB and read back in 0x00BBGGRR order: 0x123456 becomes 0x563412.
  // Modes 1, 2 and 3 set a colour key, alpha or both. Mode 0 removes the layered style. Modes 4
  // and -1 leave the window layered without setting attributes.
  const Case cases[] = {
      {0xFF0000, 255, 1, true, true, 0x0000FF, LWA_COLORKEY},
      {0x123456, 128, 2, true, true, 0x563412, LWA_ALPHA},
      {0x00FF80, 77, 3, true, true, 0x80FF00, LWA_COLORKEY | LWA_ALPHA},
      {0xFF0000, 255, 0, false, false, 0, 0},
      {0xABCDEF, 10, 4, true, false, 0, 0},
      {0xABCDEF, 10, -1, true, false, 0, 0},
      {0xABCDEF, 10, 0, false, false, 0, 0},
  };
  // Each window runs the table in order, so every case starts from the state the previous case
  // left.
  for (HWND window : {byDefault, byId}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (window == byId ? "by id" : "default") << " mode " << c.mode
                                      << " rgb " << std::hex << c.rgb);
      if (window == byId) {
        op_.SetWindowAttributesById(3, c.rgb, c.alpha, c.mode);
      } else {
        op_.SetWindowAttributes(c.rgb, c.alpha, c.mode);
      }
      EXPECT_EQ((ExStyle(window) & WS_EX_LAYERED) != 0, c.layered);
      COLORREF key = 0;
      BYTE alpha = 0;
      DWORD flags = 0;
      const bool read = GetLayeredWindowAttributes(window, &key, &alpha, &flags) != FALSE;
      if (c.attributes) {
        ASSERT_TRUE(read);
        EXPECT_EQ(flags, c.flags);
        if (c.flags & LWA_COLORKEY) {
          EXPECT_EQ(key, c.key);
        }
        if (c.flags & LWA_ALPHA) {
          EXPECT_EQ(alpha, c.alpha);
        }
      } else if (read) {
        // Set without attributes: whatever is read back is not this call's.
        EXPECT_FALSE(key == RGB(0xAB, 0xCD, 0xEF) && alpha == c.alpha);
      }
    }
  }
  // Not for an id without a window.
  op_.SetWindowAttributesById(4, 0xFF0000, 255, 1);
}

// ---- calls without their window ----

TEST_F(DllTest, CallsWithoutTheirWindowDoNothing) {
  // Every call below is made with no default window and with id 9 unused. None may create a window
  // or write a debug message.
  TexturePtr texture = MakeTexture(64, 32);
  op_.StopWindow();
  op_.SetWindowRect(10, 10, 100, 100);
  op_.SetWindowAttributes(0xFF0000, 255, 1);
  op_.SendTextureIdToPlugin(texture.get());
  EXPECT_EQ(op_.StopWindowById(9), 0);
  EXPECT_EQ(op_.SetWindowRectById(9, 10, 10, 100, 100), 0);
  op_.SetWindowAttributesById(9, 0xFF0000, 255, 1);
  op_.SendTextureIdToPluginById(9, texture.get());
  // The quality and render events run with no window to present into.
  op_.SetQualitySettings();
  InitEvent();
  RenderEvents(2);
  EXPECT_EQ(CountWindows(), 0);

  // After a stop the id-less calls no longer reach the closing window.
  op_.StartWindow(Name("closing").c_str(), 200, 100, true);
  // The default window is found by its name because StartWindow returns no handle.
  const HWND closing = FindNamed(Name("closing"));
  ASSERT_NE(closing, nullptr);
  RECT before{}, after{};
  GetWindowRect(closing, &before);
  op_.StopWindow();
  // The closing window may still exist here, but the stop already detached it, so its rectangle
  // must not change.
  op_.SetWindowRect(300, 300, 50, 50);
  GetWindowRect(closing, &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.right, before.right);
  // Covers both halves of the test, including the calls made with no window.
  ExpectNoDebugMessages();
}

TEST_F(DllTest, WindowDestroyedWithoutAStopLeavesNothingBehind) {
  TexturePtr texture = MakeTexture(64, 32);
  const auto [byDefault, byId] = StartBoth(2, 64, 32, true);
  ASSERT_TRUE(byDefault && byId);
  op_.SendTextureIdToPlugin(texture.get());
  InitEvent();
  op_.SendTextureIdToPluginById(2, texture.get());
  InitEvent();
  // One render pass while both windows have a texture.
  RenderEvents(1);

  // The player (or its exit) destroys them: nothing is presented into a
  // destroyed window, and both families can start again.
  DestroyWindow(byDefault);
  DestroyWindow(byId);
  // Render and init events after the destruction must not present into the destroyed windows.
  RenderEvents(2);
  InitEvent();
  op_.StartWindow(Name("default2").c_str(), 64, 32, true);
  EXPECT_NE(FindNamed(Name("default2")), nullptr);
  // Id 2 is free again without StopWindowById, so a real handle comes back instead of kIdInUse.
  const HWND again = op_.StartWindowById(2, Name("id2").c_str(), 64, 32, true);
  EXPECT_NE(again, nullptr);
  EXPECT_NE(again, kIdInUse);
  RenderEvents(1);
}

}  // namespace
}  // namespace outpane_test
