// Stream decoder. Every length read from the input is checked against what
// is actually left before it is used, with the subtraction on the trusted
// side (`n > (size_t)(end - p)`). Hot loops run without per-byte checks
// whenever the remaining room allows; the last bytes of a buffer go through
// careful variants that stop exactly at the limit. Likewise the bit streams:
// their bulk is read from the top of a window (TopWindow), their last bytes
// by the careful reader (BackwardBits).
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decode_internal.h"
#include "format.h"
#include "qxc/qxc.h"

static_assert(std::endian::native == std::endian::little, "the loads below assume a little-endian host");

namespace qxc {
namespace detail {
namespace {

using namespace format;

// Wide copies read up to this far past the last literal and write up to
// this far past the last output byte of a triple.
constexpr size_t kLiteralSlack = 64;
constexpr size_t kOutputSlack = 32;

// Literal decoding entry: bits 0-7 (64 - k) mod 64 for the k state bits to
// read, 8-15 the symbol, 16-31 the next-state base.
using LiteralEntry = uint32_t;
inline int LiteralBits(LiteralEntry e) { return static_cast<int>((0u - e) & 63); }

// L, M and D decoding entry: one read of `totalBits` gives the state bits
// (high part) and the extra value bits (low part).
struct ValueEntry {
  uint8_t totalBits;
  uint8_t extraBits;
  uint8_t nextBase;
  uint8_t topShift;  // 63 - totalBits: (x >> 1) >> topShift keeps the top totalBits bits of x
  uint32_t valueBase;
};
static_assert(sizeof(ValueEntry) == 8);

struct State {
  LiteralEntry literalTable[kLiteralStates];
  ValueEntry lTable[kLStates];
  ValueEntry mTable[kMStates];
  ValueEntry dTable[kDStates];
  // The frequencies are only needed until the tables are built, so they
  // share room with the literals decoded afterwards.
  union {
    uint16_t freq[kFreqCount];
    uint8_t literals[kMaxLiterals + kLiteralSlack];
  };
};
static_assert(sizeof(State) + alignof(State) - 1 <= kScratchSize, "decoder state must fit the scratch area");

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Reads a payload backwards from its last written bit. `accum` holds the
// 8 bytes at start + pos (fewer, zero-extended, for a payload under 8
// bytes); its low `nbits` bits are the unread ones, and so are the `pos`
// bytes below it. Never loads outside the payload. Once a checked read runs
// out, `failed` stays set.
struct BackwardBits {
  uint64_t accum = 0;
  int nbits = 0;
  size_t pos = 0;
  const uint8_t* start = nullptr;
  bool failed = false;

  // `finalBits` (-7..0) says how many bits of the last byte are unused; they
  // must be zero.
  bool Init(const uint8_t* begin, size_t size, int32_t finalBits) {
    if (finalBits < -7 || finalBits > 0) return false;
    start = begin;
    if (size >= 8) {
      pos = size - 8;
      accum = Load64(begin + pos);
      nbits = 64 + finalBits;
    } else {
      pos = 0;
      accum = 0;
      for (size_t i = 0; i < size; ++i) accum |= static_cast<uint64_t>(begin[i]) << (8 * i);
      nbits = static_cast<int>(8 * size) + finalBits;
      if (nbits < 0) return false;
    }
    if (nbits < 64 && (accum >> nbits) != 0) return false;
    failed = false;
    return true;
  }

  // Bits not yet read, loaded or not.
  size_t Remaining() const { return static_cast<size_t>(nbits) + 8 * pos; }

  // Tops up to 56..63 bits; near the payload start it loads what is left.
  inline void Refill() {
    const size_t want = nbits < 64 ? static_cast<size_t>(63 - nbits) >> 3 : 0;
    if (want <= pos) {
      pos -= want;
      nbits += static_cast<int>(8 * want);
      accum = Load64(start + pos);
    } else if (pos > 0) {
      nbits += static_cast<int>(8 * pos);
      pos = 0;
      accum = Load64(start);
    }
  }

  // Caller guarantees k <= nbits. A full accumulator (64 bits) is only
  // read with k >= 1 or k == 0, where the mask is 0; `& 63` keeps the shift
  // defined in the second case.
  inline uint64_t Read(int k) {
    nbits -= k;
    return (accum >> (nbits & 63)) & ((uint64_t{1} << k) - 1);
  }

  inline uint64_t ReadChecked(int k) {
    if (k > nbits) {
      failed = true;
      nbits = 0;
      return 0;
    }
    return Read(k);
  }
};

// The same reader seen from the top of its window for the hot loops: x is
// the 8 bytes at start + pos and its top c bits are read (c = 64 - nbits).
// A value's bits then come from a shift that waits for the previous count
// alone and a shift by an amount the table entry holds, where reading from
// the bottom waits for the count, then shifts, then masks: the decoding
// chains are the decoder's critical path. Used only from a payload of at
// least 8 bytes (so x is a whole window to begin with) and while a whole
// window lies below the current one, so that a top-up never reaches past
// the payload's start.
struct TopWindow {
  uint64_t x;
  uint32_t c;
  size_t pos;
  const uint8_t* start;

  explicit TopWindow(const BackwardBits& b)
      : x(b.accum), c(static_cast<uint32_t>(64 - b.nbits)), pos(b.pos), start(b.start) {}

  bool CanRefill() const { return pos >= 8; }

  // Drops the whole bytes read; c is then at most 7. c must be exact.
  inline void Refill() {
    pos -= c >> 3;
    c &= 7;
    x = Load64(start + pos);
  }

