// Framefeed.dll loaded by path into the stand-in player's host, as the player
// would load it. Most cases play the receiver in this process (its objects
// are still real named kernel objects); the last group starts the receiver
// program as a second process.
#include <windows.h>
#include <d3d11.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framefeed/frame_block.h"
#include "framefeed/framefeed.h"
#include "player_host.h"
#include "receiver_process.h"
#include "test_image.h"

namespace {

using framefeed::kFrameHeaderSize;
using framefeed::kMaxFrameDataSize;

// The renderer number for Direct3D 11. It is passed as the device type in notifications, and the
// host's GetRenderer returns it.
constexpr int kD3D11 = 2;

// The receiver's objects, created in this process.
class LocalReceiver {
 public:
  LocalReceiver() = default;
  LocalReceiver(const LocalReceiver&) = delete;
  LocalReceiver& operator=(const LocalReceiver&) = delete;
  // The view is unmapped before its mapping is closed. Handles that were never created stay null
  // and are skipped, so a receiver that made only some objects still cleans up.
  ~LocalReceiver() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    for (HANDLE h : {mutex_, sent_, mapping_, want_})
      if (h != nullptr) CloseHandle(h);
  }

  void CreateMutexObject(const std::string& name) {
    // Created unowned, so the sender can take it at once.
    mutex_ = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex_, nullptr);
  }
  void CreateSentEvent(const std::string& name) {
    // Auto-reset and initially clear. Each SentSignalled check consumes the signal, so a later
    // check reports only sends made after it.
    sent_ = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(sent_, nullptr);
  }
  void CreateBlock(const std::string& name, std::size_t size) {
    // Backed by the paging file. Only the low 32 bits of the size are passed, so the size must fit
    // a DWORD.
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  static_cast<DWORD>(size), name.c_str());
    ASSERT_NE(mapping_, nullptr);
    // A length of 0 maps the whole mapping, so Block() spans all size_ bytes.
    view_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view_, nullptr);
    size_ = size;
  }
  // All three under `base` and index 0, with room for the largest frame.
  void CreateAll(const std::string& base, std::size_t size = kFrameHeaderSize + kMaxFrameDataSize) {
    CreateMutexObject(base + "_Mutex0");
    CreateSentEvent(base + "_Sent0");
    CreateBlock(base + "_Data0", size);
    // The want event is only named here. The sender creates it, so the receiver opens it on the
    // first Want.
    wantName_ = base + "_Want0";
  }
  // Asks for a frame, as a receiver does (the sender created the event).
  void Want() {
    // Opened with the signal right only. The handle is kept and reused for later asks.
    if (want_ == nullptr) want_ = OpenEventA(EVENT_MODIFY_STATE, FALSE, wantName_.c_str());
    ASSERT_NE(want_, nullptr);
    ASSERT_TRUE(SetEvent(want_));
  }
  // A zero-timeout poll, which on this auto-reset event also clears it.
  bool SentSignalled() const { return WaitForSingleObject(sent_, 0) == WAIT_OBJECT_0; }
  std::uint8_t* Block() const { return view_; }
  std::size_t Size() const { return size_; }

 private:
  HANDLE mutex_ = nullptr;
  HANDLE sent_ = nullptr;
  HANDLE mapping_ = nullptr;
  HANDLE want_ = nullptr;
  std::uint8_t* view_ = nullptr;
  std::size_t size_ = 0;
  std::string wantName_;
};

// True only when an event of this name can be opened for waiting. The handle is closed at once, so
// the check leaves nothing open.
bool EventExists(const std::string& name) {
  HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
  if (h == nullptr) return false;
  CloseHandle(h);
  return true;
}

struct TextureDeleter {
  // COM textures are freed by Release, never by delete.
  void operator()(ID3D11Texture2D* t) const { t->Release(); }
};
using TexturePtr = std::unique_ptr<ID3D11Texture2D, TextureDeleter>;

// Header fields and every row of the block against the image the stand-in
// drew. Row pitch is what the receiver derives: data size / height.
void ExpectFrame(const std::uint8_t* block, const player::TestImage& image, std::uint8_t kind,
                 std::uint8_t userByte) {
  // Offsets 0, 12 and 14 hold fixed values in every frame. The other fields must match the image
  // drawn and the arguments sent.
  const framefeed::FrameHeader h = framefeed::ReadFrameHeader(block);
  EXPECT_EQ(framefeed::LoadU32(block), 0u);
  EXPECT_EQ(block[12], 4);
  EXPECT_EQ(block[14], 1);
  EXPECT_EQ(h.width, image.width);
  EXPECT_EQ(h.height, image.height);
  EXPECT_EQ(h.pixelKind, kind);
  EXPECT_EQ(h.userByte, userByte);
  // An assertion here ends only this helper, so a zero height stops before the division below.
  ASSERT_GT(h.height, 0u);
  ASSERT_EQ(h.dataSize % h.height, 0u);
  // Rows may be padded, so only the first rowBytes of each pitch-long row are compared. For
  // 1920x1080 RGBA, 8294400 / 1080 gives a pitch of 7680, exactly 1920 * 4.
  const std::uint32_t pitch = h.dataSize / h.height;
  const std::uint32_t rowBytes = image.width * image.bytesPerPixel;
  ASSERT_GE(pitch, rowBytes);
  // Every row is checked and counted instead of stopping at the first, so one failure reports how
  // many rows differ.
  int badRows = 0, firstBad = -1;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (std::memcmp(block + kFrameHeaderSize + static_cast<std::size_t>(y) * pitch,
                    image.pixels.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes) != 0) {
      if (firstBad < 0) firstBad = static_cast<int>(y);
      ++badRows;
    }
  }
  EXPECT_EQ(badRows, 0) << "first differing row " << firstBad;
}

