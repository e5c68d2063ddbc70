/*
 * Draws the test patterns on the CPU into tightly packed pixel rows and moves them into Direct3D
 * textures. PatternColour gives each pixel's RGBA in [0, 1]. StorePixel encodes it as 8-bit UNORM,
 * swapping red and blue for BGRA, or as four little-endian halfs. DrawTestImage runs both over
 * every pixel. CreateTestTexture and UploadTestImage copy the whole image to mip level 0, while
 * StampFrameCounter rewrites only the gradient counter cells, so it suits a gradient image drawn
 * at the texture's size and format.
 */
#include "test_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace player {
namespace {

// Each counter bit is an 8 by 8 cell, so the 32 cells span the first 256 columns of the first 8
// rows.
constexpr std::uint32_t kCellSize = 8;
constexpr std::uint32_t kCounterBits = 32;

bool IsHalfFormat(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_R16G16B16A16_TYPELESS || format == DXGI_FORMAT_R16G16B16A16_FLOAT;
}

bool IsBgraFormat(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_TYPELESS ||
         format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
}

// Stores channel values in [0, 1] as one pixel of `format` (one we draw).
void StorePixel(const float c[4], DXGI_FORMAT format, std::uint8_t* out) {
  if (IsHalfFormat(format)) {
    for (int i = 0; i < 4; ++i) {
      const std::uint16_t h = FloatToHalf(c[i]);
      // Low byte first, the little-endian order of the texture's memory.
      out[2 * i] = static_cast<std::uint8_t>(h & 0xFF);
      out[2 * i + 1] = static_cast<std::uint8_t>(h >> 8);
    }
    return;
  }
  std::uint8_t v[4];
  for (int i = 0; i < 4; ++i)
    v[i] = static_cast<std::uint8_t>(std::lround(std::clamp(c[i], 0.0f, 1.0f) * 255.0f));
  // BGRA formats hold blue in the first byte, so red and blue trade places.
  if (IsBgraFormat(format)) std::swap(v[0], v[2]);
  std::memcpy(out, v, 4);
}

}  // namespace

std::uint32_t BytesPerPixel(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
      return 4;
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return 8;
    default:
      // A 0 makes DrawTestImage refuse the format.
      return 0;
  }
}

void QuadrantColour(Quadrant quadrant, float rgba[4]) {
  static constexpr float kColours[4][4] = {
      {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
  // The enum value indexes the table, so Quadrant's order must match the colour rows.
  std::memcpy(rgba, kColours[static_cast<int>(quadrant)], sizeof kColours[0]);
}

void PatternColour(Pattern pattern, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                   std::uint32_t y, std::uint32_t frame, float rgba[4]) {
  if (pattern == Pattern::Quadrants) {
    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    // The index is 2 for the bottom half plus 1 for the right half; with width 5, columns 2 to 4
    // count as right.
    QuadrantColour(static_cast<Quadrant>((bottom ? 2 : 0) + (right ? 1 : 0)), rgba);
    return;
  }
  if (pattern == Pattern::Solid) {
    // The frame's low two bytes become red and green: frame 0x0102 gives red 2/255 and green
    // 1/255.
    rgba[0] = static_cast<float>(frame & 0xFF) / 255.0f;
    rgba[1] = static_cast<float>((frame >> 8) & 0xFF) / 255.0f;
    rgba[2] = 0.5f;
    rgba[3] = 1.0f;
    return;
  }
  // The counter cells: white for a set bit, black for a clear one.
  if (y < kCellSize && x < kCounterBits * kCellSize) {
    // Cell x / 8 shows bit 31 - x / 8, so the leftmost cell is the most significant bit. Frame 5
    // lights columns 232 to 239 and 248 to 255.
    const bool set = ((frame >> (kCounterBits - 1 - x / kCellSize)) & 1u) != 0;
    rgba[0] = rgba[1] = rgba[2] = set ? 1.0f : 0.0f;
    rgba[3] = 1.0f;
    return;
  }
  // A single column or row would divide by zero, so it gets 0.
  const float fx = width > 1 ? static_cast<float>(x) / static_cast<float>(width - 1) : 0.0f;
  const float fy = height > 1 ? static_cast<float>(y) / static_cast<float>(height - 1) : 0.0f;
  rgba[0] = fx;
  rgba[1] = fy;
  // A diagonal band moving with the frame, so consecutive frames differ in
  // every row.
  rgba[2] = static_cast<float>((x + y + frame * 7u) % 256u) / 255.0f;
  // Alpha stays between 128/255 and 255/255 and also changes with the frame.
  rgba[3] = static_cast<float>(128u + (x ^ y ^ frame) % 128u) / 255.0f;
}

bool DrawTestImage(TestImage& image, std::uint32_t width, std::uint32_t height, DXGI_FORMAT format,
                   Pattern pattern, std::uint32_t frame) {
  const std::uint32_t bpp = BytesPerPixel(format);
  // A refused call leaves image untouched.
  if (bpp == 0 || width == 0 || height == 0) return false;
  image.width = width;
  image.height = height;
  image.format = format;
  image.bytesPerPixel = bpp;
  // Every byte is rewritten below, so a reused image needs no clearing.
  image.pixels.resize(static_cast<std::size_t>(width) * height * bpp);
  std::uint8_t* out = image.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      float c[4];
      PatternColour(pattern, width, height, x, y, frame, c);
      StorePixel(c, format, out);
      out += bpp;
    }
  }
  return true;
}