  // c must be exact.
  void StoreTo(BackwardBits& b) const {
    b.accum = x;
    b.nbits = static_cast<int>(64 - c);
    b.pos = pos;
  }
};

struct LzfseHeader {
  uint32_t rawBytes = 0;
  uint32_t literalCount = 0;
  uint32_t matchCount = 0;
  uint32_t literalPayloadBytes = 0;
  uint32_t lmdPayloadBytes = 0;
  int32_t literalBits = 0;
  int32_t lmdBits = 0;
  uint16_t literalState[4] = {};
  uint16_t lState = 0;
  uint16_t mState = 0;
  uint16_t dState = 0;
  size_t headerSize = 0;
};

// Where an LZVN block paused (decoding in pieces).
struct LzvnPlace {
  const uint8_t* p;
  const uint8_t* pend;
  size_t blockLeft;
  size_t prevD;
  bool paused;
};

struct Stream {
  uint8_t* out;
  size_t capacity;
  size_t pos;  // output written so far, all blocks
  const uint8_t* p;
  const uint8_t* end;
  // Decoding in pieces: an LZVN block stops between two instructions once
  // less output room than this is left (0: never), its place kept in `lzvn`.
  size_t pauseRoom;
  LzvnPlace lzvn;
};

// A frequency code by its low 5 bits: its length, and its value as a base
// plus, for the two long codes, the bits from bit 4 on under a mask.
struct FreqCode {
  uint8_t length;
  uint16_t base;
  uint16_t mask;
};

constexpr struct FreqCodes {
  FreqCode code[32];
} kFreqCodes = [] {
  FreqCodes t{};
  for (uint32_t x = 0; x < 32; ++x) {
    if ((x & 1) == 0) {
      t.code[x] = {2, static_cast<uint16_t>((x >> 1) & 1), 0};
    } else if ((x & 3) == 1) {
      t.code[x] = {3, static_cast<uint16_t>(2 + ((x >> 2) & 1)), 0};
    } else if ((x & 7) == 3) {
      t.code[x] = {5, static_cast<uint16_t>(4 + ((x >> 3) & 3)), 0};
    } else if ((x & 15) == 7) {
      t.code[x] = {8, 8, 15};
    } else {
      t.code[x] = {14, 24, 1023};
    }
  }
  return t;
}();

// Coded frequency tables of a v2 header: 360 variable-length codes read
// forwards, ending in the header's last byte. Past the end the bits read
// as zeros; the codes must then not have reached there.
bool DecodeFrequencies(const uint8_t* begin, const uint8_t* end, uint16_t* freq) {
  const size_t size = static_cast<size_t>(end - begin);
  if (size == 0) {
    std::memset(freq, 0, kFreqCount * sizeof(uint16_t));
    return true;
  }
  size_t bitPos = 0;
  for (int i = 0; i < kFreqCount; ++i) {
    const size_t at = bitPos >> 3;
    uint64_t x = 0;
    if (at < size && size - at >= 8) {
      x = Load64(begin + at);
    } else {
      for (size_t b = at; b < size && b < at + 8; ++b) x |= static_cast<uint64_t>(begin[b]) << (8 * (b - at));
    }
    x >>= bitPos & 7;
    const FreqCode c = kFreqCodes.code[x & 31];
    freq[i] = static_cast<uint16_t>(c.base + ((x >> 4) & c.mask));
    bitPos += c.length;
  }
  return (bitPos + 7) / 8 == size;
}

// Reads and checks the header at s.p; on success the frequencies are in
// st.freq and the header plus both payloads are known to be in the input.
DecodeStatus ReadLzfseHeader(const Stream& s, State& st, LzfseHeader& h) {
  const uint8_t* p = s.p;
  const size_t left = static_cast<size_t>(s.end - p);
  const uint32_t magic = Load32(p);
  if (magic == kMagicV1) {
    if (left < kV1HeaderSize) return DecodeStatus::malformed;
    h.rawBytes = Load32(p + 4);
    const uint32_t payloadBytes = Load32(p + 8);
    h.literalCount = Load32(p + 12);
    h.matchCount = Load32(p + 16);
    h.literalPayloadBytes = Load32(p + 20);
    h.lmdPayloadBytes = Load32(p + 24);
    h.literalBits = static_cast<int32_t>(Load32(p + 28));
    for (int i = 0; i < 4; ++i) h.literalState[i] = Load16(p + 32 + 2 * i);
    h.lmdBits = static_cast<int32_t>(Load32(p + 40));
    h.lState = Load16(p + 44);
    h.mState = Load16(p + 46);
    h.dState = Load16(p + 48);
    for (int i = 0; i < kFreqCount; ++i) st.freq[i] = Load16(p + 50 + 2 * i);
    h.headerSize = kV1HeaderSize;
    if (static_cast<uint64_t>(payloadBytes) != static_cast<uint64_t>(h.literalPayloadBytes) + h.lmdPayloadBytes) {
      return DecodeStatus::malformed;
    }
  } else {
    if (left < kV2FixedSize) return DecodeStatus::malformed;
    h.rawBytes = Load32(p + 4);
    const uint64_t f0 = Load64(p + 8);
    const uint64_t f1 = Load64(p + 16);
    const uint64_t f2 = Load64(p + 24);
    h.literalCount = static_cast<uint32_t>(f0 & 0xFFFFF);
    h.literalPayloadBytes = static_cast<uint32_t>((f0 >> 20) & 0xFFFFF);
    h.matchCount = static_cast<uint32_t>((f0 >> 40) & 0xFFFFF);
    h.literalBits = static_cast<int32_t>((f0 >> 60) & 7) - 7;
    for (int i = 0; i < 4; ++i) h.literalState[i] = static_cast<uint16_t>((f1 >> (10 * i)) & 0x3FF);
    h.lmdPayloadBytes = static_cast<uint32_t>((f1 >> 40) & 0xFFFFF);
    h.lmdBits = static_cast<int32_t>((f1 >> 60) & 7) - 7;
    h.headerSize = static_cast<size_t>(f2 & 0xFFFFFFFF);
    h.lState = static_cast<uint16_t>((f2 >> 32) & 0x3FF);
    h.mState = static_cast<uint16_t>((f2 >> 42) & 0x3FF);
    h.dState = static_cast<uint16_t>((f2 >> 52) & 0x3FF);
    if (h.headerSize < kV2FixedSize) return DecodeStatus::malformed;
    if (h.headerSize > left) return DecodeStatus::malformed;
    if (!DecodeFrequencies(p + kV2FixedSize, p + h.headerSize, st.freq)) return DecodeStatus::malformed;
  }

  if (h.literalCount > kMaxLiterals || h.matchCount > kMaxMatches) return DecodeStatus::malformed;
  // Groups of four literals; encoders pad to a multiple of 4.
  if (h.literalCount % 4 != 0) return DecodeStatus::malformed;
  for (uint16_t ls : h.literalState) {
    if (ls >= kLiteralStates) return DecodeStatus::malformed;
  }
  if (h.lState >= kLStates || h.mState >= kMStates || h.dState >= kDStates) return DecodeStatus::malformed;
  if (static_cast<uint64_t>(h.literalPayloadBytes) + h.lmdPayloadBytes > left - h.headerSize) {
    return DecodeStatus::malformed;
  }
  return DecodeStatus::done;
}

uint32_t Sum(const uint16_t* f, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += f[i];
  return sum;
}

// Walks the decoding states of an FSE table in order, handing each state's
// symbol, bit count and base to `emit`. Caller has checked that the
// frequencies sum to exactly N = 2^log2N; the count is checked again here.
template <typename Emit>
bool ForEachFseState(const uint16_t* freq, int symbols, int log2N, Emit emit) {
  const uint32_t n = 1u << log2N;
  uint32_t state = 0;
  for (int s = 0; s < symbols; ++s) {
    const uint32_t f = freq[s];
    if (f == 0) continue;
    if (f > n - state) return false;
    // The first j0 (1..f) states read k bits, the rest k - 1.
    const int k = FseShift(f, log2N);
    const uint32_t j0 = ((2 * n) >> k) - f;
    for (uint32_t j = 0; j < j0; ++j) emit(state++, s, static_cast<uint32_t>(k), ((f + j) << k) - n);
    for (uint32_t j = j0; j < f; ++j) emit(state++, s, static_cast<uint32_t>(k - 1), (j - j0) << (k - 1));
  }
  return state == n;
}

bool BuildLiteralTable(const uint16_t* freq, LiteralEntry* table) {
  return ForEachFseState(freq, kLiteralSymbols, kLiteralLog2States,
                         [table](uint32_t state, int s, uint32_t bits, uint32_t base) {
                           table[state] = ((64 - bits) & 63) | (static_cast<uint32_t>(s) << 8) | (base << 16);
                         });
}

template <int Symbols>
bool BuildValueTable(const uint16_t* freq, int log2N, const ValueCodes<Symbols>& codes, ValueEntry* table) {
  return ForEachFseState(freq, Symbols, log2N, [&](uint32_t state, int s, uint32_t bits, uint32_t base) {
    const auto total = static_cast<uint8_t>(bits + codes.extra[s]);
    table[state] =
        ValueEntry{total, codes.extra[s], static_cast<uint8_t>(base), static_cast<uint8_t>(63 - total), codes.base[s]};
  });
}

inline uint32_t DecodeValue(const ValueEntry* table, uint32_t& state, BackwardBits& bits) {
  const ValueEntry e = table[state];
  const uint64_t b = bits.Read(e.totalBits);
  const uint64_t stateBits = b >> e.extraBits;
  state = e.nextBase + static_cast<uint32_t>(stateBits);
  return e.valueBase + static_cast<uint32_t>(b - (stateBits << e.extraBits));
}

// The same from a TopWindow; c stays exact (at most 7 + 54 in a triple).
inline uint32_t DecodeValueTop(const ValueEntry* table, uint32_t& state, TopWindow& w) {
  const ValueEntry e = table[state];
  const uint64_t b = ((w.x << w.c) >> 1) >> e.topShift;
  w.c += e.totalBits;
  const uint64_t stateBits = b >> e.extraBits;
  state = e.nextBase + static_cast<uint32_t>(stateBits);
  return e.valueBase + static_cast<uint32_t>(b - (stateBits << e.extraBits));
}

inline uint8_t DecodeLiteral(const LiteralEntry* table, uint32_t& state, BackwardBits& bits) {
  const LiteralEntry e = table[state];
  state = (e >> 16) + static_cast<uint32_t>(bits.Read(LiteralBits(e)));
  return static_cast<uint8_t>(e >> 8);
}

// The same from a TopWindow. The entry's low 6 bits are 64 - k, the right
// shift that keeps k bits, and subtracting the whole entry advances c by k
// in its low 6 bits (bits 6-7 are zero; the fields above only disturb the
// higher bits of c, which the caller clears): the state waits for the
// entry's load and two operations. Needs k >= 1.
inline uint8_t DecodeLiteralTop(const LiteralEntry* table, uint32_t& state, TopWindow& w) {
  const LiteralEntry e = table[state];
  state = (e >> 16) + static_cast<uint32_t>((w.x << (w.c & 63)) >> (e & 63));
  w.c -= e;
  return static_cast<uint8_t>(e >> 8);
}

inline uint8_t DecodeLiteralChecked(const LiteralEntry* table, uint32_t& state, BackwardBits& bits) {
  const LiteralEntry e = table[state];
  state = (e >> 16) + static_cast<uint32_t>(bits.ReadChecked(LiteralBits(e)));
  return static_cast<uint8_t>(e >> 8);
}

// `everyStateReads`: no state of the table reads 0 bits, which
// DecodeLiteralTop cannot express (a symbol holding more than half of the
// states has such states); without it the careful loop decodes them all.
bool DecodeLiterals(const LzfseHeader& h, const uint8_t* payload, State& st, bool everyStateReads) {
  BackwardBits bits;
  if (!bits.Init(payload, h.literalPayloadBytes, h.literalBits)) return false;
  uint32_t s0 = h.literalState[0], s1 = h.literalState[1], s2 = h.literalState[2], s3 = h.literalState[3];
  const LiteralEntry* table = st.literalTable;
  uint8_t* lit = st.literals;
  uint8_t* const litEnd = lit + h.literalCount;
  if (lit < litEnd && h.literalPayloadBytes >= 8 && everyStateReads) {
    TopWindow w(bits);
    for (; lit < litEnd && w.CanRefill(); lit += 4) {
      w.Refill();
      lit[0] = DecodeLiteralTop(table, s0, w);
      lit[1] = DecodeLiteralTop(table, s1, w);
      lit[2] = DecodeLiteralTop(table, s2, w);
      lit[3] = DecodeLiteralTop(table, s3, w);
      w.c &= 63;  // exact again: four literals read at most 40 bits
    }
    w.StoreTo(bits);
  }
  for (; lit < litEnd; lit += 4) {
    bits.Refill();
    if (bits.nbits >= 40) {  // four literals read at most 40 bits
      lit[0] = DecodeLiteral(table, s0, bits);
      lit[1] = DecodeLiteral(table, s1, bits);
      lit[2] = DecodeLiteral(table, s2, bits);
      lit[3] = DecodeLiteral(table, s3, bits);
    } else {
      lit[0] = DecodeLiteralChecked(table, s0, bits);
      lit[1] = DecodeLiteralChecked(table, s1, bits);
      lit[2] = DecodeLiteralChecked(table, s2, bits);
      lit[3] = DecodeLiteralChecked(table, s3, bits);
      if (bits.failed) return false;  // would read below the literal payload
    }
  }
  // Wide copies may read past the last literal; give them defined bytes.
  std::memset(litEnd, 0, kLiteralSlack);
  return true;
}

// Copies n bytes in kStep-byte steps (at least one): writes up to
// kStep - 1 bytes past dst + n and reads as far past src + n. Where the two
// overlap, src lies at least kStep bytes behind dst, so every step reads
// bytes that are already in place.
template <size_t kStep = 16>
inline void CopyWide(uint8_t* dst, const uint8_t* src, size_t n) {
  uint8_t* const end = dst + n;
  do {
    std::memcpy(dst, src, kStep);
    dst += kStep;
    src += kStep;
  } while (dst < end);
}

// The n literals at src; writes at least 16 bytes.
inline void CopyLiterals(uint8_t* dst, const uint8_t* src, size_t n) {
  std::memcpy(dst, src, 16);
  if (n > 16) [[unlikely]] {
    CopyWide(dst + 16, src + 16, n - 16);
  }
}

// A match of fewer than 16 bytes' period. Below 8 the period is widened in
// a register first: its d bytes repeated to fill 8, stored at steps of the
// largest multiple of d that fits in 8. Writes up to 8 bytes past dst + m.
[[gnu::noinline]] void CopyShortPeriod(uint8_t* dst, size_t d, size_t m) {
  const uint8_t* src = dst - d;
  if (d >= 8) {
    CopyWide<8>(dst, src, m);
    return;
  }
  // The load reaches up to 7 bytes past the match start, into the output
  // buffer; those bytes are masked off.
  uint64_t pattern = Load64(src) & ((uint64_t{1} << (8 * d)) - 1);
  for (size_t shift = 8 * d; shift < 64; shift *= 2) pattern |= pattern << shift;
  const size_t step = 8 - 8 % d;
  for (size_t i = 0; i < m; i += step) std::memcpy(dst + i, &pattern, 8);
}

// m bytes from d bytes back; may write up to 32 bytes past dst + m. Most
// matches are short and far: two 16-byte steps and no loop.
inline void CopyMatch(uint8_t* dst, size_t d, size_t m) {
  const uint8_t* src = dst - d;
  if (d < 16) [[unlikely]] {
    CopyShortPeriod(dst, d, m);
    return;
  }
  std::memcpy(dst, src, 16);
  std::memcpy(dst + 16, src + 16, 16);
  if (m > 32) [[unlikely]] {
    std::memcpy(dst + 32, src + 32, 16);
    std::memcpy(dst + 48, src + 48, 16);
    if (m > 64) CopyWide(dst + 64, src + 64, m - 64);
  }
}

// Exact forward copy (overlap repeats the pattern).
inline void CopyMatchExact(uint8_t* dst, size_t d, size_t m) {
  const uint8_t* src = dst - d;
  for (size_t i = 0; i < m; ++i) dst[i] = src[i];
}

// The careful path for the last bytes of the output: one triple's literals
// and match copied exactly, stopping at outEnd. Returns false when the
// output is full.
[[gnu::noinline]] bool CopyTripleExact(uint8_t* dst, uint8_t* outEnd, const uint8_t* lit, size_t l, size_t d,
                                       size_t m) {
  size_t room = static_cast<size_t>(outEnd - dst);
  if (l > room) {
    if (room != 0) std::memcpy(dst, lit, room);
    return false;
  }
  if (l != 0) std::memcpy(dst, lit, l);
  dst += l;
  room -= l;
  CopyMatchExact(dst, d, m < room ? m : room);
  return m <= room;
}

// Executes a block's L/M/D triples as they are decoded. kWide: the output
// has room for the whole block and the copies' slack, so the exact block
// end bounds every copy; otherwise each triple checks the room left and
// those near the end of the output are copied exactly. kFar: the output
// already holds the longest distance the D table can give, so every
// distance reaches into it.
template <bool kWide, bool kFar>
struct TripleWriter {
  const uint8_t* lit;
  const uint8_t* litEnd;
  uint8_t* out;
  uint8_t* outEnd;
  uint8_t* dst;
  uint8_t* blockEnd;  // kWide only
  size_t blockLeft;   // !kWide only
  size_t prevD = 0;   // none yet

