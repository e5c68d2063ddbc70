/*
 * Test fixtures that drive the Outpane plug-in the way the player does. One suite-wide host owns
 * the Direct3D device, and one render thread runs the plug-in's render events and device work,
 * while the test thread owns the windows and pumps their messages. Each case calls the plug-in
 * only through the `op_` table. DllTest fills that table from a freshly loaded DLL; CoreTest fills
 * it from the linked-in functions, resets their shared module state and can copy a window's record
 * under the module lock. A debug callback gathers the plug-in's messages into one mutex-guarded
 * list, which is cleared after every case.
 */
#include "outpane_fixture.h"

#include <chrono>
#include <thread>

namespace outpane_test {
namespace {

using Clock = std::chrono::steady_clock;

// Guarded because the plug-in's callback and the readers here may run on different threads.
std::mutex debugLock;
std::vector<std::string> debugMessages;

void CollectDebug(const char* message) {
  std::lock_guard<std::mutex> guard(debugLock);
  // A null message is kept as the text "(null)", so it still counts for ExpectNoDebugMessages.
  debugMessages.emplace_back(message != nullptr ? message : "(null)");
}

template <typename F>
void Resolve(const player::PlayerHost& host, F& f, const char* name) {
  // Stores the looked-up export into `f` even when it is null; the expectation only records the
  // failure, so callers must check HasFailure before calling through the table.
  f = host.Find<F>(name);
  EXPECT_NE(f, nullptr) << "Outpane.dll exports no " << name;
}

// Maps a 0..1 channel to 0..255 with rounding, e.g. 0.5 gives 0.5 * 255 + 0.5 = 128.
int Channel(float value) { return static_cast<int>(value * 255.0f + 0.5f); }

}  // namespace

// Shared by every case of a suite; created in SetUpTestSuite and deleted in TearDownTestSuite.
player::PlayerHost* OutpaneFixture::host_ = nullptr;
player::RenderThread* OutpaneFixture::render_ = nullptr;

RECT ClientOnScreen(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  // Passing 2 treats the RECT as its two corner POINTs, converting left/top and right/bottom to
  // screen coordinates.
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  return client;
}

void OutpaneFixture::SetUpTestSuite() {
  host_ = new player::PlayerHost;
  std::string error;
  ASSERT_TRUE(host_->CreateDevice(&error)) << error;
  render_ = new player::RenderThread;
}

void OutpaneFixture::TearDownTestSuite() {
  delete render_;
  render_ = nullptr;
  delete host_;
  host_ = nullptr;
}

void OutpaneFixture::TearDown() {
  // Waits for queued render work first, so nothing the case issued can still add debug messages
  // after the list is cleared.
  render_->Finish();
  {
    std::lock_guard<std::mutex> guard(debugLock);
    debugMessages.clear();
  }
}

// Returns a copy taken under the lock, so callers can iterate while the plug-in keeps reporting.
std::vector<std::string> OutpaneFixture::DebugMessages() {
  std::lock_guard<std::mutex> guard(debugLock);
  return debugMessages;
}

void OutpaneFixture::ExpectNoDebugMessages() {
  std::string all;
  // Each message goes on its own indented line; an empty result means nothing was reported.
  for (const std::string& m : DebugMessages()) all += "\n  " + m;
  EXPECT_TRUE(all.empty()) << "the plug-in reported:" << all;
}

std::wstring OutpaneFixture::Name(const char* suffix) const {
  const std::string name = std::string("op_") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                           suffix;
  // Widens each char unchanged, which gives the right wide string only for ASCII test names.
  return std::wstring(name.begin(), name.end());
}

std::string OutpaneFixture::ShotName(const char* suffix) const {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Gives e.g. "DllTest.PictureIsTheTextureTurnedUpsideDown.picture".
  return std::string(info->test_suite_name()) + "." + info->name() + "." + suffix;
}

HWND OutpaneFixture::FindNamed(const std::wstring& name) {
  // Looks the window up by class name, which Name makes unique per case.
  return FindWindowW(name.c_str(), nullptr);
}

int OutpaneFixture::CountWindows() const {
  int count = 0;
  // Only this thread's windows are listed; Ours decides which of them the plug-in made.
  for (HWND window : player::ThreadWindows())
    if (Ours(window)) ++count;
  return count;
}

bool OutpaneFixture::Pump(int ms, const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    MSG msg;
    // Drains every queued message before checking the clock, so a Pump(0) still handles all
    // messages already waiting.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      // Checked after each message, so the call returns as soon as the condition holds.
      if (done && done()) return true;
    }
    if (done && done()) return true;
    // Without a condition, running out the time counts as success and the call returns true.
    if (Clock::now() >= end) return !done;
    // Sleeps briefly so an empty queue does not spin the CPU.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void OutpaneFixture::InitEvent() {
  render_->IssuePluginEvent(op_.InitGraphics(), 0);
  // Finish makes the call synchronous: the init callback has run when this returns.
  render_->Finish();
}

void OutpaneFixture::RenderEvents(int count) {
  // Fetched once and reused for every frame.
  const UnityRenderingEvent event = op_.GetRenderEventFunc();
  for (int i = 0; i < count; ++i) {
    render_->IssuePluginEvent(event, 0);
    render_->Finish();
  }
}

