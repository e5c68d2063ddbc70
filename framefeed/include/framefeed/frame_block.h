// The shared block a Framefeed sender writes for its receiver, little-endian:
//   0  u32  0
//   4  u32  width in pixels
//   8  u32  height in pixels
//  12  u8   4
//  13  u8   pixel kind: 0 for 8-bit RGBA, float variant + 1 for 16-bit float RGBA
//  14  u8   1
//  15  u8   the sender's user byte
//  16  u32  data size = row pitch * height
//  20  ...  height rows of (data size / height) bytes, as read back from the GPU
// The receiver creates the block and must make it hold kFrameHeaderSize plus
// the frames it accepts (at most kMaxFrameDataSize).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace framefeed {

constexpr std::uint32_t kFrameHeaderSize = 20;
constexpr std::uint32_t kMaxFrameDataSize = 66355200;  // 0x3F48000
constexpr std::uint32_t kMaxIndex = 99;

constexpr std::uint8_t kPixelKindRgba8 = 0;

struct FrameHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t pixelKind = 0;
  std::uint8_t userByte = 0;
  std::uint32_t dataSize = 0;
};

inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void WriteFrameHeader(std::uint8_t* block, const FrameHeader& h) {
  StoreU32(block + 0, 0);
  StoreU32(block + 4, h.width);
  StoreU32(block + 8, h.height);
  block[12] = 4;
  block[13] = h.pixelKind;
  block[14] = 1;
  block[15] = h.userByte;
  StoreU32(block + 16, h.dataSize);
}

inline FrameHeader ReadFrameHeader(const std::uint8_t* block) {
  FrameHeader h;
  h.width = LoadU32(block + 4);
  h.height = LoadU32(block + 8);
  h.pixelKind = block[13];
  h.userByte = block[15];
  h.dataSize = LoadU32(block + 16);
  return h;
}

// Object names for base name `base` and index `index` (clamped to 99 above;
// negative indices stay as they are). `kind` is "Mutex", "Want", "Sent" or
// "Data". Returns the formatted length, as snprintf does.
inline int FormatObjectName(char* out, std::size_t size, const char* base, const char* kind,
                            int index) {
  const int n = index > static_cast<int>(kMaxIndex) ? static_cast<int>(kMaxIndex) : index;
  return std::snprintf(out, size, "%s_%s%d", base, kind, n);
}

// The same name as a string, whatever its length.
inline std::string ObjectName(const std::string& base, const char* kind, int index) {
  const int length = FormatObjectName(nullptr, 0, base.c_str(), kind, index);
  if (length < 0) return std::string();
  std::string name(static_cast<std::size_t>(length) + 1, '\0');
  FormatObjectName(&name[0], name.size(), base.c_str(), kind, index);
  name.resize(static_cast<std::size_t>(length));
  return name;
}

}  // namespace framefeed