  TripleWriter(const Stream& s, const LzfseHeader& h, const State& st)
      : lit(st.literals),
        litEnd(st.literals + h.literalCount),
        out(s.out),
        outEnd(s.out + s.capacity),
        dst(s.out + s.pos),
        blockEnd(kWide ? dst + h.rawBytes : nullptr),
        blockLeft(h.rawBytes) {}

  // done to go on; malformed, or outputFull when the output is full.
  inline DecodeStatus Put(size_t l, size_t m, size_t d) {
    // 0 repeats the previous distance, of which there is none at first.
    d += prevD & (size_t{0} - (d == 0));
    if (d == 0) return DecodeStatus::malformed;
    prevD = d;
    if (l > static_cast<size_t>(litEnd - lit)) return DecodeStatus::malformed;
    if (!kFar && d > static_cast<size_t>(dst - out) + l) return DecodeStatus::malformed;
    if constexpr (kWide) {
      if (l + m > static_cast<size_t>(blockEnd - dst)) return DecodeStatus::malformed;
      CopyLiterals(dst, lit, l);
      CopyMatch(dst + l, d, m);
    } else {
      if (l + m > blockLeft) return DecodeStatus::malformed;
      blockLeft -= l + m;
      if (l + m + kOutputSlack <= static_cast<size_t>(outEnd - dst)) {
        CopyLiterals(dst, lit, l);
        CopyMatch(dst + l, d, m);
      } else if (!CopyTripleExact(dst, outEnd, lit, l, d, m)) {
        dst = outEnd;
        return DecodeStatus::outputFull;
      }
    }
    dst += l + m;
    lit += l;
    return DecodeStatus::done;
  }

