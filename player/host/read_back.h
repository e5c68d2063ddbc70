// What the Windows benchmarks measure against: the bare GPU read-back a
// plug-in's copy off the player's device is built on, and the time since a
// start. Header only; the benchmarks reach it through player_host.
#pragma once

#include <windows.h>
#include <d3d11.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace player {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Copy to a staging texture, map, copy the rows out: the work any read-back
// of `texture` has to do, so a plug-in's own cost is what it takes beyond.
class BareReadBack {
 public:
  BareReadBack(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture)
      : context_(context), texture_(texture) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    height_ = desc.Height;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &staging_))) staging_ = nullptr;
    // Room for a row pitch padded up to twice the packed row.
    out_.resize(static_cast<std::size_t>(desc.Width) * desc.Height * 4 * 2);
  }
  ~BareReadBack() {
    if (staging_ != nullptr) staging_->Release();
  }
  BareReadBack(const BareReadBack&) = delete;
  BareReadBack& operator=(const BareReadBack&) = delete;

  // Bytes read back, or -1.
  long long Read() {
    if (staging_ == nullptr) return -1;
    context_->CopyResource(staging_, texture_);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context_->Map(staging_, 0, D3D11_MAP_READ, 0, &mapped))) return -1;
    const std::size_t size = static_cast<std::size_t>(mapped.RowPitch) * height_;
    std::memcpy(out_.data(), mapped.pData, size < out_.size() ? size : out_.size());
    context_->Unmap(staging_, 0);
    return static_cast<long long>(size);
  }

 private:
  ID3D11DeviceContext* context_;
  ID3D11Texture2D* texture_;
  ID3D11Texture2D* staging_ = nullptr;
  UINT height_ = 0;
  std::vector<std::uint8_t> out_;
};

}  // namespace player
