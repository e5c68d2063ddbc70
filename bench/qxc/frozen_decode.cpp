// The baseline of the decode benchmark: the stream decoder as it stood
// before its hot loops were reworked for speed, frozen in its own namespace
// so that the benchmark times it beside the current one in the same run.
// Only the benchmark uses it; fixes go to the library, never here.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "frozen_decode.h"

static_assert(std::endian::native == std::endian::little, "the loads below assume a little-endian host");

namespace qxc_frozen {
namespace {

enum class Status { done, truncated, outputFull, error };

constexpr uint32_t kMagicEnd = 0x24637871;   // "qxc$"
constexpr uint32_t kMagicRaw = 0x2D637871;   // "qxc-"
constexpr uint32_t kMagicLzvn = 0x6E637871;  // "qxcn"
constexpr uint32_t kMagicV1 = 0x31637871;    // "qxc1"
constexpr uint32_t kMagicV2 = 0x32637871;    // "qxc2"

constexpr uint32_t kLiteralStates = 1024;
constexpr uint32_t kLStates = 64;
constexpr uint32_t kMStates = 64;
constexpr uint32_t kDStates = 256;
constexpr int kLSymbols = 20;
constexpr int kMSymbols = 20;
constexpr int kDSymbols = 64;
constexpr int kLiteralSymbols = 256;
constexpr int kFreqCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;  // 360
constexpr uint32_t kMaxLiterals = 40000;
constexpr uint32_t kMaxMatches = 10000;
constexpr size_t kV1HeaderSize = 772;
constexpr size_t kV2FixedSize = 32;

// Wide copies read up to this far past the last literal and write up to
// this far past the last output byte of a triple.
constexpr size_t kLiteralSlack = 64;
constexpr size_t kOutputSlack = 32;

constexpr uint8_t kLExtraBits[kLSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr uint32_t kLBaseValue[kLSymbols] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
constexpr uint8_t kMExtraBits[kMSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr uint32_t kMBaseValue[kMSymbols] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 56, 312};

struct DTables {
  uint8_t extra[kDSymbols];
  uint32_t base[kDSymbols];
};

constexpr DTables MakeDTables() {
  DTables t{};
  uint32_t base = 0;
  for (int s = 0; s < kDSymbols; ++s) {
    t.extra[s] = s < 4 ? 0 : static_cast<uint8_t>((s - 4) / 4 + 1);
    t.base[s] = base;
    base += 1u << t.extra[s];
  }
  return t;
}
constexpr DTables kD = MakeDTables();
static_assert(kD.base[63] == 229372 && kD.extra[63] == 15);

// Literal decoding entry: bits 0-7 state bits to read, 8-15 the symbol,
// 16-31 the next-state base.
using LiteralEntry = uint32_t;

// L, M and D decoding entry: one read of `totalBits` gives the state bits
// (high part) and the extra value bits (low part).
struct ValueEntry {
  uint8_t totalBits;
  uint8_t extraBits;
  uint16_t nextBase;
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
// bytes loaded from `ptr`; its low `nbits` bits are the unread ones. Never
// loads below `start`. Once a checked read runs out, `failed` stays set.
struct BackwardBits {
  uint64_t accum = 0;
  int nbits = 0;
  const uint8_t* ptr = nullptr;
  const uint8_t* start = nullptr;
  bool failed = false;

  // `finalBits` (-7..0) says how many bits of the last byte are unused; they
  // must be zero.
  bool Init(const uint8_t* begin, size_t size, int32_t finalBits) {
    if (finalBits < -7 || finalBits > 0) return false;
    start = begin;
    if (size >= 8) {
      ptr = begin + size - 8;
      accum = Load64(ptr);
      nbits = 64 + finalBits;
    } else {
      ptr = begin;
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
  size_t Remaining() const { return static_cast<size_t>(nbits) + 8 * static_cast<size_t>(ptr - start); }

  // Tops up to 56..63 bits; near the payload start it loads what is left.
  inline void Refill() {
    int want = (63 - nbits) >> 3;
    if (want < 0) want = 0;
    const size_t avail = static_cast<size_t>(ptr - start);
    if (static_cast<size_t>(want) <= avail) {
      ptr -= want;
      nbits += 8 * want;
      accum = Load64(ptr);
    } else if (avail > 0) {
      ptr = start;
      nbits += static_cast<int>(8 * avail);
      accum = Load64(ptr);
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

struct Stream {
  uint8_t* out;
  size_t capacity;
  size_t pos;  // output written so far, all blocks
  const uint8_t* p;
  const uint8_t* end;
};

// Coded frequency tables of a v2 header: 360 variable-length codes read
// forwards, ending in the header's last byte.
bool DecodeFrequencies(const uint8_t* begin, const uint8_t* end, uint16_t* freq) {
  if (begin == end) {
    std::memset(freq, 0, kFreqCount * sizeof(uint16_t));
    return true;
  }
  uint64_t acc = 0;
  int accBits = 0;
  const uint8_t* q = begin;
  for (int i = 0; i < kFreqCount; ++i) {
    while (accBits <= 56 && q < end) {
      acc |= static_cast<uint64_t>(*q++) << accBits;
      accBits += 8;
    }
    int len;
    uint32_t value;
    if ((acc & 1) == 0) {
      len = 2;
      value = static_cast<uint32_t>((acc >> 1) & 1);
    } else if ((acc & 3) == 1) {
      len = 3;
      value = 2 + static_cast<uint32_t>((acc >> 2) & 1);
    } else if ((acc & 7) == 3) {
      len = 5;
      value = 4 + static_cast<uint32_t>((acc >> 3) & 3);
    } else if ((acc & 15) == 7) {
      len = 8;
      value = 8 + static_cast<uint32_t>((acc >> 4) & 15);
    } else {
      len = 14;
      value = 24 + static_cast<uint32_t>((acc >> 4) & 1023);
    }
    if (len > accBits) return false;  // code runs past the header
    acc >>= len;
    accBits -= len;
    freq[i] = static_cast<uint16_t>(value);
  }
  const size_t usedBits = 8 * static_cast<size_t>(q - begin) - static_cast<size_t>(accBits);
  return (usedBits + 7) / 8 == static_cast<size_t>(end - begin);
}

// Reads and checks the header at s.p; on success the frequencies are in
// st.freq and the header plus both payloads are known to be in the input.
Status ReadLzfseHeader(const Stream& s, State& st, LzfseHeader& h) {
  const uint8_t* p = s.p;
  const size_t left = static_cast<size_t>(s.end - p);
  const uint32_t magic = Load32(p);
  if (magic == kMagicV1) {
    if (left < kV1HeaderSize) return Status::truncated;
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
    if (static_cast<uint64_t>(payloadBytes) !=
        static_cast<uint64_t>(h.literalPayloadBytes) + h.lmdPayloadBytes) {
      return Status::error;
    }
  } else {
    if (left < kV2FixedSize) return Status::truncated;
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
    if (h.headerSize < kV2FixedSize) return Status::error;
    if (h.headerSize > left) return Status::truncated;
    if (!DecodeFrequencies(p + kV2FixedSize, p + h.headerSize, st.freq)) return Status::error;
  }

  if (h.literalCount > kMaxLiterals || h.matchCount > kMaxMatches) return Status::error;
  // Groups of four literals; encoders pad to a multiple of 4.
  if (h.literalCount % 4 != 0) return Status::error;
  for (uint16_t ls : h.literalState) {
    if (ls >= kLiteralStates) return Status::error;
  }
  if (h.lState >= kLStates || h.mState >= kMStates || h.dState >= kDStates) return Status::error;
  if (static_cast<uint64_t>(h.literalPayloadBytes) + h.lmdPayloadBytes > left - h.headerSize) {
    return Status::truncated;
  }
  return Status::done;
}

uint32_t Sum(const uint16_t* f, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += f[i];
  return sum;
}

// k = log2(N) - floor(log2 f): the shift with N <= f * 2^k < 2N.
inline int Shift(uint32_t f, int log2N) { return log2N - (31 - std::countl_zero(f)); }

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
    const int k = Shift(f, log2N);
    const uint32_t j0 = ((2 * n) >> k) - f;
    for (uint32_t j = 0; j < f; ++j) {
      if (state >= n) return false;
      if (j < j0) {
        emit(state++, s, static_cast<uint32_t>(k), ((f + j) << k) - n);
      } else {
        emit(state++, s, static_cast<uint32_t>(k - 1), (j - j0) << (k - 1));
      }
    }
  }
  return state == n;
}

bool BuildLiteralTable(const uint16_t* freq, LiteralEntry* table) {
  static_assert(kLiteralStates == 1u << 10);
  return ForEachFseState(freq, kLiteralSymbols, 10, [table](uint32_t state, int s, uint32_t bits, uint32_t base) {
    table[state] = bits | (static_cast<uint32_t>(s) << 8) | (base << 16);
  });
}

bool BuildValueTable(const uint16_t* freq, int symbols, int log2N, const uint8_t* extra, const uint32_t* valueBase,
                     ValueEntry* table) {
  return ForEachFseState(freq, symbols, log2N, [&](uint32_t state, int s, uint32_t bits, uint32_t base) {
    table[state] = ValueEntry{static_cast<uint8_t>(bits + extra[s]), extra[s], static_cast<uint16_t>(base),
                              valueBase[s]};
  });
}

inline uint32_t DecodeValue(const ValueEntry* table, uint32_t& state, BackwardBits& bits) {
  const ValueEntry e = table[state];
  const uint64_t b = bits.Read(e.totalBits);
  state = e.nextBase + static_cast<uint32_t>(b >> e.extraBits);
  return e.valueBase + static_cast<uint32_t>(b & ((uint64_t{1} << e.extraBits) - 1));
}

inline uint8_t DecodeLiteral(const LiteralEntry* table, uint32_t& state, BackwardBits& bits) {
  const LiteralEntry e = table[state];
  state = (e >> 16) + static_cast<uint32_t>(bits.Read(static_cast<int>(e & 0xFF)));
  return static_cast<uint8_t>(e >> 8);
}

inline uint8_t DecodeLiteralChecked(const LiteralEntry* table, uint32_t& state, BackwardBits& bits) {
  const LiteralEntry e = table[state];
  state = (e >> 16) + static_cast<uint32_t>(bits.ReadChecked(static_cast<int>(e & 0xFF)));
  return static_cast<uint8_t>(e >> 8);
}

bool DecodeLiterals(const LzfseHeader& h, const uint8_t* payload, State& st) {
  BackwardBits bits;
  if (!bits.Init(payload, h.literalPayloadBytes, h.literalBits)) return false;
  uint32_t s0 = h.literalState[0], s1 = h.literalState[1], s2 = h.literalState[2], s3 = h.literalState[3];
  const LiteralEntry* table = st.literalTable;
  uint8_t* lit = st.literals;
  uint8_t* const litEnd = lit + h.literalCount;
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

// Copies m bytes from d bytes back; may write up to 15 bytes past dst + m.
inline void CopyMatchWide(uint8_t* dst, size_t d, size_t m) {
  const uint8_t* src = dst - d;
  uint8_t* const end = dst + m;
  if (d >= 16) {
    do {
      std::memcpy(dst, src, 16);
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (d >= 8) {
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else {
    // Short periods repeat bytes written moments ago: byte by byte.
    while (dst < end) *dst++ = *src++;
  }
}

// Exact forward copy (overlap repeats the pattern).
inline void CopyMatchExact(uint8_t* dst, size_t d, size_t m) {
  const uint8_t* src = dst - d;
  for (size_t i = 0; i < m; ++i) dst[i] = src[i];
}

inline void CopyLiteralsWide(uint8_t* dst, const uint8_t* src, size_t n) {
  uint8_t* const end = dst + n;
  do {
    std::memcpy(dst, src, 16);
    dst += 16;
    src += 16;
  } while (dst < end);
}

Status ExecuteTriples(Stream& s, const LzfseHeader& h, const uint8_t* payload, State& st) {
  BackwardBits bits;
  if (!bits.Init(payload, h.lmdPayloadBytes, h.lmdBits)) return Status::error;
  if (bits.Remaining() < 56) return Status::error;
  uint32_t lState = h.lState, mState = h.mState, dState = h.dState;
  const ValueEntry* lTable = st.lTable;
  const ValueEntry* mTable = st.mTable;
  const ValueEntry* dTable = st.dTable;
  const uint8_t* lit = st.literals;
  const uint8_t* const litEnd = lit + h.literalCount;
  uint8_t* const out = s.out;
  uint8_t* const outEnd = out + s.capacity;
  uint8_t* dst = out + s.pos;
  size_t blockLeft = h.rawBytes;
  size_t prevD = 0;  // none yet
  for (uint32_t i = 0; i < h.matchCount; ++i) {
    bits.Refill();
    // One triple reads at most 54 bits; genuine streams keep 64 in reserve.
    if (bits.nbits < 56) return Status::error;
    const size_t l = DecodeValue(lTable, lState, bits);
    const size_t m = DecodeValue(mTable, mState, bits);
    size_t d = DecodeValue(dTable, dState, bits);
    if (d == 0) {
      if (prevD == 0) return Status::error;
      d = prevD;
    } else {
      prevD = d;
    }
    if (l > static_cast<size_t>(litEnd - lit)) return Status::error;
    if (l + m > blockLeft) return Status::error;
    if (d > static_cast<size_t>(dst - out) + l) return Status::error;
    blockLeft -= l + m;
    if (l + m + kOutputSlack <= static_cast<size_t>(outEnd - dst)) {
      CopyLiteralsWide(dst, lit, l);
      dst += l;
      lit += l;
      if (m != 0) CopyMatchWide(dst, d, m);
      dst += m;
    } else {
      size_t room = static_cast<size_t>(outEnd - dst);
      if (l > room) {
        if (room != 0) std::memcpy(dst, lit, room);
        s.pos = s.capacity;
        return Status::outputFull;
      }
      if (l != 0) std::memcpy(dst, lit, l);
      dst += l;
      lit += l;
      room -= l;
      if (m > room) {
        CopyMatchExact(dst, d, room);
        s.pos = s.capacity;
        return Status::outputFull;
      }
      CopyMatchExact(dst, d, m);
      dst += m;
    }
  }
  s.pos = static_cast<size_t>(dst - out);
  // The block must produce exactly the bytes its header announces.
  if (blockLeft != 0) return Status::error;
  return Status::done;
}

Status DecodeLzfseBlock(Stream& s, State& st) {
  LzfseHeader h;
  const Status hs = ReadLzfseHeader(s, st, h);
  if (hs != Status::done) return hs;

  const uint16_t* lFreq = st.freq;
  const uint16_t* mFreq = lFreq + kLSymbols;
  const uint16_t* dFreq = mFreq + kMSymbols;
  const uint16_t* literalFreq = dFreq + kDSymbols;
  const uint32_t lSum = Sum(lFreq, kLSymbols), mSum = Sum(mFreq, kMSymbols);
  const uint32_t dSum = Sum(dFreq, kDSymbols), literalSum = Sum(literalFreq, kLiteralSymbols);
  if (lSum > kLStates || mSum > kMStates || dSum > kDStates || literalSum > kLiteralStates) return Status::error;
  // A table in use must give every state a symbol, or a state could reach
  // an unassigned entry.
  if (h.matchCount > 0) {
    if (lSum != kLStates || mSum != kMStates || dSum != kDStates) return Status::error;
    if (!BuildValueTable(lFreq, kLSymbols, 6, kLExtraBits, kLBaseValue, st.lTable) ||
        !BuildValueTable(mFreq, kMSymbols, 6, kMExtraBits, kMBaseValue, st.mTable) ||
        !BuildValueTable(dFreq, kDSymbols, 8, kD.extra, kD.base, st.dTable)) {
      return Status::error;
    }
  }
  if (h.literalCount > 0) {
    if (literalSum != kLiteralStates) return Status::error;
    if (!BuildLiteralTable(literalFreq, st.literalTable)) return Status::error;
  }

  const uint8_t* literalPayload = s.p + h.headerSize;
  const uint8_t* lmdPayload = literalPayload + h.literalPayloadBytes;
  const uint8_t* next = lmdPayload + h.lmdPayloadBytes;
  if (!DecodeLiterals(h, literalPayload, st)) return Status::error;
  const Status es = ExecuteTriples(s, h, lmdPayload, st);
  if (es != Status::done) return es;
  s.p = next;
  return Status::done;
}

Status DecodeRawBlock(Stream& s) {
  if (static_cast<size_t>(s.end - s.p) < 8) return Status::truncated;
  const size_t n = Load32(s.p + 4);
  const uint8_t* src = s.p + 8;
  if (n > static_cast<size_t>(s.end - src)) return Status::truncated;
  const size_t room = s.capacity - s.pos;
  if (n > room) {
    if (room != 0) std::memcpy(s.out + s.pos, src, room);
    s.pos = s.capacity;
    return Status::outputFull;
  }
  if (n != 0) std::memcpy(s.out + s.pos, src, n);
  s.pos += n;
  s.p = src + n;
  return Status::done;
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
    } else if (op == 0x06) {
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
Status DecodeLzvnBlock(Stream& s) {
  if (static_cast<size_t>(s.end - s.p) < 12) return Status::truncated;
  const size_t rawBytes = Load32(s.p + 4);
  const size_t payloadBytes = Load32(s.p + 8);
  const uint8_t* p = s.p + 12;
  if (payloadBytes > static_cast<size_t>(s.end - p)) return Status::truncated;
  if (rawBytes == 0) return Status::error;  // eos is only valid after output
  const uint8_t* const pend = p + payloadBytes;
  uint8_t* const out = s.out;
  uint8_t* const outEnd = out + s.capacity;
  uint8_t* dst = out + s.pos;
  size_t blockLeft = rawBytes;
  size_t prevD = 0;  // none yet
  for (;;) {
    if (p == pend) return Status::error;  // payload used up without eos
    const uint8_t op = *p;
    size_t len, l = 0, m = 0, d = 0;
    bool match = true;
    switch (kVn.cls[op]) {
      case VnClass::sd:
        if (static_cast<size_t>(pend - p) < 2) return Status::error;
        len = 2;
        l = op >> 6;
        m = ((op >> 3) & 7) + 3;
        d = (static_cast<size_t>(op & 7) << 8) | p[1];
        break;
      case VnClass::md: {
        if (static_cast<size_t>(pend - p) < 3) return Status::error;
        len = 3;
        const size_t w = Load16(p + 1);
        l = (op >> 3) & 3;
        m = ((static_cast<size_t>(op & 7) << 2) | (w & 3)) + 3;
        d = w >> 2;
        break;
      }
      case VnClass::ld:
        if (static_cast<size_t>(pend - p) < 3) return Status::error;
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
        if (static_cast<size_t>(pend - p) < 2) return Status::error;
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
        if (static_cast<size_t>(pend - p) < 2) return Status::error;
        len = 2;
        m = static_cast<size_t>(p[1]) + 16;
        d = prevD;
        break;
      case VnClass::nop:
        ++p;
        continue;
      case VnClass::eos:
        if (static_cast<size_t>(pend - p) != 8) return Status::error;  // not exactly the last 8 bytes
        if (blockLeft != 0) return Status::error;
        s.pos = static_cast<size_t>(dst - out);
        s.p = pend;
        return Status::done;
      case VnClass::undefined:
      default:
        return Status::error;
    }
    if (l > static_cast<size_t>(pend - p) - len) return Status::error;
    const uint8_t* lit = p + len;
    p = lit + l;
    if (l + m > blockLeft) return Status::error;
    if (match) {
      // After the literals, the distance must reach into the output.
      if (d == 0 || d > static_cast<size_t>(dst - out) + l) return Status::error;
      prevD = d;
    }
    blockLeft -= l + m;
    const size_t room = static_cast<size_t>(outEnd - dst);
    if (l + m + kOutputSlack <= room && l + 16 <= static_cast<size_t>(pend - lit)) {
      if (l != 0) CopyLiteralsWide(dst, lit, l);
      dst += l;
      if (m != 0) CopyMatchWide(dst, d, m);
      dst += m;
      continue;
    }
    if (l > room) {
      if (room != 0) std::memcpy(dst, lit, room);
      s.pos = s.capacity;
      return Status::outputFull;
    }
    if (l != 0) std::memcpy(dst, lit, l);
    dst += l;
    if (m > room - l) {
      CopyMatchExact(dst, d, room - l);
      s.pos = s.capacity;
      return Status::outputFull;
    }
    CopyMatchExact(dst, d, m);
    dst += m;
  }
}

}  // namespace

size_t DecodeBuffer(uint8_t* out, size_t capacity, const uint8_t* in, size_t inSize, void* scratch) {
  // The scratch area may have any alignment.
  const uintptr_t raw = reinterpret_cast<uintptr_t>(scratch);
  const uintptr_t aligned = (raw + alignof(State) - 1) & ~static_cast<uintptr_t>(alignof(State) - 1);
  // Default-initialising a trivial type starts its lifetime without writing.
  State& st = *new (static_cast<uint8_t*>(scratch) + (aligned - raw)) State;

  Stream s{out, capacity, 0, in, in + inSize};
  Status result;
  for (;;) {
    if (static_cast<size_t>(s.end - s.p) < 4) {
      result = Status::truncated;  // includes a missing end-of-stream block
      break;
    }
    const uint32_t magic = Load32(s.p);
    if (magic == kMagicEnd) {
      result = Status::done;
      break;
    }
    if (magic == kMagicRaw) {
      result = DecodeRawBlock(s);
    } else if (magic == kMagicLzvn) {
      result = DecodeLzvnBlock(s);
    } else if (magic == kMagicV1 || magic == kMagicV2) {
      result = DecodeLzfseBlock(s, st);
    } else {
      result = Status::error;
    }
    if (result != Status::done) break;
  }
  if (result == Status::done) return s.pos;
  return result == Status::outputFull ? capacity : 0;
}

}  // namespace qxc_frozen