  // The block must produce exactly the bytes its header announces.
  bool Complete() const { return kWide ? dst == blockEnd : blockLeft == 0; }
};

// Decodes a block's triples and executes them: from a TopWindow while a
// whole window lies below the bits read, then with the careful reader down
// to the payload's start.
template <bool kWide, bool kFar>
DecodeStatus RunTriples(Stream& s, const LzfseHeader& h, BackwardBits& bits, const State& st) {
  uint32_t lState = h.lState, mState = h.mState, dState = h.dState;
  TripleWriter<kWide, kFar> w(s, h, st);
  uint32_t n = h.matchCount;
  DecodeStatus status = DecodeStatus::done;
  if (h.lmdPayloadBytes >= 8) {
    TopWindow top(bits);
    for (; n != 0 && top.CanRefill() && status == DecodeStatus::done; --n) {
      top.Refill();
      const size_t l = DecodeValueTop(st.lTable, lState, top);
      const size_t m = DecodeValueTop(st.mTable, mState, top);
      const size_t d = DecodeValueTop(st.dTable, dState, top);
      status = w.Put(l, m, d);
    }
    top.StoreTo(bits);
  }
  for (; n != 0 && status == DecodeStatus::done; --n) {
    // One triple reads at most 54 bits; genuine streams keep 64 in reserve.
    bits.Refill();
    if (bits.nbits < 56) return DecodeStatus::malformed;
    const size_t l = DecodeValue(st.lTable, lState, bits);
    const size_t m = DecodeValue(st.mTable, mState, bits);
    const size_t d = DecodeValue(st.dTable, dState, bits);
    status = w.Put(l, m, d);
  }
  s.pos = static_cast<size_t>(w.dst - w.out);
  if (status != DecodeStatus::done) return status;
  return w.Complete() ? DecodeStatus::done : DecodeStatus::malformed;
}

DecodeStatus ExecuteTriples(Stream& s, const LzfseHeader& h, const uint8_t* payload, const State& st) {
  BackwardBits bits;
  if (!bits.Init(payload, h.lmdPayloadBytes, h.lmdBits)) return DecodeStatus::malformed;
  if (bits.Remaining() < 56) return DecodeStatus::malformed;
  if (h.rawBytes + kOutputSlack > s.capacity - s.pos) return RunTriples<false, false>(s, h, bits, st);
  if (s.pos < kDCodes.Max()) return RunTriples<true, false>(s, h, bits, st);
  return RunTriples<true, true>(s, h, bits, st);
}

DecodeStatus DecodeLzfseBlock(Stream& s, State& st, Stage stage) {
  LzfseHeader h;
  const DecodeStatus hs = ReadLzfseHeader(s, st, h);
  if (hs != DecodeStatus::done) return hs;

  const uint16_t* lFreq = st.freq;
  const uint16_t* mFreq = lFreq + kLSymbols;
  const uint16_t* dFreq = mFreq + kMSymbols;
  const uint16_t* literalFreq = dFreq + kDSymbols;
  const uint32_t lSum = Sum(lFreq, kLSymbols), mSum = Sum(mFreq, kMSymbols);
  const uint32_t dSum = Sum(dFreq, kDSymbols), literalSum = Sum(literalFreq, kLiteralSymbols);
  if (lSum > kLStates || mSum > kMStates || dSum > kDStates || literalSum > kLiteralStates) {
    return DecodeStatus::malformed;
  }
  // A table in use must give every state a symbol, or a state could reach
  // an unassigned entry.
  if (h.matchCount > 0) {
    if (lSum != kLStates || mSum != kMStates || dSum != kDStates) return DecodeStatus::malformed;
    if (!BuildValueTable(lFreq, kLLog2States, kLCodes, st.lTable) ||
        !BuildValueTable(mFreq, kMLog2States, kMCodes, st.mTable) ||
        !BuildValueTable(dFreq, kDLog2States, kDCodes, st.dTable)) {
      return DecodeStatus::malformed;
    }
  }
  if (h.literalCount > 0) {
    if (literalSum != kLiteralStates) return DecodeStatus::malformed;
    if (!BuildLiteralTable(literalFreq, st.literalTable)) return DecodeStatus::malformed;
  }

  const uint8_t* literalPayload = s.p + h.headerSize;
  const uint8_t* lmdPayload = literalPayload + h.literalPayloadBytes;
  const uint8_t* next = lmdPayload + h.lmdPayloadBytes;
  if (stage == Stage::tables) {
    s.p = next;
    return DecodeStatus::done;
  }
  // Read before the literals overwrite the frequencies they share room with.
  const bool everyStateReads = *std::max_element(literalFreq, literalFreq + kLiteralSymbols) <= kLiteralStates / 2;
  if (!DecodeLiterals(h, literalPayload, st, everyStateReads)) return DecodeStatus::malformed;
  if (stage == Stage::literals) {
    s.p = next;
    return DecodeStatus::done;
  }
  const DecodeStatus es = ExecuteTriples(s, h, lmdPayload, st);
  if (es != DecodeStatus::done) return es;
  s.p = next;
  return DecodeStatus::done;
}

DecodeStatus DecodeRawBlock(Stream& s) {
  if (static_cast<size_t>(s.end - s.p) < kRawHeaderSize) return DecodeStatus::malformed;
  const size_t n = Load32(s.p + 4);
  const uint8_t* src = s.p + kRawHeaderSize;
  if (n > static_cast<size_t>(s.end - src)) return DecodeStatus::malformed;
  const size_t room = s.capacity - s.pos;
  if (n > room) {
    if (room != 0) std::memcpy(s.out + s.pos, src, room);
    s.pos = s.capacity;
    return DecodeStatus::outputFull;
  }
  if (n != 0) std::memcpy(s.out + s.pos, src, n);
  s.pos += n;
  s.p = src + n;
  return DecodeStatus::done;
}

enum class VnClass : uint8_t { sd, md, ld, pd, sl, ll, sm, lm, nop, eos, undefined };

constexpr struct VnTable {
  VnClass cls[256];
} kVn = [] {
  VnTable t{};
  for (int op = 0; op < 256; ++op) {
    const int lo = op & 7;
    VnClass c;
    if (op >= 0xA0 && op <= 0xBF) {
      c = VnClass::md;
    } else if ((op >= 0x70 && op <= 0x7F) || (op >= 0xD0 && op <= 0xDF)) {
      c = VnClass::undefined;
    } else if (op == 0xE0) {
      c = VnClass::ll;
    } else if (op >= 0xE1 && op <= 0xEF) {
      c = VnClass::sl;
    } else if (op == 0xF0) {
      c = VnClass::lm;
    } else if (op >= 0xF1) {
      c = VnClass::sm;
    } else if (op == kLzvnEos) {
      c = VnClass::eos;
    } else if (op == 0x0E || op == 0x16) {
      c = VnClass::nop;
    } else if (op == 0x1E || op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E) {
      c = VnClass::undefined;
    } else if (lo == 7) {
      c = VnClass::ld;
    } else if (lo == 6) {
      c = VnClass::pd;
    } else {
      c = VnClass::sd;
    }
    t.cls[op] = c;
  }
  return t;
}();

// One LZVN block. Every instruction and its literals must lie inside the
// payload, nothing may be written past the block's announced size, and the
// block ends exactly with eos at the end of the payload having produced
// exactly that size. A stopped instruction stream is an error, never
// "output full": only reaching the caller's capacity is.
DecodeStatus DecodeLzvnBlock(Stream& s) {
  const uint8_t* p;
  const uint8_t* pend;
  size_t blockLeft;
  size_t prevD;
  if (s.lzvn.paused) {
    p = s.lzvn.p;
    pend = s.lzvn.pend;
    blockLeft = s.lzvn.blockLeft;
    prevD = s.lzvn.prevD;
    s.lzvn.paused = false;
  } else {
    if (static_cast<size_t>(s.end - s.p) < kLzvnHeaderSize) return DecodeStatus::malformed;
    const size_t rawBytes = Load32(s.p + 4);
    const size_t payloadBytes = Load32(s.p + 8);
    p = s.p + kLzvnHeaderSize;
    if (payloadBytes > static_cast<size_t>(s.end - p)) return DecodeStatus::malformed;
    if (rawBytes == 0) return DecodeStatus::malformed;  // eos is only valid after output
    pend = p + payloadBytes;
    blockLeft = rawBytes;
    prevD = 0;  // none yet
  }
  uint8_t* const out = s.out;
  uint8_t* const outEnd = out + s.capacity;
  uint8_t* dst = out + s.pos;
  const size_t pauseRoom = s.pauseRoom;
  for (;;) {
    if (static_cast<size_t>(outEnd - dst) < pauseRoom) {
      s.lzvn = {p, pend, blockLeft, prevD, true};
      s.pos = static_cast<size_t>(dst - out);
      return DecodeStatus::done;
    }
    if (p == pend) return DecodeStatus::malformed;  // payload used up without eos
    const uint8_t op = *p;
    size_t len, l = 0, m = 0, d = 0;
    bool match = true;
    switch (kVn.cls[op]) {
      case VnClass::sd:
        if (static_cast<size_t>(pend - p) < 2) return DecodeStatus::malformed;
        len = 2;
        l = op >> 6;
        m = ((op >> 3) & 7) + 3;
        d = (static_cast<size_t>(op & 7) << 8) | p[1];
        break;
      case VnClass::md: {
        if (static_cast<size_t>(pend - p) < 3) return DecodeStatus::malformed;
        len = 3;
        const size_t w = Load16(p + 1);
        l = (op >> 3) & 3;
        m = ((static_cast<size_t>(op & 7) << 2) | (w & 3)) + 3;
        d = w >> 2;
        break;
      }
      case VnClass::ld:
        if (static_cast<size_t>(pend - p) < 3) return DecodeStatus::malformed;
        len = 3;
        l = op >> 6;
        m = ((op >> 3) & 7) + 3;
        d = Load16(p + 1);
        break;
      case VnClass::pd:
        len = 1;
        l = op >> 6;
        m = ((op >> 3) & 7) + 3;
        d = prevD;
        break;
      case VnClass::sl:
        len = 1;
        l = op & 15;
        match = false;
        break;
      case VnClass::ll:
        if (static_cast<size_t>(pend - p) < 2) return DecodeStatus::malformed;
        len = 2;
        l = static_cast<size_t>(p[1]) + 16;
        match = false;
        break;
      case VnClass::sm:
        len = 1;
        m = op & 15;
        d = prevD;
        break;
      case VnClass::lm:
        if (static_cast<size_t>(pend - p) < 2) return DecodeStatus::malformed;
        len = 2;
        m = static_cast<size_t>(p[1]) + 16;
        d = prevD;
        break;
      case VnClass::nop:
        ++p;
        continue;
      case VnClass::eos:
        // The eos must take exactly the payload's last bytes.
        if (static_cast<size_t>(pend - p) != kLzvnEosSize) return DecodeStatus::malformed;
        if (blockLeft != 0) return DecodeStatus::malformed;
        s.pos = static_cast<size_t>(dst - out);
        s.p = pend;
        return DecodeStatus::done;
      case VnClass::undefined:
      default:
        return DecodeStatus::malformed;
    }
    if (l > static_cast<size_t>(pend - p) - len) return DecodeStatus::malformed;
    const uint8_t* lit = p + len;
    p = lit + l;
    if (l + m > blockLeft) return DecodeStatus::malformed;
    if (match) {
      // After the literals, the distance must reach into the output.
      if (d == 0 || d > static_cast<size_t>(dst - out) + l) return DecodeStatus::malformed;
      prevD = d;
    }
    blockLeft -= l + m;
    // The wide literal copy may read 16 bytes past its literals.
    if (l + m + kOutputSlack <= static_cast<size_t>(outEnd - dst) && l + 16 <= static_cast<size_t>(pend - lit)) {
      CopyLiterals(dst, lit, l);
      if (m != 0) CopyMatch(dst + l, d, m);
    } else if (!CopyTripleExact(dst, outEnd, lit, l, d, m)) {
      s.pos = s.capacity;
      return DecodeStatus::outputFull;
    }
    dst += l + m;
  }
}

}  // namespace

DecodeStatus DecodeStream(Stage stage, uint8_t* out, size_t capacity, const uint8_t* in, size_t inSize, void* scratch,
                          size_t* written) {
  // The scratch area may have any alignment.
  const uintptr_t raw = reinterpret_cast<uintptr_t>(scratch);
  const uintptr_t aligned = (raw + alignof(State) - 1) & ~static_cast<uintptr_t>(alignof(State) - 1);
  // Default-initialising a trivial type starts its lifetime without writing.
  State& st = *new (static_cast<uint8_t*>(scratch) + (aligned - raw)) State;

  Stream s{out, capacity, 0, in, in + inSize, 0, {}};
  DecodeStatus result;
  for (;;) {
    if (static_cast<size_t>(s.end - s.p) < 4) {
      result = DecodeStatus::malformed;  // includes a missing end-of-stream block
      break;
    }
    const uint32_t magic = Load32(s.p);
    if (magic == kMagicEnd) {
      result = DecodeStatus::done;
      break;
    }
    if (magic == kMagicRaw) {
      result = DecodeRawBlock(s);
    } else if (magic == kMagicLzvn) {
      result = DecodeLzvnBlock(s);
    } else if (magic == kMagicV1 || magic == kMagicV2) {
      result = DecodeLzfseBlock(s, st, stage);
    } else {
      result = DecodeStatus::malformed;
    }
    if (result != DecodeStatus::done) break;
  }
  *written = s.pos;
  return result;
}

namespace {

// Decoding in pieces keeps this much output as history: more than the
// longest distance of either block kind (LZFSE 262139, LZVN 65535).
constexpr size_t kHistory = size_t{1} << 18;
// Raw blocks are copied, LZVN blocks decoded, this much at a time.
constexpr size_t kPiece = size_t{1} << 20;
// One LZVN instruction writes at most 271 bytes, and the wide copies their
// slack beyond.
constexpr size_t kLzvnPauseRoom = 512;
// An LZFSE block's output: its literals and its matches at their longest.
constexpr uint64_t kMaxLzfseOutput = kMaxLiterals + uint64_t{kMaxMatches} * kMCodes.Max();
// A v2 header: the fixed part and the frequencies at their longest codes.
constexpr size_t kMaxV2HeaderSize = kV2FixedSize + (kFreqCount * 14 + 7) / 8;

class PieceDecoder {
 public:
  PieceDecoder(uint64_t inSize, const PieceReader& read, const PieceWriter& write, uint64_t limit)
      : left_(inSize), read_(read), write_(write), limit_(limit) {}