// True when the block's rows hold exactly this image.
bool RowsEqual(const std::uint8_t* block, const player::TestImage& image) {
  const framefeed::FrameHeader h = framefeed::ReadFrameHeader(block);
  // A size mismatch or zero height gives false rather than a failed expectation, for tests that
  // check a frame matches none of several images.
  if (h.width != image.width || h.height != image.height || h.height == 0) return false;
  const std::uint32_t pitch = h.dataSize / h.height;
  const std::uint32_t rowBytes = image.width * image.bytesPerPixel;
  for (std::uint32_t y = 0; y < image.height; ++y)
    if (std::memcmp(block + kFrameHeaderSize + static_cast<std::size_t>(y) * pitch,
                    image.pixels.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes) != 0)
      return false;
  return true;
}

class FramefeedTest : public ::testing::Test {
 protected:
  // One host and one device serve the whole suite; only the plug-in is reloaded for each test.
  static void SetUpTestSuite() {
    host_ = new player::PlayerHost;
    std::string error;
    ASSERT_TRUE(host_->CreateDevice(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }

  // A fresh copy of the plug-in per case: its module state starts over.
  void SetUp() override {
    ASSERT_NE(host_, nullptr);
    std::string error;
    ASSERT_TRUE(host_->LoadPlugin(player::ProgramFolder() + "Framefeed.dll", &error)) << error;
    notify_ = host_->Find<UnitySetGraphicsDeviceFn>("UnitySetGraphicsDevice");
    create_ = host_->Find<CaptureCreateInstanceFn>("CaptureCreateInstance");
    delete_ = host_->Find<CaptureDeleteInstanceFn>("CaptureDeleteInstance");
    send_ = host_->Find<CaptureSendTextureFn>("CaptureSendTexture");
    // All four exports must resolve before any case calls them.
    ASSERT_TRUE(notify_ && create_ && delete_ && send_);
    // Unique to this run: a run left hanging under the same Wine server
    // keeps its objects.
    base_ = "fftest" + std::to_string(GetCurrentProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    // Instances are deleted through the plug-in before it is unloaded, because delete_ points into
    // the module.
    for (CaptureInstance* instance : instances_) delete_(instance);
    host_->UnloadPlugin();
  }

  // Reports the host's device as initialised, which every delivery needs first.
  void DeviceReady() { host_->NotifyDevice(kUnityGfxDeviceEventInitialize, kD3D11); }

  // An instance under base_, the device reported and `receiver`'s objects there.
  CaptureInstance* Connected(LocalReceiver& receiver) {
    DeviceReady();
    receiver.CreateAll(base_);
    return Create(base_);
  }

  CaptureInstance* Create(const std::string& base, int index = 0) {
    CaptureInstance* instance = create_(base.c_str(), index);
    // Only non-null instances are recorded, so TearDown never passes null to delete_.
    if (instance != nullptr) instances_.push_back(instance);
    return instance;
  }

  // Draws `frame` into the image and the texture (made on first use or when
  // size or format change).
  void Render(TexturePtr& texture, player::TestImage& image, std::uint32_t width,
              std::uint32_t height, DXGI_FORMAT format, std::uint32_t frame) {
    // Decided before drawing, because DrawTestImage overwrites the image's size and format. A
    // match uploads into the existing texture; anything else replaces it.
    const bool same = texture && image.width == width && image.height == height && image.format == format;
    ASSERT_TRUE(player::DrawTestImage(image, width, height, format, player::Pattern::Gradient, frame));
    if (same) {
      player::UploadTestImage(host_->Context(), texture.get(), image);
    } else {
      texture.reset(player::CreateTestTexture(host_->Device(), image));
      ASSERT_TRUE(texture) << "format " << format;
    }
  }

  int Send(CaptureInstance* instance, const TexturePtr& texture, bool doubleBuffered = false,
           int userByte = 0, std::uint8_t floatVariant = 0) {
    // By default the frame is sent single-buffered with user byte 0 and float variant 0.
    return send_(instance, texture.get(), doubleBuffered, userByte, floatVariant);
  }

  static player::PlayerHost* host_;
  UnitySetGraphicsDeviceFn notify_ = nullptr;
  CaptureCreateInstanceFn create_ = nullptr;
  CaptureDeleteInstanceFn delete_ = nullptr;
  CaptureSendTextureFn send_ = nullptr;
  std::string base_;
  std::vector<CaptureInstance*> instances_;
};

player::PlayerHost* FramefeedTest::host_ = nullptr;

// ---- names and the connect sequence --------------------------------------

TEST_F(FramefeedTest, NamesUseClampedIndexAndConnectResumesStepByStep) {
  struct Case {
    int index;
    const char* suffix;
  };
  // Indices above 99 clamp to 99, and 99 and below pass through. Negative indices keep their sign
  // in the names.
  const Case cases[] = {{150, "99"}, {100, "99"}, {99, "99"}, {7, "7"}, {0, "0"}, {-3, "-3"}};
  DeviceReady();
  player::TestImage image;
  TexturePtr texture;
  Render(texture, image, 16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // Each case gets its own base. A negative index maps to 1000 minus the index, so -3 gives 1003
    // and no two cases share names.
    const std::string base = base_ + std::to_string(c.index < 0 ? 1000 - c.index : c.index);
    const std::string suffix = c.suffix;
    CaptureInstance* instance = Create(base, c.index);
    ASSERT_NE(instance, nullptr);
    LocalReceiver receiver;

    // No receiver: nothing is opened and nothing is created, call after call.
    EXPECT_EQ(Send(instance, texture), framefeed::kNoMutex);
    // Repeating each call shows that a missing object is looked for again on every send, not
    // remembered as failed.
    EXPECT_EQ(Send(instance, texture), framefeed::kNoMutex);
    EXPECT_FALSE(EventExists(base + "_Want" + suffix));

    // Each object the receiver adds moves the sender one step further; the
    // want event appears as soon as the mutex is there.
    receiver.CreateMutexObject(base + "_Mutex" + suffix);
    EXPECT_EQ(Send(instance, texture), framefeed::kNoSentEvent);
    EXPECT_EQ(Send(instance, texture), framefeed::kNoSentEvent);
    EXPECT_TRUE(EventExists(base + "_Want" + suffix));
    // The receiver's objects are only ever opened, never made by the sender.
    EXPECT_FALSE(EventExists(base + "_Sent" + suffix));
    // Opened only to show the block does not exist yet; if it does, the handle is closed.
    HANDLE block = OpenFileMappingA(FILE_MAP_READ, FALSE, (base + "_Data" + suffix).c_str());
    EXPECT_EQ(block, nullptr);
    if (block != nullptr) CloseHandle(block);
    receiver.CreateSentEvent(base + "_Sent" + suffix);
    EXPECT_EQ(Send(instance, texture), framefeed::kNoSharedBlock);
    // 4096 bytes is ample for this 16 by 8 RGBA frame, whose rows take 512 bytes.
    receiver.CreateBlock(base + "_Data" + suffix, 4096);
    EXPECT_EQ(Send(instance, texture), framefeed::kDelivered);
    EXPECT_TRUE(receiver.SentSignalled());
    ExpectFrame(receiver.Block(), image, 0, 0);
    if (c.index > 99) {
      // A clamped index never leaks into a name: no want event exists under the unclamped number.
      EXPECT_FALSE(EventExists(base + "_Want" + std::to_string(c.index)));
    }
  }
}

TEST_F(FramefeedTest, WantEventNameTakenGives4UntilFreed) {
  DeviceReady();
  player::TestImage image;
  TexturePtr texture;
  Render(texture, image, 16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  CaptureInstance* instance = Create(base_);
  LocalReceiver receiver;
  receiver.CreateAll(base_);
  // Another kind of object holds the want event's name.
  HANDLE squatter = CreateMutexA(nullptr, FALSE, (base_ + "_Want0").c_str());
  ASSERT_NE(squatter, nullptr);
  EXPECT_EQ(Send(instance, texture), framefeed::kNoWantEvent);
  // The sender released the receiver's mutex on the way out.
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, (base_ + "_Mutex0").c_str());
  ASSERT_NE(mutex, nullptr);
  // The wait runs on another thread because a mutex is recursive per thread, so this thread could
  // take one the sender still held. The 5-second limit turns a still-held mutex into a failure
  // rather than a hang.
  std::thread([mutex]() {
    const DWORD r = WaitForSingleObject(mutex, 5000);
    EXPECT_EQ(r, WAIT_OBJECT_0);
    ReleaseMutex(mutex);
  }).join();
  CloseHandle(mutex);
  // Freeing the name lets the next send deliver.
  CloseHandle(squatter);
  EXPECT_EQ(Send(instance, texture), framefeed::kDelivered);
  ExpectFrame(receiver.Block(), image, 0, 0);
}

TEST_F(FramefeedTest, WantEventLetsAnyoneWaitAndSignalAndNothingMore) {
  DeviceReady();
  player::TestImage image;
  TexturePtr texture;
  Render(texture, image, 16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  CaptureInstance* instance = Create(base_);
  LocalReceiver receiver;
  receiver.CreateAll(base_);
  ASSERT_EQ(Send(instance, texture), framefeed::kDelivered);
  const std::string name = base_ + "_Want0";

  // Wait plus signal must open; full access must be refused with ERROR_ACCESS_DENIED.
  HANDLE usable = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str());
  ASSERT_NE(usable, nullptr);
  CloseHandle(usable);
  HANDLE everything = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
  // Read straight after the call, before anything else can overwrite the thread's error code.
  const DWORD error = GetLastError();
  EXPECT_EQ(everything, nullptr);
  if (everything != nullptr) {
    CloseHandle(everything);
  } else {
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }

  // The access list itself: one entry, allowing everyone exactly wait and signal.
  HANDLE readable = OpenEventA(READ_CONTROL, FALSE, name.c_str());
  ASSERT_NE(readable, nullptr);
  // 1024 bytes must hold the descriptor, or the call fails and so does the assertion.
  std::vector<unsigned char> descriptor(1024);
  DWORD needed = 0;
  ASSERT_TRUE(GetKernelObjectSecurity(readable, DACL_SECURITY_INFORMATION, descriptor.data(),
                                      static_cast<DWORD>(descriptor.size()), &needed));
  CloseHandle(readable);
  BOOL present = FALSE, defaulted = FALSE;
  ACL* dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Mask, static_cast<DWORD>(SYNCHRONIZE | EVENT_MODIFY_STATE));
  unsigned char world[SECURITY_MAX_SID_SIZE];
  DWORD worldSize = sizeof world;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, world, &worldSize));
  // EqualSid takes non-const pointers, hence the cast. The ACE's SID begins at SidStart.
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), world));
}

