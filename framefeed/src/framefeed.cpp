// Framefeed.dll: the exports. Each call reads a texture back through a
// CPU-readable staging copy and writes it, with its header, into the
// receiver's shared block under the receiver's mutex.
#include <windows.h>
#include <d3d11.h>

#include <cstring>
#include <memory>

#include "channel.h"
#include "framefeed/frame_block.h"
#include "framefeed/framefeed.h"

#define FRAMEFEED_EXPORT extern "C" __declspec(dllexport)

struct CaptureInstance {
  framefeed::FrameChannel* channel = nullptr;
  UINT width = 0;
  UINT height = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  bool doubleBuffered = false;
  bool flip = false;
  ID3D11Texture2D* stagingA = nullptr;
  ID3D11Texture2D* stagingB = nullptr;
};

namespace framefeed {
namespace {

constexpr int kRendererD3D11 = 2;

// The player's renderer and device as its notifications last reported them.
int rendererType = -1;
ID3D11Device* hostDevice = nullptr;

template <typename T>
void ReleaseAndClear(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

int PixelKind(DXGI_FORMAT format, std::uint8_t floatVariant) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R8G8B8A8_UINT:
      return kPixelKindRgba8;
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return static_cast<std::uint8_t>(floatVariant + 1);
    default:
      return -1;
  }
}

// A copy only works between textures of one device with the same mip count;
// a staging copy made on a device the player has since replaced, or for a
// texture with another mip count, would send an old frame or upset the driver.
bool StagingTakes(ID3D11Texture2D* staging, ID3D11Device* device, UINT mipLevels) {
  ID3D11Device* owner = nullptr;
  staging->GetDevice(&owner);
  if (owner != nullptr) owner->Release();
  D3D11_TEXTURE2D_DESC desc{};
  staging->GetDesc(&desc);
  return owner == device && desc.MipLevels == mipLevels;
}

// Makes the staging copies match the texture and the buffering mode. False
// when the device refuses one; the cache is then cleared so the next call
// tries again.
bool FollowTexture(CaptureInstance& in, ID3D11Device* device, const D3D11_TEXTURE2D_DESC& source,
                   bool doubleBuffered) {
  if (in.stagingA != nullptr && source.Width == in.width && source.Height == in.height &&
      source.Format == in.format && doubleBuffered == in.doubleBuffered &&
      StagingTakes(in.stagingA, device, source.MipLevels))
    return true;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = source.Width;
  desc.Height = source.Height;
  desc.MipLevels = source.MipLevels;
  desc.ArraySize = 1;
  desc.Format = source.Format;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ReleaseAndClear(in.stagingA);
  ReleaseAndClear(in.stagingB);
  bool made = SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &in.stagingA));
  if (made && doubleBuffered) made = SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &in.stagingB));
  if (!made) {
    ReleaseAndClear(in.stagingA);
    ReleaseAndClear(in.stagingB);
    in.width = in.height = 0;
    in.format = DXGI_FORMAT_UNKNOWN;
    return false;
  }
  in.width = source.Width;
  in.height = source.Height;
  in.format = source.Format;
  in.doubleBuffered = doubleBuffered;
  return true;
}