  PieceDecode Run() {
    try {
      result_.status = Blocks();
    } catch (const std::bad_alloc&) {
      result_.status = DecodeStatus::outOfMemory;
    }
    return result_;
  }

 private:
  // The next n bytes of the stream; false when it ends before them.
  bool Read(uint8_t* to, size_t n) {
    if (n > left_) return false;
    const size_t got = read_(to, n);
    left_ -= got;
    return got == n;
  }

  // Room for `n` more bytes of output (and the copies' slack) after what
  // the window holds.
  void Reserve(size_t n) {
    const size_t need = pos_ + n + kOutputSlack;
    if (window_.size() >= need) return;
    // Exactly what is needed, and the old buffer freed before the new one
    // is taken: only the history (at most kHistory bytes) is carried over.
    std::vector<uint8_t> history(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(pos_));
    window_ = std::vector<uint8_t>();
    window_.resize(need);
    if (pos_ != 0) std::memcpy(window_.data(), history.data(), pos_);
  }

  // Hands on what was decoded since the last call, then keeps only the
  // history. done, outputFull past the limit, or malformed once the writer
  // refused (`stopped`).
  DecodeStatus Flush() {
    size_t n = pos_ - flushed_;
    const bool full = n > limit_ - result_.written;
    if (full) n = static_cast<size_t>(limit_ - result_.written);
    if (n != 0 && !write_(window_.data() + flushed_, n)) {
      result_.stopped = true;
      return DecodeStatus::malformed;
    }
    result_.written += n;
    if (full) return DecodeStatus::outputFull;
    if (pos_ > kHistory) {
      std::memmove(window_.data(), window_.data() + pos_ - kHistory, kHistory);
      pos_ = kHistory;
    }
    flushed_ = pos_;
    return DecodeStatus::done;
  }