void OutpaneFixture::Settle() {
  // Eight rounds of 25 ms of messages and one frame each, at least 200 ms in all.
  for (int i = 0; i < 8; ++i) {
    Pump(25);
    RenderEvents(1);
  }
}

TexturePtr OutpaneFixture::MakeTexture(std::uint32_t width, std::uint32_t height,
                                       player::Pattern pattern, DXGI_FORMAT format, UINT mips) {
  player::TestImage image;
  // The picture is drawn on the CPU here; only the texture creation below needs the device.
  EXPECT_TRUE(player::DrawTestImage(image, width, height, format, pattern, 0));
  ID3D11Texture2D* texture = nullptr;
  // Device calls go to the render thread, where the plug-in also uses the device.
  render_->Run([&] { texture = player::CreateTestTexture(host_->Device(), image, mips); });
  EXPECT_NE(texture, nullptr);
  return TexturePtr(texture);
}

void OutpaneFixture::Fill(ID3D11Texture2D* texture, Rgb colour) {
  // Converts 0..255 channels to the 0..1 floats ClearTexture takes; Channel maps them back, e.g.
  // 128 to 128.
  const float rgba[4] = {colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1.0f};
  bool filled = false;
  render_->Run([&] { filled = player::ClearTexture(host_->Device(), host_->Context(), texture, rgba); });
  EXPECT_TRUE(filled);
}

OutpaneFixture::TwoWindows OutpaneFixture::StartBoth(int id, int width, int height, bool idPopup) {
  op_.StartWindow(Name("default").c_str(), width, height, true);
  const HWND byId = op_.StartWindowById(id, Name("id").c_str(), width, height, idPopup);
  // The default window comes back by name; the by-id call returns its handle directly.
  return {FindNamed(Name("default")), byId};
}

HWND OutpaneFixture::ShowDefault(const std::wstring& name, const RECT& at, ID3D11Texture2D* texture) {
  // The window is opened at the target size, and only afterwards moved to the target position by
  // SetWindowRect.
  op_.StartWindow(name.c_str(), at.right - at.left, at.bottom - at.top, true);
  const HWND window = FindNamed(name);
  EXPECT_NE(window, nullptr);
  op_.SetWindowRect(at.left, at.top, at.right - at.left, at.bottom - at.top);
  // The texture is handed over before the init event so the initialisation has it to build from.
  op_.SendTextureIdToPlugin(texture);
  InitEvent();
  Settle();
  return window;
}