// ---- device notifications and arguments ----------------------------------

TEST_F(FramefeedTest, NoDirect3D11DeviceGives100) {
  player::TestImage image;
  TexturePtr texture;
  Render(texture, image, 16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  CaptureInstance* instance = Create(base_);
  LocalReceiver receiver;
  // The receiver exists from the start, so every kNoDevice below comes from the device state
  // alone.
  receiver.CreateAll(base_);
  struct Step {
    int deviceType;
    int eventType;  // -1: no notification
    int result;
    bool nullDevice = false;
  };
  // Delivery works only after Initialize or AfterReset with the D3D11 renderer and a non-null
  // device. Shutdown, BeforeReset, the null renderer, an unknown event type and a null device each
  // end it, and the next valid notification restores it.
  const Step steps[] = {
      {kD3D11, -1, framefeed::kNoDevice},                        // nothing reported yet
      {kD3D11, kUnityGfxDeviceEventInitialize, framefeed::kDelivered},
      {kD3D11, kUnityGfxDeviceEventShutdown, framefeed::kNoDevice},
      {kD3D11, kUnityGfxDeviceEventAfterReset, framefeed::kDelivered},
      {kD3D11, kUnityGfxDeviceEventBeforeReset, framefeed::kNoDevice},
      {kD3D11, kUnityGfxDeviceEventInitialize, framefeed::kDelivered},
      {kUnityGfxRendererNull, kUnityGfxDeviceEventInitialize, framefeed::kNoDevice},
      {kD3D11, kUnityGfxDeviceEventAfterReset, framefeed::kDelivered},
      {kD3D11, 7, framefeed::kNoDevice},                          // an event type of no meaning here
      {kD3D11, kUnityGfxDeviceEventInitialize, framefeed::kDelivered},
      {kD3D11, kUnityGfxDeviceEventAfterReset, framefeed::kNoDevice, true},
      {kD3D11, kUnityGfxDeviceEventAfterReset, framefeed::kDelivered},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    if (s.eventType >= 0) notify_(s.nullDevice ? nullptr : host_->Device(), s.deviceType, s.eventType);
    EXPECT_EQ(Send(instance, texture), s.result);
  }
}

TEST_F(FramefeedTest, NullArgumentsAreRefusedAndDeleteOfNullIsHarmless) {
  player::TestImage image;
  TexturePtr texture;
  Render(texture, image, 16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  CaptureInstance* instance = Create(base_);
  // Checked before the device: no device reported yet.
  EXPECT_EQ(send_(nullptr, texture.get(), false, 0, 0), framefeed::kNullArgument);
  EXPECT_EQ(send_(instance, nullptr, false, 0, 0), framefeed::kNullArgument);
  DeviceReady();
  // Once the device exists, null arguments are still refused, in double-buffered mode too.
  EXPECT_EQ(send_(nullptr, texture.get(), true, 0, 0), framefeed::kNullArgument);
  EXPECT_EQ(send_(instance, nullptr, true, 0, 0), framefeed::kNullArgument);
  // Deleting null must not crash, and creating with no base name gives no instance.
  delete_(nullptr);
  EXPECT_EQ(create_(nullptr, 0), nullptr);
}

// What no device makes: a texture with no rows or no columns. Only its
// description is asked for before the size is checked. (COM interfaces are
// released through Release, never deleted, so they have no virtual destructor.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EmptyTexture final : public ID3D11Texture2D {
 public:
  // Fields not set here stay zero from desc_'s initialiser.
  EmptyTexture(UINT width, UINT height) {
    desc_.Width = width;
    desc_.Height = height;
    desc_.MipLevels = desc_.ArraySize = desc_.SampleDesc.Count = 1;
    desc_.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  }
  // Every interface is refused, so the plug-in sees only what this class provides itself.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count stays at 1 and Release frees nothing. The object lives on the test's stack, so no
  // call the plug-in makes can destroy it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { *device = nullptr; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
    return E_NOTIMPL;
  }
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* type) override {
    *type = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
  }
  void STDMETHODCALLTYPE SetEvictionPriority(UINT) override {}
  UINT STDMETHODCALLTYPE GetEvictionPriority() override { return 0; }
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = desc_; }

 private:
  D3D11_TEXTURE2D_DESC desc_{};
};
#pragma GCC diagnostic pop