  DecodeStatus RawBlock() {
    uint8_t size[4];
    if (!Read(size, 4)) return DecodeStatus::malformed;
    for (size_t n = Load32(size); n != 0;) {
      const size_t piece = n < kPiece ? n : kPiece;
      Reserve(piece);
      if (!Read(window_.data() + pos_, piece)) return DecodeStatus::malformed;
      pos_ += piece;
      n -= piece;
      if (const DecodeStatus status = Flush(); status != DecodeStatus::done) return status;
    }
    return DecodeStatus::done;
  }

  // Reads a whole LZVN or LZFSE block (its magic in `magic`) into block_.
  bool ReadBlock(const uint8_t (&magic)[4]) {
    const uint32_t kind = Load32(magic);
    size_t fixed = kind == kMagicLzvn ? kLzvnHeaderSize : kind == kMagicV1 ? kV1HeaderSize : kV2FixedSize;
    block_.resize(fixed);
    std::memcpy(block_.data(), magic, 4);
    if (!Read(block_.data() + 4, fixed - 4)) return false;
    const uint8_t* h = block_.data();
    uint64_t rest;
    if (kind == kMagicLzvn) {
      rest = Load32(h + 8);
    } else if (kind == kMagicV1) {
      rest = uint64_t{Load32(h + 20)} + Load32(h + 24);
    } else {
      const uint64_t headerSize = Load64(h + 24) & 0xFFFFFFFF;
      if (headerSize < kV2FixedSize || headerSize > kMaxV2HeaderSize) return false;
      rest = headerSize - kV2FixedSize + ((Load64(h + 8) >> 20) & 0xFFFFF) + ((Load64(h + 16) >> 40) & 0xFFFFF);
    }
    if (rest > left_) return false;
    block_.resize(fixed + static_cast<size_t>(rest));
    return Read(block_.data() + fixed, static_cast<size_t>(rest));
  }

