// The value operations and the handle fallbacks, called through the built
// library loaded by path as the launcher loads it (no window: nothing here
// needs a display).
#include <glib.h>

#include <string>

#include <gtest/gtest.h>

#include "lumacast/browser.h"
#include "lumacast/shared_library.h"

namespace {

struct Operations {
#define LUMACAST_TEST_POINTER(name, ret, params) name##Fn name = nullptr;
  LUMACAST_WKE_OPERATIONS(LUMACAST_TEST_POINTER)
#undef LUMACAST_TEST_POINTER
};

class BrowserValues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Never closed: the library's values outlive any one test.
    library_ = new lumacast::SharedLibrary;
    ASSERT_TRUE(library_->OpenBesideExecutable(BROWSER_LIBRARY_FILE)) << library_->Error();
#define LUMACAST_TEST_FIND(name, ret, params) ops_.name = library_->FindFunction<name##Fn>(#name);
    LUMACAST_WKE_OPERATIONS(LUMACAST_TEST_FIND)
#undef LUMACAST_TEST_FIND
  }
  void SetUp() override { ASSERT_TRUE(library_->IsOpen()); }
  // What the launcher sees once the page's call has returned.
  void TearDown() override { RunIdle(); }

  static void RunIdle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  std::string Text(jsValue value) { return ops_.jsToString(nullptr, value); }

  static inline lumacast::SharedLibrary* library_ = nullptr;
  static inline Operations ops_;
};

TEST_F(BrowserValues, ValuesReadBackAsScriptConvertsThem) {
  struct Case {
    const char* what;
    jsValue value;
    const char* text;
    int number;
    bool truth;
  };
  const Case cases[] = {
      {"string", ops_.jsString(nullptr, "登录成功"), "登录成功", 0, true},
      {"numeric string", ops_.jsString(nullptr, " 12 "), " 12 ", 12, true},
      {"empty string", ops_.jsString(nullptr, ""), "", 0, false},
      {"int", ops_.jsInt(-7), "-7", -7, true},
      {"double", ops_.jsDouble(0.5), "0.5", 0, true},
      {"wrapping double", ops_.jsDouble(4294967297.0), "4294967297", 1, true},
      {"undefined", ops_.jsUndefined(), "undefined", 0, false},
      {"invalid UTF-8", ops_.jsString(nullptr, "\xff\xfe"), "undefined", 0, false},
      {"null text", ops_.jsString(nullptr, nullptr), "undefined", 0, false},
      {"empty handle", 0, "undefined", 0, false},
      {"global", ops_.jsGetGlobal(nullptr, "goPage"), "function", 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.value), c.text) << c.what;
    EXPECT_EQ(ops_.jsToInt(nullptr, c.value), c.number) << c.what;
    EXPECT_EQ(ops_.jsToBoolean(nullptr, c.value), c.truth) << c.what;
  }
}

// Outside a call from the page, values live until the main loop goes idle;
// a handle kept past that reads as undefined, never as freed memory.
TEST_F(BrowserValues, HandlesKeptPastTheIdleReadAsUndefined) {
  const jsValue kept = ops_.jsString(nullptr, "kept");
  const char* text = ops_.jsToString(nullptr, kept);
  EXPECT_STREQ(text, "kept");
  RunIdle();
  EXPECT_EQ(Text(kept), "undefined");
  EXPECT_EQ(ops_.jsToInt(nullptr, ops_.jsInt(5)), 5);
}

TEST_F(BrowserValues, MissingViewsAndStatesGiveTheFallback) {
  EXPECT_EQ(ops_.wkeCreateWebWindow(WKE_WINDOW_TYPE_TRANSPARENT, nullptr, 0, 0, 1080, 720), nullptr)
      << "no window before wkeInitializeEx";
  EXPECT_EQ(ops_.wkeGetWindowHandle(nullptr), nullptr);
  EXPECT_EQ(ops_.wkeGlobalExec(nullptr), nullptr);
  EXPECT_EQ(ops_.jsArgCount(nullptr), 0);
  EXPECT_EQ(Text(ops_.jsArg(nullptr, 0)), "undefined");
  jsValue args[] = {ops_.jsInt(1)};
  EXPECT_EQ(Text(ops_.jsCallGlobal(nullptr, ops_.jsGetGlobal(nullptr, "goPage"), args, 1)), "undefined");
  EXPECT_EQ(Text(ops_.jsGetGlobal(nullptr, nullptr)), "undefined");
  // Nothing to act on: each returns without effect.
  ops_.wkeSetCookieEnabled(nullptr, true);
  ops_.wkeSetMemoryCacheEnable(nullptr, true);
  ops_.wkeMoveToCenter(nullptr);
  ops_.wkeSetWindowTitleW(nullptr, L"Lumacast");
  ops_.wkeShowWindow(nullptr, true);
  ops_.wkeOnLoadUrlEnd(nullptr, nullptr, nullptr);
  ops_.wkeOnLoadUrlFail(nullptr, nullptr, nullptr);
  ops_.wkeLoadURL(nullptr, "https://127.0.0.1/");
  ops_.wkeJsBindFunction(nullptr, nullptr, nullptr, 0);
}

}  // namespace