TEST_F(FramefeedTest, TextureWithoutPixelsGives104AndSendsNothing) {
  LocalReceiver receiver;
  CaptureInstance* instance = Connected(receiver);
  // Zero columns, zero rows, and both.
  const UINT sizes[][2] = {{0, 8}, {16, 0}, {0, 0}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
    EmptyTexture texture(size[0], size[1]);
    EXPECT_EQ(send_(instance, &texture, false, 0, 0), framefeed::kReadBackFailed);
    // Nothing reaches the receiver when the read-back fails.
    EXPECT_FALSE(receiver.SentSignalled());
  }
}

// ---- frames --------------------------------------------------------------

TEST_F(FramefeedTest, FullHdRgbaFrameArrivesRowByRowAsRendered) {
  DeviceReady();
  player::TestImage image;
  TexturePtr texture;
  Render(texture, image, 1920, 1080, DXGI_FORMAT_R8G8B8A8_UNORM, 42);
  CaptureInstance* instance = Create(base_);
  LocalReceiver receiver;
  receiver.CreateAll(base_);
  // The user byte is 0x1A5, but only its low byte, 0xA5, reaches the header.
  ASSERT_EQ(Send(instance, texture, false, 0x1A5), framefeed::kDelivered);
  EXPECT_TRUE(receiver.SentSignalled());
  // 1920 * 1080 * 4 bytes, with rows unpadded.
  EXPECT_EQ(framefeed::ReadFrameHeader(receiver.Block()).dataSize, 8294400u);
  ExpectFrame(receiver.Block(), image, 0, 0xA5);
}

TEST_F(FramefeedTest, EveryAcceptedFormatArrivesWithItsPixelKind) {
  struct Case {
    DXGI_FORMAT format;
    std::uint8_t variant;
    std::uint8_t kind;
  };
  // The 8-bit formats always give kind 0, even with variant 7. The 16-bit formats give kind 1 with
  // variant 0. For FLOAT with a non-zero variant the kind is the variant plus 1: 1 gives 2 and 254
  // gives 255.
  const Case cases[] = {
      {DXGI_FORMAT_R8G8B8A8_TYPELESS, 0, 0},   {DXGI_FORMAT_R8G8B8A8_UNORM, 7, 0},
      {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 0, 0}, {DXGI_FORMAT_R8G8B8A8_UINT, 0, 0},
      {DXGI_FORMAT_R16G16B16A16_TYPELESS, 0, 1}, {DXGI_FORMAT_R16G16B16A16_FLOAT, 1, 2},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, 0, 1},  {DXGI_FORMAT_R16G16B16A16_FLOAT, 254, 255},
  };
  DeviceReady();
  CaptureInstance* instance = Create(base_);
  LocalReceiver receiver;
  receiver.CreateAll(base_);
  std::uint32_t frame = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Odd sizes, changing from case to case: the staging copies follow size
    // and format.
    const std::uint32_t width = 37 + 6 * frame, height = 19 + frame;
    player::TestImage image;
    TexturePtr texture;
    Render(texture, image, width, height, c.format, ++frame);
    // The frame number doubles as the user byte, so each header shows which send wrote it.
    ASSERT_EQ(Send(instance, texture, false, static_cast<int>(frame), c.variant), framefeed::kDelivered);
    ExpectFrame(receiver.Block(), image, c.kind, static_cast<std::uint8_t>(frame));
  }
}