  DecodeStatus Blocks() {
    // The decoder's state; the scratch area may have any alignment.
    const std::unique_ptr<uint8_t[]> scratch(new uint8_t[kScratchSize]);
    const uintptr_t raw = reinterpret_cast<uintptr_t>(scratch.get());
    const uintptr_t aligned = (raw + alignof(State) - 1) & ~static_cast<uintptr_t>(alignof(State) - 1);
    State& st = *new (scratch.get() + (aligned - raw)) State;
    for (;;) {
      uint8_t magic[4];
      if (!Read(magic, 4)) return DecodeStatus::malformed;  // includes a missing end-of-stream block
      const uint32_t kind = Load32(magic);
      if (kind == kMagicEnd) return DecodeStatus::done;
      DecodeStatus status;
      if (kind == kMagicRaw) {
        status = RawBlock();
      } else if (kind == kMagicLzvn || kind == kMagicV1 || kind == kMagicV2) {
        if (!ReadBlock(magic)) return DecodeStatus::malformed;
        status = kind == kMagicLzvn ? LzvnBlock() : LzfseBlock(st);
      } else {
        status = DecodeStatus::malformed;
      }
      if (status != DecodeStatus::done) return status;
    }
  }

  DecodeStatus LzfseBlock(State& st) {
    const uint32_t rawBytes = Load32(block_.data() + 4);
    if (rawBytes > kMaxLzfseOutput) return DecodeStatus::malformed;
    Reserve(rawBytes);
    Stream s{window_.data(), window_.size(), pos_, block_.data(), block_.data() + block_.size(), 0, {}};
    const DecodeStatus status = DecodeLzfseBlock(s, st, Stage::all);
    if (status != DecodeStatus::done) return status;
    pos_ = s.pos;
    return Flush();
  }