void OutpaneFixture::ShootUntil(const std::string& name, Screenshot& shot,
                                const std::function<bool(const Screenshot&)>& check) {
  // Up to ten shots 300 ms apart; if the check never holds, the last shot stays in `shot` for the
  // caller's own expectation.
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string error;
    // A failed screenshot ends the case through ASSERT_TRUE, which returns from this helper only.
    ASSERT_TRUE(shot.Take(name, &error)) << error;
    if (check(shot)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

const std::vector<QuadrantSpot>& PresentedQuadrants() {
  using player::Quadrant;
  // Window fraction 0.25 is the top of the window, which shows the texture's bottom quadrants.
  // Corner spots step 4 pixels inwards, or 5 from the far edge because right/bottom are exclusive;
  // e.g. width 256 at fx 1.0 gives x = left + 251.
  static const std::vector<QuadrantSpot> spots{
      {0.25, 0.25, 0, 0, Quadrant::BottomLeft}, {0.75, 0.25, 0, 0, Quadrant::BottomRight},
      {0.25, 0.75, 0, 0, Quadrant::TopLeft},    {0.75, 0.75, 0, 0, Quadrant::TopRight},
      {0.0, 0.0, 4, 4, Quadrant::BottomLeft},   {1.0, 0.0, -5, 4, Quadrant::BottomRight},
      {0.0, 1.0, 4, -5, Quadrant::TopLeft},     {1.0, 1.0, -5, -5, Quadrant::TopRight},
  };
  return spots;
}

Rgb QuadrantRgb(player::Quadrant quadrant) {
  float c[4];
  player::QuadrantColour(quadrant, c);
  // Rounds each float channel to the 0..255 value a screenshot is compared against.
  return {Channel(c[0]), Channel(c[1]), Channel(c[2])};
}

namespace {

// True when every spot shows `expected(spot)`; `why` says where not.
template <typename Expected>
bool ShowsAtSpots(const Screenshot& shot, const RECT& client, Expected expected, std::string* why) {
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  for (const QuadrantSpot& spot : PresentedQuadrants()) {
    // Truncates the fraction to whole pixels, e.g. 0.75 * 128 = 96.
    const int x = client.left + static_cast<int>(spot.fx * width) + spot.insetX;
    const int y = client.top + static_cast<int>(spot.fy * height) + spot.insetY;
    const Rgb wanted = expected(spot);
    const Rgb actual = shot.At(x, y);
    // Stops at the first spot that differs; `why` is written only on that failure.
    if (!Near(actual, wanted)) {
      if (why != nullptr)
        *why = "at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + ToString(actual) +
               ", expected " + ToString(wanted);
      return false;
    }
  }
  return true;
}

}  // namespace

bool ShowsQuadrants(const Screenshot& shot, const RECT& client, std::string* why) {
  // Each spot expects its own quadrant's colour.
  return ShowsAtSpots(shot, client, [](const QuadrantSpot& spot) { return QuadrantRgb(spot.quadrant); }, why);
}

bool ShowsColour(const Screenshot& shot, const RECT& client, Rgb colour, std::string* why) {
  // Every spot expects the same colour.
  return ShowsAtSpots(shot, client, [colour](const QuadrantSpot&) { return colour; }, why);
}

// ---- the plug-in loaded by path ----

void DllTest::SetUp() {
  // Stops the case if the suite failed to create the host.
  ASSERT_NE(host_, nullptr);
  std::string error;
  // A fresh copy per case: its module state starts over.
  ASSERT_TRUE(host_->LoadPlugin(player::ProgramFolder() + "Outpane.dll", &error)) << error;
// Looks up each script export under the same name it has in the table.
#define OUTPANE_RESOLVE(name) Resolve(*host_, op_.name, #name);
  OUTPANE_SCRIPT_EXPORTS(OUTPANE_RESOLVE)
#undef OUTPANE_RESOLVE
  Resolve(*host_, op_.UnityPluginLoad, "UnityPluginLoad");
  // These four exports are named outside OUTPANE_SCRIPT_EXPORTS, so they are looked up one by one.
  Resolve(*host_, op_.SetQualitySettings, "SetQualitySettings");
  Resolve(*host_, op_.InitGraphics, "InitGraphics");
  Resolve(*host_, op_.GetRenderEventFunc, "GetRenderEventFunc");
  // Stops before calling through the table, since a missing export would be a null function
  // pointer.
  ASSERT_FALSE(HasFailure());
  op_.SetDebugFunction(CollectDebug);
}

void DllTest::TearDown() {
  // The render thread is finished before the DLL unloads, so no queued event runs in unloaded
  // code.
  OutpaneFixture::TearDown();
  host_->UnloadPlugin();  // closes the windows left open
  // Handles the messages the closed windows left queued.
  Pump(0);
}

bool DllTest::Ours(HWND window) const {
  const auto procedure = reinterpret_cast<const void*>(GetClassLongPtrW(window, GCLP_WNDPROC));
  // A window is ours when its class procedure lies in the same module as the StartWindow export.
  return player::ModuleOf(procedure) == player::ModuleOf(reinterpret_cast<const void*>(op_.StartWindow));
}

// ---- the same functions linked in ----

void CoreTest::SetUp() {
  ASSERT_NE(host_, nullptr);
// Points each table entry at the linked-in function of the same name.
#define OUTPANE_LINK(name) op_.name = outpane::name;
  OUTPANE_SCRIPT_EXPORTS(OUTPANE_LINK)
#undef OUTPANE_LINK
  op_.UnityPluginLoad = outpane::PluginLoad;
  // Quality settings are left out of the linked-in build, so this entry is a no-op.
  op_.SetQualitySettings = [] {};
  op_.InitGraphics = [] { return static_cast<UnityRenderingEvent>(outpane::OnGraphicsInit); };
  op_.GetRenderEventFunc = [] { return static_cast<UnityRenderingEvent>(outpane::OnRenderFrame); };
  // Hands over the host's interfaces, as the player does when it loads a plug-in.
  op_.UnityPluginLoad(host_->Interfaces());
  // The linked-in module state outlives each case, so the colour format is reset at the start and
  // end of every case.
  op_.SetColorFormat(0);
  op_.SetDebugFunction(CollectDebug);
}

void CoreTest::TearDown() {
  OutpaneFixture::TearDown();
  for (HWND window : player::ThreadWindows())
    if (Ours(window)) DestroyWindow(window);
  Pump(0);
  op_.SetColorFormat(0);
  op_.SetDebugFunction(nullptr);
  // Released after the windows are gone and the render thread has finished.
  smallTexture_.reset();
}

HWND CoreTest::ShowSmall(const char* name, outpane::WindowRecord* record) {
  smallTexture_ = MakeTexture(64, 32);
  // Places the window at 64 x 32 pixels, the texture's own size.
  const HWND window = ShowDefault(Name(name), {40, 40, 104, 72}, smallTexture_.get());
  EXPECT_TRUE(Record(window, record));
  return window;
}

bool CoreTest::Ours(HWND window) const {
  return GetClassLongPtrW(window, GCLP_WNDPROC) == reinterpret_cast<ULONG_PTR>(outpane::WindowProc);
}

bool CoreTest::Record(HWND window, outpane::WindowRecord* record) {
  outpane::Module& m = outpane::State();
  // Copies under the module lock, the same lock the render thread takes while changing records.
  std::lock_guard<std::mutex> guard(m.lock);
  const outpane::WindowRecord* found = outpane::FindRecord(m, window);
  if (found == nullptr) return false;
  *record = *found;
  return true;
}

}  // namespace outpane_test