// Frames the GPU drew (not uploaded from memory) arrive too, in both modes:
// the read-back waits for the drawing queued before it.
TEST_F(FramefeedTest, GpuDrawnFramesArriveInBothModes) {
  struct Case {
    DXGI_FORMAT format;
    bool doubleBuffered;
  };
  const Case cases[] = {{DXGI_FORMAT_R8G8B8A8_UNORM, false}, {DXGI_FORMAT_R8G8B8A8_UNORM, true},
                        {DXGI_FORMAT_R16G16B16A16_FLOAT, false}, {DXGI_FORMAT_R16G16B16A16_FLOAT, true}};
  DeviceReady();
  CaptureInstance* instance = Create(base_);
  LocalReceiver receiver;
  receiver.CreateAll(base_);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << (c.doubleBuffered ? " double" : " single"));
    player::TestImage image;
    TexturePtr texture;
    // This draw only sizes the image and texture; ClearTexture below sets the pixels.
    Render(texture, image, 200, 120, c.format, 0);
    const bool half = c.format == DXGI_FORMAT_R16G16B16A16_FLOAT;
    // Colours both formats store exactly.
    auto colour = [half](int frame, float rgba[4]) {
      // Steps of 1/8 are exact in half floats, and steps of 1/255 land on whole 8-bit values, so
      // the expected bytes carry no rounding error. Frame 3 in half gives 4/8, 6/8 and 7/8, all
      // within 1.
      const float step = half ? 1.0f / 8.0f : 1.0f / 255.0f;
      rgba[0] = static_cast<float>(frame + 1) * step;
      rgba[1] = static_cast<float>(frame + 3) * step;
      rgba[2] = static_cast<float>(2 * frame + 1) * step;
      rgba[3] = 1.0f;
    };
    for (int frame = 0; frame < 4; ++frame) {
      float rgba[4];
      colour(frame, rgba);
      ASSERT_TRUE(player::ClearTexture(host_->Device(), host_->Context(), texture.get(), rgba));
      ASSERT_EQ(Send(instance, texture, c.doubleBuffered, frame, 0), framefeed::kDelivered);
      // The first double-buffered send delivers an empty staging copy, so there is nothing to
      // compare.
      if (c.doubleBuffered && frame == 0) continue;
      // In double-buffered mode the block holds the previous frame's colour but the current call's
      // user byte.
      colour(c.doubleBuffered ? frame - 1 : frame, rgba);
      std::uint8_t pixel[8];
      for (int i = 0; i < 4; ++i) {
        if (half) {
          const std::uint16_t h = player::FloatToHalf(rgba[i]);
          // Half floats are stored low byte first.
          pixel[2 * i] = static_cast<std::uint8_t>(h & 0xFF);
          pixel[2 * i + 1] = static_cast<std::uint8_t>(h >> 8);
        } else {
          // Adding 0.5 rounds, so colour (frame + 1) / 255 becomes the byte frame + 1.
          pixel[i] = static_cast<std::uint8_t>(rgba[i] * 255.0f + 0.5f);
        }
      }
      // The expected image becomes the one clear colour in every pixel.
      for (std::size_t p = 0; p < image.pixels.size(); p += image.bytesPerPixel)
        std::memcpy(image.pixels.data() + p, pixel, image.bytesPerPixel);
      ExpectFrame(receiver.Block(), image, half ? 1 : 0, static_cast<std::uint8_t>(frame));
    }
  }
}

TEST_F(FramefeedTest, TexturesOfAnyMipCountSendTheirTopLevel) {
  DeviceReady();
  CaptureInstance* instance = Create(base_);
  LocalReceiver receiver;
  receiver.CreateAll(base_);
  player::TestImage image;
  ASSERT_TRUE(player::DrawTestImage(image, 128, 64, DXGI_FORMAT_R8G8B8A8_UNORM, player::Pattern::Gradient, 9));
  // A texture with four mip levels; only its top level must arrive.
  TexturePtr texture(player::CreateTestTexture(host_->Device(), image, 4));
  ASSERT_TRUE(texture);
  // Single, then double twice. The third send delivers the second's copy, which holds the same
  // image, so the check below covers double-buffered mode too.
  for (bool doubleBuffered : {false, true, true}) {
    ASSERT_EQ(Send(instance, texture, doubleBuffered, 9), framefeed::kDelivered);
  }
  ExpectFrame(receiver.Block(), image, 0, 9);

  // Same size and format, another mip count: a copy between textures of
  // different mip counts does not happen, so the staging copies follow it.
  const UINT mipCounts[] = {1, 4, 2, 2};
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(mipCounts[i]);
    ASSERT_TRUE(player::DrawTestImage(image, 128, 64, DXGI_FORMAT_R8G8B8A8_UNORM, player::Pattern::Gradient, 20 + i));
    texture.reset(player::CreateTestTexture(host_->Device(), image, mipCounts[i]));
    ASSERT_TRUE(texture);
    ASSERT_EQ(Send(instance, texture, false, static_cast<int>(i)), framefeed::kDelivered);
    ExpectFrame(receiver.Block(), image, 0, static_cast<std::uint8_t>(i));
  }
}