  DecodeStatus LzvnBlock() {
    Stream s{nullptr, 0, 0, block_.data(), block_.data() + block_.size(), kLzvnPauseRoom, {}};
    size_t blockLeft = Load32(block_.data() + 4);
    do {
      Reserve((blockLeft < kPiece ? blockLeft : kPiece) + kLzvnPauseRoom);
      s.out = window_.data();
      s.capacity = window_.size();
      s.pos = pos_;
      const DecodeStatus status = DecodeLzvnBlock(s);
      if (status != DecodeStatus::done) return status;
      blockLeft -= s.pos - pos_;
      pos_ = s.pos;
      if (const DecodeStatus flushed = Flush(); flushed != DecodeStatus::done) return flushed;
    } while (s.lzvn.paused);
    return DecodeStatus::done;
  }

  uint64_t left_;  // stream bytes not yet read
  const PieceReader& read_;
  const PieceWriter& write_;
  uint64_t limit_;
  std::vector<uint8_t> window_;  // history, then the block being decoded
  size_t pos_ = 0;               // bytes of window_ decoded
  size_t flushed_ = 0;           // bytes of window_ handed on
  std::vector<uint8_t> block_;   // the block being decoded, as read
  PieceDecode result_;
};

}  // namespace

}  // namespace detail

PieceDecode DecodeInPieces(uint64_t inSize, const PieceReader& read, const PieceWriter& write, uint64_t limit) {
  return detail::PieceDecoder(inSize, read, write, limit).Run();
}

DecodeStatus DecodeBufferStatus(uint8_t* out, size_t capacity, const uint8_t* in, size_t inSize, void* scratch,
                                size_t* written) {
  size_t n = 0;
  std::unique_ptr<uint8_t[]> owned;
  if (scratch == nullptr) {
    owned.reset(new (std::nothrow) uint8_t[kScratchSize + 1]);
    if (owned == nullptr) {
      if (written != nullptr) *written = 0;
      return DecodeStatus::outOfMemory;
    }
    scratch = owned.get();
  }
  const DecodeStatus result = detail::DecodeStream(detail::Stage::all, out, capacity, in, inSize, scratch, &n);
  if (result == DecodeStatus::outputFull) n = capacity;
  if (result == DecodeStatus::malformed) n = 0;
  if (written != nullptr) *written = n;
  return result;
}

size_t DecodeBuffer(uint8_t* out, size_t capacity, const uint8_t* in, size_t inSize, void* scratch) {
  size_t n = 0;
  DecodeBufferStatus(out, capacity, in, inSize, scratch, &n);
  return n;
}

}  // namespace qxc
