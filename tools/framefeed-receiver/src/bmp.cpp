/*
 * Turns one frame's pixel rows, either 8-bit RGBA or 16-bit half-float RGBA, into a 24-bit BMP
 * file. The half-float path decodes each channel with HalfToFloat and scales it to a byte with
 * ToByte. WriteFrameBmp fills the 54-byte header through the little-endian Put16 and Put32
 * helpers. It then writes the rows from last to first, as BGR, each padded to four bytes.
 */
#include "bmp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

float HalfToFloat(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  float v;
  if (exponent == 0) {
    // Subnormal halves are mantissa times 2^-24.
    v = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    v = mantissa != 0 ? 0.0f : 1.0f;  // NaN shows black, infinity white
  } else {
    // A normal half adds the hidden bit: 0x3C00 has exponent 15 and mantissa 0, so 1024 × 2^-10 =
    // 1.0.
    v = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  }
  return (h & 0x8000) != 0 ? -v : v;
}

std::uint8_t ToByte(float v) {
  // Out-of-range values saturate; 0.5 gives 127.5, which rounds to 128.
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

}  // namespace

bool WriteFrameBmp(const std::string& path, const std::uint8_t* rows, std::uint32_t width,
                   std::uint32_t height, std::uint32_t rowPitch, std::uint8_t pixelKind) {
  const std::uint32_t bpp = pixelKind == 0 ? 4 : 8;
  // The pitch must hold width pixels: width 100 of kind 0 needs at least 400 bytes.
  if (width == 0 || height == 0 || rowPitch / bpp < width) return false;
  // Rounds up to a multiple of 4: width 5 gives 15, then 16.
  const std::uint32_t outRow = (width * 3 + 3) & ~3u;
  const std::uint32_t imageSize = outRow * height;
  std::uint8_t header[54] = {'B', 'M'};
  Put32(header + 2, 54 + imageSize);
  Put32(header + 10, 54);
  Put32(header + 14, 40);
  Put32(header + 18, width);
  // A positive height marks the rows as bottom-up.
  Put32(header + 22, height);
  Put16(header + 26, 1);
  Put16(header + 28, 24);
  Put32(header + 34, imageSize);
  std::vector<std::uint8_t> line(outRow, 0);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
  // BMP rows run bottom-up.
  for (std::uint32_t y = height; ok && y-- > 0;) {
    const std::uint8_t* src = rows + static_cast<std::size_t>(y) * rowPitch;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t rgb[3];
      if (pixelKind == 0) {
        std::memcpy(rgb, src + x * 4, 3);
      } else {
        for (int c = 0; c < 3; ++c) {
          const std::uint8_t* h = src + x * 8 + c * 2;
          rgb[c] = ToByte(HalfToFloat(static_cast<std::uint16_t>(h[0] | h[1] << 8)));
        }
      }
      // BMP stores blue first.
      line[x * 3 + 0] = rgb[2];
      line[x * 3 + 1] = rgb[1];
      line[x * 3 + 2] = rgb[0];
    }
    ok = std::fwrite(line.data(), 1, outRow, file) == outRow;
  }
  return std::fclose(file) == 0 && ok;
}