TEST_F(FramefeedTest, UnsupportedFormatGives103AndWritesNothing) {
  DeviceReady();
  CaptureInstance* instance = Create(base_);
  LocalReceiver receiver;
  receiver.CreateAll(base_);
  player::TestImage rgba, bgra;
  TexturePtr rgbaTexture, bgraTexture;
  Render(rgbaTexture, rgba, 64, 32, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  // The same size as the RGBA texture, so only the format differs.
  Render(bgraTexture, bgra, 64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, 2);
  for (bool doubleBuffered : {false, true}) {
    SCOPED_TRACE(doubleBuffered);
    ASSERT_EQ(Send(instance, rgbaTexture, false, 1), framefeed::kDelivered);
    EXPECT_TRUE(receiver.SentSignalled());
    // Refused in either mode without writing the block or signalling, so the block still holds the
    // RGBA frame from just before.
    EXPECT_EQ(Send(instance, bgraTexture, doubleBuffered, 2), framefeed::kUnsupportedFormat);
    EXPECT_FALSE(receiver.SentSignalled());
    ExpectFrame(receiver.Block(), rgba, 0, 1);
  }
  // Accepted formats work again afterwards.
  Render(rgbaTexture, rgba, 64, 32, DXGI_FORMAT_R8G8B8A8_UNORM, 3);
  ASSERT_EQ(Send(instance, rgbaTexture, false, 3), framefeed::kDelivered);
  ExpectFrame(receiver.Block(), rgba, 0, 3);

  // The refused format still replaced the staging copies: the double-buffered
  // frame after it comes from a fresh copy, not from the one kept before.
  player::TestImage kept[3];
  // Send 0 delivers a fresh copy and send 1 delivers kept[0]. Before send 2 the refused format
  // replaces the copies, so send 2 delivers a fresh one rather than kept[1], and the block matches
  // no kept image.
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    if (i == 2) {
      EXPECT_EQ(Send(instance, bgraTexture, true, 2), framefeed::kUnsupportedFormat);
    }
    Render(rgbaTexture, kept[i], 64, 32, DXGI_FORMAT_R8G8B8A8_UNORM, 4 + i);
    ASSERT_EQ(Send(instance, rgbaTexture, true, static_cast<int>(i)), framefeed::kDelivered);
  }
  for (const player::TestImage& earlier : kept) EXPECT_FALSE(RowsEqual(receiver.Block(), earlier));
}

// A player that replaces its device (shutdown, then a new one) hands over
// textures of the new device; the staging copies move to it as well.
TEST_F(FramefeedTest, StagingCopiesMoveToANewDevice) {
  LocalReceiver receiver;
  CaptureInstance* instance = Connected(receiver);
  player::TestImage first, second;
  TexturePtr firstTexture;
  Render(firstTexture, first, 64, 32, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  ASSERT_EQ(Send(instance, firstTexture, false, 1), framefeed::kDelivered);
  ExpectFrame(receiver.Block(), first, 0, 1);

  ID3D11Device* device = nullptr;
  // A second hardware device, made only for this test.
  ASSERT_TRUE(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                          D3D11_SDK_VERSION, &device, nullptr, nullptr)));
  // Shutdown of the old device, then Initialize of the new one, in the order a player replacing
  // its device reports them.
  notify_(host_->Device(), kD3D11, kUnityGfxDeviceEventShutdown);
  notify_(device, kD3D11, kUnityGfxDeviceEventInitialize);
  ASSERT_TRUE(player::DrawTestImage(second, 64, 32, DXGI_FORMAT_R8G8B8A8_UNORM, player::Pattern::Gradient, 2));
  TexturePtr secondTexture(player::CreateTestTexture(device, second));
  ASSERT_TRUE(secondTexture);
  for (int i = 2; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Send 2 is single-buffered. Send 3, the first double-buffered send, delivers a fresh copy and
    // is not checked. Send 4 delivers send 3's frame, which is the same image.
    EXPECT_EQ(Send(instance, secondTexture, i > 2, i), framefeed::kDelivered);
    if (i != 3) ExpectFrame(receiver.Block(), second, 0, static_cast<std::uint8_t>(i));
  }
  // The instance's copies go before the device they were made on.
  delete_(instance);
  // Cleared so TearDown does not delete the instance a second time. The texture also goes before
  // its device is released.
  instances_.clear();
  secondTexture.reset();
  device->Release();
}

TEST_F(FramefeedTest, DoubleBufferedDeliversThePreviousFrame) {
  DeviceReady();
  CaptureInstance* instance = Create(base_);
  LocalReceiver receiver;
  receiver.CreateAll(base_);
  TexturePtr texture;
  player::TestImage images[5];
  for (std::uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Render(texture, images[i], 320, 200, DXGI_FORMAT_R8G8B8A8_UNORM, 10 + i);
    // Pixels lag one call behind, while the header's user byte belongs to the current call.
    ASSERT_EQ(Send(instance, texture, true, static_cast<int>(i)), framefeed::kDelivered);
    if (i == 0) {
      // The first call reads a staging copy nothing was copied into yet.
      EXPECT_FALSE(RowsEqual(receiver.Block(), images[0]));
    } else {
      ExpectFrame(receiver.Block(), images[i - 1], 0, static_cast<std::uint8_t>(i));
    }
  }
}

TEST_F(FramefeedTest, TogglingDoubleBufferedRecreatesTheStagingCopies) {
  DeviceReady();
  CaptureInstance* instance = Create(base_);
  LocalReceiver receiver;
  receiver.CreateAll(base_);
  TexturePtr texture;
  std::vector<player::TestImage> sent;
  // Each call draws a new image, sends it with its position number as the user byte, and keeps it.
  auto sendFrame = [&](bool doubleBuffered) {
    sent.emplace_back();
    Render(texture, sent.back(), 96, 64, DXGI_FORMAT_R8G8B8A8_UNORM, static_cast<std::uint32_t>(sent.size()));
    EXPECT_EQ(Send(instance, texture, doubleBuffered, static_cast<int>(sent.size())), framefeed::kDelivered);
  };
  // A fresh copy holds none of the frames sent before; a kept one would
  // hold the frame last copied into it.
  auto expectNoEarlierFrame = [&]() {
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_FALSE(RowsEqual(receiver.Block(), sent[i])) << i;
  };
  // Send 1 is single. Send 2 is double and starts with fresh copies. Send 3 delivers send 2's
  // image, and send 4 is single and delivers itself. Send 5 is double and fresh again, and send 6
  // delivers send 5's image.
  sendFrame(false);
  ExpectFrame(receiver.Block(), sent[0], 0, 1);
  sendFrame(true);
  expectNoEarlierFrame();
  sendFrame(true);
  ExpectFrame(receiver.Block(), sent[1], 0, 3);
  sendFrame(false);
  ExpectFrame(receiver.Block(), sent[3], 0, 4);
  sendFrame(true);
  expectNoEarlierFrame();
  sendFrame(true);
  ExpectFrame(receiver.Block(), sent[4], 0, 6);
}

