// The stream format's constants, shared by the encoder and the decoder:
// block magics and header sizes, the FSE table sizes, the per-block limits
// and the value tables of L, M and D. Every size is in bytes unless named
// otherwise.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace qxc::format {

// A block magic as the little-endian word of its four bytes: "qxc" and the
// block kind.
constexpr uint32_t Magic(char kind) { return 0x00637871u | static_cast<uint32_t>(static_cast<uint8_t>(kind)) << 24; }
inline constexpr uint32_t kMagicEnd = Magic('$');
inline constexpr uint32_t kMagicRaw = Magic('-');
inline constexpr uint32_t kMagicLzvn = Magic('n');
inline constexpr uint32_t kMagicV1 = Magic('1');
inline constexpr uint32_t kMagicV2 = Magic('2');
static_assert(kMagicEnd == 0x24637871);

inline constexpr size_t kRawHeaderSize = 8;
inline constexpr size_t kLzvnHeaderSize = 12;
inline constexpr size_t kV1HeaderSize = 772;
inline constexpr size_t kV2FixedSize = 32;

// LZVN: the end-of-payload opcode and the bytes it takes with its padding.
inline constexpr uint8_t kLzvnEos = 0x06;
inline constexpr size_t kLzvnEosSize = 8;

// FSE tables: log2 of the state count and the symbol count of each.
inline constexpr int kLiteralLog2States = 10;
inline constexpr int kLLog2States = 6;
inline constexpr int kMLog2States = 6;
inline constexpr int kDLog2States = 8;
inline constexpr uint32_t kLiteralStates = 1u << kLiteralLog2States;
inline constexpr uint32_t kLStates = 1u << kLLog2States;
inline constexpr uint32_t kMStates = 1u << kMLog2States;
inline constexpr uint32_t kDStates = 1u << kDLog2States;
inline constexpr int kLiteralSymbols = 256;
inline constexpr int kLSymbols = 20;
inline constexpr int kMSymbols = 20;
inline constexpr int kDSymbols = 64;
// The frequencies in header order: L, M, D, literals.
inline constexpr int kFreqCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;
static_assert(kFreqCount == 360);

// Per LZFSE block.
inline constexpr uint32_t kMaxLiterals = 40000;
inline constexpr uint32_t kMaxMatches = 10000;

// k = log2(N) - floor(log2 f): the shift with N <= f * 2^k < 2N, for a
// symbol of frequency f >= 1 in a table of N states.
constexpr int FseShift(uint32_t f, int log2N) { return log2N - (31 - std::countl_zero(f)); }

// Each L, M or D symbol stands for a base value plus `extra` bits read
// after its state bits.
template <int Symbols>
struct ValueCodes {
  uint8_t extra[Symbols];
  uint32_t base[Symbols];
  constexpr uint32_t Max() const { return base[Symbols - 1] + (1u << extra[Symbols - 1]) - 1; }
};

// Symbols 0-15 are the values themselves; the last four widen.
constexpr ValueCodes<20> MakeLengthCodes(const uint8_t (&extra)[4]) {
  ValueCodes<20> t{};
  uint32_t base = 0;
  for (int s = 0; s < 20; ++s) {
    t.extra[s] = s < 16 ? 0 : extra[s - 16];
    t.base[s] = base;
    base += 1u << t.extra[s];
  }
  return t;
}

// From symbol 4 on, four symbols share each extra-bit count 1, 2, ..., 15.
constexpr ValueCodes<kDSymbols> MakeDistanceCodes() {
  ValueCodes<kDSymbols> t{};
  uint32_t base = 0;
  for (int s = 0; s < kDSymbols; ++s) {
    t.extra[s] = s < 4 ? 0 : static_cast<uint8_t>((s - 4) / 4 + 1);
    t.base[s] = base;
    base += 1u << t.extra[s];
  }
  return t;
}

inline constexpr uint8_t kLWideExtra[4] = {2, 3, 5, 8};
inline constexpr uint8_t kMWideExtra[4] = {3, 5, 8, 11};
inline constexpr ValueCodes<kLSymbols> kLCodes = MakeLengthCodes(kLWideExtra);
inline constexpr ValueCodes<kMSymbols> kMCodes = MakeLengthCodes(kMWideExtra);
inline constexpr ValueCodes<kDSymbols> kDCodes = MakeDistanceCodes();
static_assert(kLCodes.base[19] == 60 && kLCodes.Max() == 315);
static_assert(kMCodes.base[19] == 312 && kMCodes.Max() == 2359);
static_assert(kDCodes.base[63] == 229372 && kDCodes.Max() == 262139);

}  // namespace qxc::format
