// Helpers shared by the qxc tests: vector files and hand-built streams.
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace qxc::test {

using Bytes = std::vector<uint8_t>;

inline std::string VectorPath(const std::string& file) { return std::string(QXC_VECTOR_DIR) + "/" + file; }

// Reads a whole file; `ok` is false when it cannot be opened.
inline Bytes ReadFileBytes(const std::string& path, bool* ok = nullptr) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (ok != nullptr) *ok = static_cast<bool>(in);
  if (!in) return Bytes();
  Bytes bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (ok != nullptr) *ok = static_cast<bool>(in);
  return bytes;
}

inline void Append(Bytes& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }

inline void Append32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void AppendMagic(Bytes& b, const char* magic) { b.insert(b.end(), magic, magic + 4); }

inline Bytes RawBlock(const Bytes& data, const char* magic = "qxc-") {
  Bytes b;
  AppendMagic(b, magic);
  Append32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// An LZVN block from a payload (eos included by the caller).
inline Bytes LzvnBlock(uint32_t rawBytes, const Bytes& payload) {
  Bytes b;
  AppendMagic(b, "qxcn");
  Append32(b, rawBytes);
  Append32(b, static_cast<uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline const Bytes kEos = {0x06, 0, 0, 0, 0, 0, 0, 0};

// LZVN match instructions ("sm", "lm") for m bytes at the previous distance.
inline void AppendRepeat(Bytes& payload, size_t m) {
  while (m > 0) {
    const size_t run = m < 271 ? m : 271;
    if (run >= 16) {
      Append(payload, {0xF0, static_cast<uint8_t>(run - 16)});
    } else {
      payload.push_back(static_cast<uint8_t>(0xF0 | run));
    }
    m -= run;
  }
}

// Exactly `streamSize` bytes of stream that decode to `outSize` copies of
// 'x' (outSize >= 4): one literal, then distance-1 matches, nop padding.
inline Bytes RunOfX(size_t streamSize, size_t outSize) {
  Bytes payload = {0xE1, 'x', 0x00, 0x01};  // 'x', then "sd" M=3 D=1
  AppendRepeat(payload, outSize - 4);
  const size_t fixed = 12 + payload.size() + kEos.size() + 4;
  if (fixed < streamSize) payload.insert(payload.end(), streamSize - fixed, 0x0E);  // nop
  payload.insert(payload.end(), kEos.begin(), kEos.end());
  Bytes stream = LzvnBlock(static_cast<uint32_t>(outSize), payload);
  AppendMagic(stream, "qxc$");
  return stream;
}

// Fields of a v1 LZFSE block; payloads and tables are given as they are.
struct V1Fields {
  uint32_t rawBytes = 0;
  uint32_t literalCount = 0;
  uint32_t matchCount = 0;
  Bytes literalPayload;
  int32_t literalBits = 0;
  Bytes lmdPayload;
  int32_t lmdBits = 0;
  uint16_t literalState[4] = {0, 0, 0, 0};
  uint16_t lState = 0, mState = 0, dState = 0;
  std::vector<uint16_t> lFreq = std::vector<uint16_t>(20);
  std::vector<uint16_t> mFreq = std::vector<uint16_t>(20);
  std::vector<uint16_t> dFreq = std::vector<uint16_t>(64);
  std::vector<uint16_t> literalFreq = std::vector<uint16_t>(256);
};

inline Bytes V1Block(const V1Fields& f) {
  Bytes b;
  auto put16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  AppendMagic(b, "qxc1");
  Append32(b, f.rawBytes);
  Append32(b, static_cast<uint32_t>(f.literalPayload.size() + f.lmdPayload.size()));
  Append32(b, f.literalCount);
  Append32(b, f.matchCount);
  Append32(b, static_cast<uint32_t>(f.literalPayload.size()));
  Append32(b, static_cast<uint32_t>(f.lmdPayload.size()));
  Append32(b, static_cast<uint32_t>(f.literalBits));
  for (uint16_t s : f.literalState) put16(s);
  Append32(b, static_cast<uint32_t>(f.lmdBits));
  put16(f.lState);
  put16(f.mState);
  put16(f.dState);
  for (const auto* table : {&f.lFreq, &f.mFreq, &f.dFreq, &f.literalFreq}) {
    for (uint16_t v : *table) put16(v);
  }
  put16(0);  // padding
  b.insert(b.end(), f.literalPayload.begin(), f.literalPayload.end());
  b.insert(b.end(), f.lmdPayload.begin(), f.lmdPayload.end());
  return b;
}

}  // namespace qxc::test