TEST_F(FramefeedTest, ResultIs0ExactlyWhenTheReceiverAskedAndTheAskIsConsumed) {
  DeviceReady();
  CaptureInstance* instance = Create(base_);
  LocalReceiver receiver;
  receiver.CreateAll(base_);
  player::TestImage image;
  TexturePtr texture;
  Render(texture, image, 32, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  // With no ask pending, the result is kDelivered.
  EXPECT_EQ(Send(instance, texture), framefeed::kDelivered);
  receiver.Want();
  // This send consumes the ask, so the next one returns kDelivered again.
  EXPECT_EQ(Send(instance, texture), framefeed::kDeliveredWanted);
  EXPECT_EQ(Send(instance, texture), framefeed::kDelivered);
  receiver.Want();
  receiver.Want();  // two asks before a frame are one request
  EXPECT_EQ(Send(instance, texture, true), framefeed::kDeliveredWanted);
  EXPECT_EQ(Send(instance, texture, true), framefeed::kDelivered);
}

TEST_F(FramefeedTest, DataSizeLimitIs66355200Bytes) {
  DeviceReady();
  CaptureInstance* instance = Create(base_);
  LocalReceiver receiver;
  receiver.CreateAll(base_);
  player::TestImage image;
  TexturePtr texture;
  // 3840 x 4320 RGBA is exactly the limit (row pitch 15360).
  Render(texture, image, 3840, 4320, DXGI_FORMAT_R8G8B8A8_UNORM, 5);
  ASSERT_EQ(Send(instance, texture, false, 5), framefeed::kDelivered);
  EXPECT_EQ(framefeed::ReadFrameHeader(receiver.Block()).dataSize, kMaxFrameDataSize);
  ExpectFrame(receiver.Block(), image, 0, 5);
  EXPECT_TRUE(receiver.SentSignalled());
  // One row more; its contents do not matter.
  texture.reset();
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = 3840;
  // 4321 rows make 66370560 bytes, 15360 over the limit.
  desc.Height = 4321;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  ID3D11Texture2D* tooLarge = nullptr;
  // Made directly on the device with no initial data, since none of its contents is read.
  ASSERT_TRUE(SUCCEEDED(host_->Device()->CreateTexture2D(&desc, nullptr, &tooLarge)));
  texture.reset(tooLarge);
  EXPECT_EQ(Send(instance, texture, false, 6), framefeed::kFrameTooLarge);
  EXPECT_FALSE(receiver.SentSignalled());
  // The header still carries user byte 5 from the last delivered frame, so the refused frame wrote
  // nothing.
  EXPECT_EQ(framefeed::ReadFrameHeader(receiver.Block()).userByte, 5);
}

TEST_F(FramefeedTest, BlockTooSmallForTheFrameGives7AndIsLeftAlone) {
  DeviceReady();
  CaptureInstance* instance = Create(base_);
  LocalReceiver receiver;
  // One page: room for the header and 4076 bytes of rows.
  receiver.CreateAll(base_, 4096);
  // Filling with 0xAB makes any write by the failed send visible.
  std::memset(receiver.Block(), 0xAB, receiver.Size());
  player::TestImage big, fits;
  TexturePtr bigTexture, fitsTexture;
  Render(bigTexture, big, 64, 64, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  Render(fitsTexture, fits, 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 2);
  // 64 by 64 RGBA needs 16384 bytes of rows, more than the 4076 available; 16 by 16 needs only
  // 1024.
  EXPECT_EQ(Send(instance, bigTexture), framefeed::kMappingFailed);
  EXPECT_FALSE(receiver.SentSignalled());
  for (std::size_t i = 0; i < receiver.Size(); ++i) ASSERT_EQ(receiver.Block()[i], 0xAB) << i;
  // The connection stays; a frame that fits is delivered.
  EXPECT_EQ(Send(instance, fitsTexture, false, 2), framefeed::kDelivered);
  ExpectFrame(receiver.Block(), fits, 0, 2);
}

TEST_F(FramefeedTest, InstancesAreIndependent) {
  DeviceReady();
  // The two instances differ in base, size, format and mode, so any state they shared would show
  // in one of the frames.
  CaptureInstance* first = Create(base_ + "A");
  CaptureInstance* second = Create(base_ + "B");
  LocalReceiver receiverA, receiverB;
  receiverA.CreateAll(base_ + "A");
  receiverB.CreateAll(base_ + "B");
  player::TestImage a, b;
  TexturePtr ta, tb;
  Render(ta, a, 48, 24, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  Render(tb, b, 24, 48, DXGI_FORMAT_R16G16B16A16_FLOAT, 2);
  EXPECT_EQ(Send(first, ta, false, 1), framefeed::kDelivered);
  EXPECT_EQ(Send(second, tb, true, 2), framefeed::kDelivered);
  // The second instance's first double-buffered send delivered an empty copy. This one delivers
  // image b from the same texture, with kind 1 for half floats and user byte 3.
  EXPECT_EQ(Send(second, tb, true, 3), framefeed::kDelivered);
  ExpectFrame(receiverA.Block(), a, 0, 1);
  ExpectFrame(receiverB.Block(), b, 1, 3);
}

// ---- the stand-in host's side of the interface -----------------------------

std::vector<int> deviceEvents;
// A plain function, because the callback takes no context, so events are collected in the global
// list.
void RecordDeviceEvent(int eventType) { deviceEvents.push_back(eventType); }

using StandInHostTest = FramefeedTest;

TEST_F(StandInHostTest, AnswersTheInterfacesInBothFormsAndReportsDeviceEvents) {
  IUnityInterfaces* interfaces = host_->Interfaces();
  auto* graphics = GetPlayerInterface<IUnityGraphics>(interfaces);
  auto* d3d11 = GetPlayerInterface<IUnityGraphicsD3D11>(interfaces);
  ASSERT_NE(graphics, nullptr);
  ASSERT_NE(d3d11, nullptr);
  // The split form takes the two halves of a GUID and must return the same pointers as the typed
  // lookup.
  EXPECT_EQ(interfaces->GetInterfaceSplit(IUnityGraphics::guid.high, IUnityGraphics::guid.low), graphics);
  EXPECT_EQ(interfaces->GetInterfaceSplit(IUnityGraphicsD3D11::guid.high, IUnityGraphicsD3D11::guid.low),
            d3d11);
  EXPECT_EQ(interfaces->GetInterface({1, 2}), nullptr);
  EXPECT_EQ(graphics->GetRenderer(), kD3D11);
  EXPECT_EQ(d3d11->GetDevice(), host_->Device());
  // Entries after GetDevice exist and are null.
  void* const* table = reinterpret_cast<void* const*>(d3d11);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(table[i], nullptr) << i;

  int registered = 0;
  interfaces->RegisterInterfaceSplit(3, 4, &registered);
  EXPECT_EQ(interfaces->GetInterface({3, 4}), &registered);
  // Set to null before the local it points to goes out of scope.
  interfaces->RegisterInterface({3, 4}, nullptr);

  const int first = graphics->ReserveEventIDRange(3);
  // Ranges are handed out back to back: reserving 3 IDs and then 2 starts the second range 3 after
  // the first.
  EXPECT_EQ(graphics->ReserveEventIDRange(2), first + 3);

  deviceEvents.clear();
  graphics->RegisterDeviceEventCallback(&RecordDeviceEvent);  // the device exists: told at once
  host_->NotifyDevice(kUnityGfxDeviceEventBeforeReset);
  host_->NotifyDevice(kUnityGfxDeviceEventAfterReset);
  graphics->UnregisterDeviceEventCallback(&RecordDeviceEvent);
  // After unregistering, Shutdown is not recorded, so the list holds exactly Initialize,
  // BeforeReset and AfterReset.
  host_->NotifyDevice(kUnityGfxDeviceEventShutdown);
  EXPECT_EQ(deviceEvents, (std::vector<int>{kUnityGfxDeviceEventInitialize, kUnityGfxDeviceEventBeforeReset,
                                            kUnityGfxDeviceEventAfterReset}));
}

// ---- two processes -------------------------------------------------------

std::string TempFolder(const std::string& name) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  // The process ID keeps concurrent runs apart. CreateDirectoryA's failure when the folder already
  // exists is ignored.
  const std::string folder = std::string(temp) + name + "_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A missing file gives an empty vector, which then fails the size check.
  if (f == nullptr) return bytes;
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

void RemoveFolder(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      // Only files are deleted; a subfolder would make RemoveDirectoryA fail and leave the folder
      // in place.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        DeleteFileA((folder + "\\" + found.cFileName).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

TEST_F(FramefeedTest, ReceiverProcessGetsFramesIntactAndResultFollowsItsRequests) {
  // There is no test name in this base because only this one test uses it in a run.
  const std::string base = "fftest_proc" + std::to_string(GetCurrentProcessId());
  const std::string dumps = TempFolder("framefeed_dumps");
  ReceiverProcess receiver;
  ASSERT_TRUE(receiver.Start(player::ProgramFolder() + "framefeed-receiver.exe",
                             "--name " + base + " --index 150 --commands --verbose --dump \"" + dumps + "\""));
  ASSERT_NE(receiver.WaitLine("ready"), "") << receiver.Transcript();

  DeviceReady();
  CaptureInstance* instance = Create(base, 150);
  TexturePtr texture;
  std::vector<player::TestImage> rendered;
  // Each step: draw a new frame, send it, and wait until the receiver has
  // taken it, so the next result depends only on the requests made.
  struct Step {
    bool ask;
    bool doubleBuffered;
    int result;
  };
  // Result 0 comes only right after an ask and 1 otherwise, in either mode. Each ask is confirmed
  // by the receiver's wanted line before the send.
  const Step steps[] = {{false, false, 1}, {true, false, 0}, {false, false, 1}, {true, true, 0},
                        {false, true, 1},  {true, true, 0},  {false, false, 1}};
  int number = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(number);
    if (s.ask) {
      ASSERT_TRUE(receiver.Send("want"));
      ASSERT_NE(receiver.WaitLine("wanted"), "") << receiver.Transcript();
    }
    rendered.emplace_back();
    Render(texture, rendered.back(), 1920, 1080, DXGI_FORMAT_R8G8B8A8_UNORM, 100 + number);
    EXPECT_EQ(Send(instance, texture, s.doubleBuffered, number), s.result);
    ++number;
    // The receiver numbers frames from 1, so after send n, counted from 0, the line to wait for is
    // frame n + 1.
    ASSERT_NE(receiver.WaitLine("frame " + std::to_string(number) + " "), "") << receiver.Transcript();
  }
  ASSERT_TRUE(receiver.Send("quit"));
  EXPECT_EQ(receiver.Wait(), 0);
  // Seven steps give seven frames, and none may be dropped.
  EXPECT_NE(receiver.WaitLine("received 7 frames"), "") << receiver.Transcript();
  EXPECT_NE(receiver.Transcript().find("drops 0,"), std::string::npos) << receiver.Transcript();

  // What arrived: the frame itself in single-buffered mode, the one before it
  // in double-buffered mode (the first double-buffered call reads a fresh copy).
  for (int i = 0; i < number; ++i) {
    SCOPED_TRACE(i);
    char file[32];
    // Dumps are named from frame_000001.bin upward, one per frame received.
    std::snprintf(file, sizeof file, "\\frame_%06d.bin", i + 1);
    const std::vector<std::uint8_t> block = ReadWholeFile(dumps + file);
    // Each dump is the whole block: the header plus 1920 * 1080 * 4 bytes.
    ASSERT_EQ(block.size(), kFrameHeaderSize + 8294400u);
    if (!steps[i].doubleBuffered) {
      ExpectFrame(block.data(), rendered[i], 0, static_cast<std::uint8_t>(i));
    } else if (i > 0 && steps[i - 1].doubleBuffered) {
      ExpectFrame(block.data(), rendered[i - 1], 0, static_cast<std::uint8_t>(i));
    } else {
      for (const player::TestImage& earlier : rendered) EXPECT_FALSE(RowsEqual(block.data(), earlier));
    }
  }
  // Reached only when no assertion ended the test early; otherwise the dumps stay behind.
  RemoveFolder(dumps);
}

}  // namespace