std::uint16_t FloatToHalf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  // Rebiases from float's 127 to half's 15: 1.0f has field 127, which gives 15 and half 0x3C00.
  const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFF) - 127 + 15;
  std::uint32_t mantissa = bits & 0x7FFFFFu;
  if (((bits >> 23) & 0xFF) == 0xFF)  // infinity or NaN
    return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa != 0 ? 0x200u : 0u));
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
  if (exponent <= 0) {
    // Too small even to round up to the smallest subnormal, so only the sign remains.
    if (exponent < -10) return static_cast<std::uint16_t>(sign);
    mantissa |= 0x800000u;
    // Restoring the implicit 1 and shifting by 14 - exponent gives a subnormal: 2^-15 has exponent
    // 0, shift 14, half 0x200.
    const std::uint32_t shift = static_cast<std::uint32_t>(14 - exponent);
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    // Rounds to nearest with ties to even on the bits shifted out.
    if (rest > halfway || (rest == halfway && (half & 1u) != 0)) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  // Keeps the top 10 of the 23 mantissa bits; rest holds the 13 dropped bits, where 0x1000 is
  // exactly half.
  std::uint32_t half = (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1FFFu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u) != 0)) ++half;  // may carry into exponent
  return static_cast<std::uint16_t>(sign | half);
}

float HalfToFloat(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  const std::uint32_t mantissa = half & 0x3FFu;
  float magnitude;
  if (exponent == 0) {
    magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    magnitude = mantissa != 0 ? std::nanf("") : HUGE_VALF;
  } else {
    // A normal half is (1024 + mantissa) times 2^(exponent - 25): 0x3C00 gives 1024 * 2^-10 = 1.
    magnitude = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
  }
  std::uint32_t bits;
  std::memcpy(&bits, &magnitude, 4);
  bits |= sign;
  float result;
  std::memcpy(&result, &bits, 4);
  return result;
}

ID3D11Texture2D* CreateTestTexture(ID3D11Device* device, const TestImage& image, UINT mipLevels) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = image.width;
  desc.Height = image.height;
  desc.MipLevels = mipLevels;
  desc.ArraySize = 1;
  desc.Format = image.format;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  // Render-target binding lets ClearTexture draw into the texture.
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  ID3D11Texture2D* texture = nullptr;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture))) {
    // Some drivers refuse render-target binding for a format; a plain
    // shader-readable texture is still a texture a plug-in can be handed.
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture))) return nullptr;
  }
  ID3D11DeviceContext* context = nullptr;
  // The immediate context comes back with a reference added, which is released after the upload.
  device->GetImmediateContext(&context);
  // Only mip level 0 receives the image.
  UploadTestImage(context, texture, image);
  context->Release();
  return texture;
}

void UploadTestImage(ID3D11DeviceContext* context, ID3D11Texture2D* texture,
                     const TestImage& image) {
  // The row pitch is the packed row width; the depth pitch does not apply to a 2D texture.
  context->UpdateSubresource(texture, 0, nullptr, image.pixels.data(),
                             image.width * image.bytesPerPixel, 0);
}

void StampFrameCounter(ID3D11DeviceContext* context, ID3D11Texture2D* texture, TestImage& image,
                       std::uint32_t frame) {
  // Clipped to the image, so a texture narrower than 256 or shorter than 8 gets a partial counter.
  const std::uint32_t rows = std::min(kCellSize, image.height);
  const std::uint32_t columns = std::min(kCounterBits * kCellSize, image.width);
  const std::uint32_t bpp = image.bytesPerPixel;
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < columns; ++x) {
      // Inside the counter cells the gradient pattern is the counter alone.
      float c[4];
      PatternColour(Pattern::Gradient, image.width, image.height, x, y, frame, c);
      StorePixel(c, image.format,
                 image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * bpp);
    }
  }
  // The box starts at (0, 0), so the image's first byte is also the box's first byte, and the full
  // row pitch skips the columns outside it.
  const D3D11_BOX box{0, 0, 0, columns, rows, 1};
  context->UpdateSubresource(texture, 0, &box, image.pixels.data(), image.width * bpp, 0);
}

bool ParsePattern(const std::string& name, Pattern* pattern) {
  // Unknown names return false and leave *pattern unchanged.
  if (name == "gradient") {
    *pattern = Pattern::Gradient;
  } else if (name == "solid") {
    *pattern = Pattern::Solid;
  } else if (name == "quadrants") {
    *pattern = Pattern::Quadrants;
  } else {
    return false;
  }
  return true;
}

}  // namespace player

namespace player {

bool ClearTexture(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture,
                  const float rgba[4]) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  D3D11_RENDER_TARGET_VIEW_DESC view{};
  // Typeless formats cannot back a render-target view, so each gets its typed counterpart; other
  // formats are used as they are.
  view.Format = desc.Format == DXGI_FORMAT_R8G8B8A8_TYPELESS       ? DXGI_FORMAT_R8G8B8A8_UNORM
                : desc.Format == DXGI_FORMAT_R16G16B16A16_TYPELESS ? DXGI_FORMAT_R16G16B16A16_FLOAT
                : desc.Format == DXGI_FORMAT_B8G8R8A8_TYPELESS     ? DXGI_FORMAT_B8G8R8A8_UNORM
                                                                   : desc.Format;
  view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  ID3D11RenderTargetView* target = nullptr;
  // This fails for a texture created without render-target binding, such as the second attempt in
  // CreateTestTexture.
  if (FAILED(device->CreateRenderTargetView(texture, &view, &target))) return false;
  // The zeroed view description selects mip slice 0, so only the top level is cleared.
  context->ClearRenderTargetView(target, rgba);
  target->Release();
  return true;
}

}  // namespace player