int SendTexture(CaptureInstance* instance, ID3D11Texture2D* texture, bool doubleBuffered,
                int userByte, std::uint8_t floatVariant) {
  if (instance == nullptr || texture == nullptr) return kNullArgument;
  if (rendererType != kRendererD3D11 || hostDevice == nullptr) return kNoDevice;
  FrameChannel& channel = *instance->channel;
  if (const int connect = ConnectChannel(channel); connect != 0) return connect;

  ID3D11DeviceContext* context = nullptr;
  hostDevice->GetImmediateContext(&context);
  if (context == nullptr) return kNoDevice;
  // Held for this call only; the player owns the context.
  struct ContextRef {
    ID3D11DeviceContext* p;
    ~ContextRef() { p->Release(); }
  } contextRef{context};

  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  if (desc.Width == 0 || desc.Height == 0) return kReadBackFailed;
  if (!FollowTexture(*instance, hostDevice, desc, doubleBuffered)) return kReadBackFailed;

  ID3D11Texture2D* copyTarget = instance->stagingA;
  ID3D11Texture2D* readSource = instance->stagingA;
  if (doubleBuffered) {
    instance->flip = !instance->flip;
    copyTarget = instance->flip ? instance->stagingB : instance->stagingA;
    readSource = instance->flip ? instance->stagingA : instance->stagingB;
  }

  const int kind = PixelKind(desc.Format, floatVariant);
  if (kind < 0) return kUnsupportedFormat;

  // Double-buffered, the copy read now was queued by the previous call, and
  // it is mapped before the new copy is queued: a driver that runs the
  // context's commands in order (Wine's) would otherwise make the map wait
  // for the new copy too. This way the new copy runs while this frame is
  // written out.
  if (!doubleBuffered) context->CopyResource(copyTarget, texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  const bool readable = SUCCEEDED(context->Map(readSource, 0, D3D11_MAP_READ, 0, &mapped));
  if (doubleBuffered) context->CopyResource(copyTarget, texture);
  if (!readable) return kReadBackFailed;

  const unsigned long long dataSize =
      static_cast<unsigned long long>(mapped.RowPitch) * desc.Height;
  if (dataSize > kMaxFrameDataSize) {
    context->Unmap(readSource, 0);
    return kFrameTooLarge;
  }
  // The block's size is the receiver's; a frame that does not fit is not written.
  if (dataSize > channel.viewSize - kFrameHeaderSize) {
    context->Unmap(readSource, 0);
    return kMappingFailed;
  }

  WaitForSingleObject(channel.mutex, INFINITE);
  auto* block = static_cast<std::uint8_t*>(channel.view);
  FrameHeader header;
  header.width = desc.Width;
  header.height = desc.Height;
  header.pixelKind = static_cast<std::uint8_t>(kind);
  header.userByte = static_cast<std::uint8_t>(userByte & 0xFF);
  header.dataSize = static_cast<std::uint32_t>(dataSize);
  WriteFrameHeader(block, header);
  std::memcpy(block + kFrameHeaderSize, mapped.pData, static_cast<std::size_t>(dataSize));
  ReleaseMutex(channel.mutex);

  SetEvent(channel.sentEvent);
  const bool wanted = WaitForSingleObject(channel.wantEvent, 0) == WAIT_OBJECT_0;
  context->Unmap(readSource, 0);
  return wanted ? kDeliveredWanted : kDelivered;
}

}  // namespace
}  // namespace framefeed

FRAMEFEED_EXPORT void UnitySetGraphicsDevice(void* device, int deviceType, int eventType) {
  using namespace framefeed;
  if (eventType == 0 || eventType == 3) {
    rendererType = deviceType;
    if (deviceType == kRendererD3D11) hostDevice = static_cast<ID3D11Device*>(device);
  } else {
    rendererType = -1;
  }
}

FRAMEFEED_EXPORT CaptureInstance* CaptureCreateInstance(const char* baseName, int index) {
  if (baseName == nullptr) return nullptr;
  try {
    auto channel = std::make_unique<framefeed::FrameChannel>();
    if (!framefeed::InitChannel(*channel, baseName, index)) return nullptr;
    auto* instance = new CaptureInstance;
    instance->channel = channel.release();
    return instance;
  } catch (...) {
    return nullptr;
  }
}

FRAMEFEED_EXPORT void CaptureDeleteInstance(CaptureInstance* instance) {
  if (instance == nullptr) return;
  if (instance->channel != nullptr) {
    framefeed::CloseChannel(*instance->channel);
    delete instance->channel;
  }
  framefeed::ReleaseAndClear(instance->stagingA);
  framefeed::ReleaseAndClear(instance->stagingB);
  delete instance;
}

FRAMEFEED_EXPORT int CaptureSendTexture(CaptureInstance* instance, ID3D11Texture2D* texture,
                                        bool doubleBuffered, int userByte,
                                        std::uint8_t floatVariant) {
  try {
    return framefeed::SendTexture(instance, texture, doubleBuffered, userByte, floatVariant);
  } catch (...) {
    return framefeed::kReadBackFailed;
  }
}
