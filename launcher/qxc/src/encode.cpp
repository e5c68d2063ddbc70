// Stream encoder for our own tools. A hash-chain parser with one step of
// lazy matching feeds either LZVN (short inputs) or LZFSE v2 blocks; any
// block that would not shrink is stored raw instead.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "format.h"
#include "qxc/qxc.h"

namespace qxc {
namespace {

constexpr size_t kMinMatch = 4;
constexpr size_t kLzvnThreshold = 4096;  // shorter inputs: one LZVN block
constexpr size_t kLzvnMaxDistance = 65535;
constexpr size_t kLzfseMaxDistance = format::kDCodes.Max();
constexpr int kMaxHashBits = 17;
constexpr size_t kWindow = size_t{1} << 18;  // power of two above every distance
constexpr int kChainDepth = 48;

constexpr uint32_t kMaxL = format::kLCodes.Max();
constexpr uint32_t kMaxM = format::kMCodes.Max();
constexpr size_t kBlockMaxTriples = format::kMaxMatches;
constexpr size_t kBlockMaxLiterals = format::kMaxLiterals - 4;  // room for the padding to a multiple of 4

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutRawBlock(std::vector<uint8_t>& out, const uint8_t* data, size_t n) {
  Put32(out, format::kMagicRaw);
  Put32(out, static_cast<uint32_t>(n));
  out.insert(out.end(), data, data + n);
}

// One parsed step: `literals` bytes copied, then `match` bytes from
// `distance` back (match 0 only for the final literals).
struct Sequence {
  uint32_t literals;
  uint32_t match;
  uint32_t distance;
};

class MatchFinder {
 public:
  MatchFinder(const uint8_t* in, size_t size, size_t maxDistance)
      : in_(in), size_(size), maxDistance_(maxDistance), hashBits_(HashBits(size)), head_(size_t{1} << hashBits_, -1),
        chain_(std::min(kWindow, std::bit_ceil(std::max<size_t>(size, 1))), -1) {}

  void Insert(size_t pos) {
    if (pos + kMinMatch > size_) return;
    const uint32_t h = Hash(pos);
    chain_[pos & (chain_.size() - 1)] = head_[h];
    head_[h] = static_cast<int64_t>(pos);
  }

  // Longest match for pos among earlier positions (call before Insert(pos)).
  Sequence Find(size_t pos) const {
    Sequence best{0, 0, 0};
    if (pos + kMinMatch > size_) return best;
    const size_t limit = size_ - pos;
    int64_t cand = head_[Hash(pos)];
    for (int depth = 0; depth < kChainDepth && cand >= 0; ++depth) {
      const size_t c = static_cast<size_t>(cand);
      if (pos - c > maxDistance_) break;
      if (in_[c + best.match] == in_[pos + best.match]) {
        size_t len = 0;
        while (len < limit && in_[c + len] == in_[pos + len]) ++len;
        if (len > best.match) {
          best.match = static_cast<uint32_t>(len);
          best.distance = static_cast<uint32_t>(pos - c);
          if (len == limit) break;
        }
      }
      const int64_t next = chain_[c & (chain_.size() - 1)];
      if (next >= cand) break;
      cand = next;
    }
    if (best.match < kMinMatch) best = Sequence{0, 0, 0};
    return best;
  }

 private:
  uint32_t Hash(size_t pos) const {
    uint32_t v;
    std::memcpy(&v, in_ + pos, 4);
    return (v * 2654435761u) >> (32 - hashBits_);
  }

  // Small inputs get a small table: clearing it dominates otherwise.
  static int HashBits(size_t size) {
    const int bits = static_cast<int>(std::bit_width(size));
    return std::clamp(bits, 8, kMaxHashBits);
  }

  const uint8_t* in_;
  size_t size_;
  size_t maxDistance_;
  int hashBits_;
  std::vector<int64_t> head_;
  std::vector<int64_t> chain_;
};

std::vector<Sequence> Parse(const uint8_t* in, size_t size, size_t maxDistance) {
  std::vector<Sequence> seqs;
  MatchFinder finder(in, size, maxDistance);
  size_t pos = 0, anchor = 0;
  while (pos + kMinMatch <= size) {
    Sequence m = finder.Find(pos);
    finder.Insert(pos);
    if (m.match == 0) {
      ++pos;
      continue;
    }
    // One step of lazy matching: a clearly longer match one byte later wins.
    if (pos + 1 + kMinMatch <= size) {
      const Sequence next = finder.Find(pos + 1);
      if (next.match > m.match + 1) {
        ++pos;
        finder.Insert(pos);
        m = next;
      }
    }
    seqs.push_back(Sequence{static_cast<uint32_t>(pos - anchor), m.match, m.distance});
    const size_t end = pos + m.match;
    for (++pos; pos < end; ++pos) finder.Insert(pos);
    anchor = end;
  }
  if (anchor < size) seqs.push_back(Sequence{static_cast<uint32_t>(size - anchor), 0, 0});
  return seqs;
}

// ---- LZVN ----------------------------------------------------------------

void LzvnLiterals(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
  while (n > 0) {
    size_t chunk;
    if (n >= 16) {
      chunk = std::min<size_t>(n, 271);
      out.push_back(0xE0);
      out.push_back(static_cast<uint8_t>(chunk - 16));
    } else {
      chunk = n;
      out.push_back(static_cast<uint8_t>(0xE0 | chunk));
    }
    out.insert(out.end(), p, p + chunk);
    p += chunk;
    n -= chunk;
  }
}

// Match bytes at the previous distance.
void LzvnRepeat(std::vector<uint8_t>& out, size_t m) {
  while (m > 0) {
    const size_t chunk = std::min<size_t>(m, 271);
    if (chunk >= 16) {
      out.push_back(0xF0);
      out.push_back(static_cast<uint8_t>(chunk - 16));
    } else {
      out.push_back(static_cast<uint8_t>(0xF0 | chunk));
    }
    m -= chunk;
  }
}

std::vector<uint8_t> LzvnPayload(const uint8_t* in, const std::vector<Sequence>& seqs) {
  // Longest match the 3-bit field allows next to 0..3 literals (the opcode
  // map leaves the rest undefined).
  static constexpr size_t kMaxShortMatch[4] = {10, 8, 6, 4};
  std::vector<uint8_t> out;
  const uint8_t* p = in;
  size_t prevD = 0;
  for (const Sequence& s : seqs) {
    size_t l = s.literals;
    if (s.match == 0 || l > 3) {
      LzvnLiterals(out, p, l);
      p += l;
      l = 0;
    }
    if (s.match == 0) continue;
    size_t m = s.match;
    const size_t d = s.distance;
    size_t first;
    if (d == prevD && l == 0) {
      first = 0;
    } else if (d == prevD) {
      first = std::min(m, kMaxShortMatch[l]);
      out.push_back(static_cast<uint8_t>((l << 6) | ((first - 3) << 3) | 6));
    } else if (d < 1536) {
      first = std::min(m, kMaxShortMatch[l]);
      out.push_back(static_cast<uint8_t>((l << 6) | ((first - 3) << 3) | (d >> 8)));
      out.push_back(static_cast<uint8_t>(d & 0xFF));
    } else if (d < 16384) {
      first = std::min<size_t>(m, 34);
      const size_t v = first - 3;
      const size_t w = (d << 2) | (v & 3);
      out.push_back(static_cast<uint8_t>(0xA0 | (l << 3) | (v >> 2)));
      out.push_back(static_cast<uint8_t>(w & 0xFF));
      out.push_back(static_cast<uint8_t>(w >> 8));
    } else {
      first = std::min(m, kMaxShortMatch[l]);
      out.push_back(static_cast<uint8_t>((l << 6) | ((first - 3) << 3) | 7));
      out.push_back(static_cast<uint8_t>(d & 0xFF));
      out.push_back(static_cast<uint8_t>(d >> 8));
    }
    out.insert(out.end(), p, p + l);
    p += l + s.match;
    prevD = d;
    LzvnRepeat(out, m - first);
  }
  out.push_back(format::kLzvnEos);  // end of payload: opcode and zero bytes
  out.insert(out.end(), format::kLzvnEosSize - 1, 0);
  return out;
}

// ---- LZFSE v2 ------------------------------------------------------------

struct Triple {
  uint32_t l;
  uint32_t m;
  uint32_t d;  // 0 = the block's previous distance
};

struct SymbolCode {
  uint8_t symbol;
  uint8_t extraBits;
  uint32_t extra;
};

// The symbol whose range holds v (v at most codes.Max()).
template <int Symbols>
SymbolCode Code(const format::ValueCodes<Symbols>& codes, uint32_t v) {
  const auto s = static_cast<uint8_t>(std::upper_bound(codes.base, codes.base + Symbols, v) - codes.base - 1);
  return {s, codes.extra[s], v - codes.base[s]};
}

// Scales counts to frequencies summing to exactly n, every used symbol >= 1.
void Normalize(const uint32_t* counts, int symbols, uint32_t n, uint16_t* freq) {
  uint64_t total = 0;
  for (int s = 0; s < symbols; ++s) total += counts[s];
  if (total == 0) {
    std::fill(freq, freq + symbols, uint16_t{0});
    return;
  }
  int64_t sum = 0;
  int largest = 0;
  for (int s = 0; s < symbols; ++s) {
    if (counts[s] == 0) {
      freq[s] = 0;
      continue;
    }
    uint64_t f = (static_cast<uint64_t>(counts[s]) * n + total / 2) / total;
    if (f == 0) f = 1;
    freq[s] = static_cast<uint16_t>(f);
    sum += static_cast<int64_t>(f);
    if (counts[s] > counts[largest]) largest = s;
  }
  while (sum != static_cast<int64_t>(n)) {
    if (sum < static_cast<int64_t>(n)) {
      freq[largest] = static_cast<uint16_t>(freq[largest] + (static_cast<int64_t>(n) - sum));
      sum = n;
    } else {
      // Take from the biggest frequency that can give.
      int big = -1;
      for (int s = 0; s < symbols; ++s) {
        if (freq[s] > 1 && (big < 0 || freq[s] > freq[big])) big = s;
      }
      const int64_t give = std::min<int64_t>(sum - static_cast<int64_t>(n), freq[big] - 1);
      const int64_t step = std::max<int64_t>(1, std::min<int64_t>(give, freq[big] / 4));
      freq[big] = static_cast<uint16_t>(freq[big] - step);
      sum -= step;
    }
  }
}

// Encoder side of one FSE table: for each symbol its first state, f, k, j0.
struct FseEncoder {
  uint32_t n = 0;
  int log2N = 0;
  std::vector<uint32_t> first, f, k, j0;

  FseEncoder(const uint16_t* freq, int symbols, int log2n) : n(1u << log2n), log2N(log2n) {
    first.resize(symbols);
    f.resize(symbols);
    k.resize(symbols);
    j0.resize(symbols);
    uint32_t state = 0;
    for (int s = 0; s < symbols; ++s) {
      first[s] = state;
      f[s] = freq[s];
      if (freq[s] != 0) {
        k[s] = static_cast<uint32_t>(format::FseShift(freq[s], log2n));
        j0[s] = ((2 * n) >> k[s]) - f[s];
      }
      state += freq[s];
    }
  }

  // Given the state the decoder reaches after `s`, returns the state it
  // decodes `s` from and the bits it reads on the way.
  void Step(int s, uint32_t& state, uint32_t& bits, uint32_t& nbits) const {
    const uint32_t y = state;
    const uint32_t kk = k[s];
    uint32_t j;
    if (kk > 0 && y < ((f[s] - j0[s]) << (kk - 1))) {
      j = j0[s] + (y >> (kk - 1));
      nbits = kk - 1;
      bits = y & ((1u << (kk - 1)) - 1);
    } else {
      j = ((y + n) >> kk) - f[s];
      nbits = kk;
      bits = (y + n) & ((1u << kk) - 1);
    }
    state = first[s] + j;
  }
};

class BitWriter {
 public:
  void Write(uint64_t value, uint32_t nbits) {
    accum_ |= value << used_;
    used_ += nbits;
    while (used_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(accum_));
      accum_ >>= 8;
      used_ -= 8;
    }
  }
  // Returns the bytes and the final bit offset (-7..0).
  std::vector<uint8_t> Finish(int32_t& finalBits) {
    finalBits = 0;
    if (used_ > 0) {
      bytes_.push_back(static_cast<uint8_t>(accum_));
      finalBits = static_cast<int32_t>(used_) - 8;
    }
    accum_ = 0;
    used_ = 0;
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t accum_ = 0;
  uint32_t used_ = 0;
};

void WriteFrequencyCode(BitWriter& w, uint32_t v) {
  if (v < 2) {
    w.Write(v << 1, 2);
  } else if (v < 4) {
    w.Write(1 | ((v - 2) << 2), 3);
  } else if (v < 8) {
    w.Write(3 | ((v - 4) << 3), 5);
  } else if (v < 24) {
    w.Write(7 | ((v - 8) << 4), 8);
  } else {
    w.Write(15 | ((v - 24) << 4), 14);
  }
}

// Encodes one LZFSE v2 block from its triples and literals.
std::vector<uint8_t> LzfseBlock(const std::vector<Triple>& triples, std::vector<uint8_t> literals, uint32_t rawBytes) {
  while (literals.size() % 4 != 0) literals.push_back(0);

  using namespace format;
  std::array<uint32_t, kLSymbols> lCount{};
  std::array<uint32_t, kMSymbols> mCount{};
  std::array<uint32_t, kDSymbols> dCount{};
  std::array<uint32_t, kLiteralSymbols> litCount{};
  for (uint8_t b : literals) ++litCount[b];
  for (const Triple& t : triples) {
    ++lCount[Code(kLCodes, t.l).symbol];
    ++mCount[Code(kMCodes, t.m).symbol];
    ++dCount[Code(kDCodes, t.d).symbol];
  }
  uint16_t freq[kFreqCount];
  uint16_t* lFreq = freq;
  uint16_t* mFreq = lFreq + kLSymbols;
  uint16_t* dFreq = mFreq + kMSymbols;
  uint16_t* litFreq = dFreq + kDSymbols;
  Normalize(lCount.data(), kLSymbols, kLStates, lFreq);
  Normalize(mCount.data(), kMSymbols, kMStates, mFreq);
  Normalize(dCount.data(), kDSymbols, kDStates, dFreq);
  Normalize(litCount.data(), kLiteralSymbols, kLiteralStates, litFreq);

  // Literal stream: written last literal first, so the decoder reads the
  // first literal first; literal i belongs to state i % 4.
  BitWriter litBits;
  uint32_t litState[4] = {0, 0, 0, 0};
  if (!literals.empty()) {
    const FseEncoder enc(litFreq, kLiteralSymbols, kLiteralLog2States);
    for (size_t i = literals.size(); i-- > 0;) {
      uint32_t bits, nbits;
      enc.Step(literals[i], litState[i & 3], bits, nbits);
      litBits.Write(bits, nbits);
    }
  }
  int32_t literalFinal = 0;
  const std::vector<uint8_t> litPayload = litBits.Finish(literalFinal);

  // L/M/D stream: 64 bits of padding the decoder never reads, then the
  // triples last to first, D, M, L within each so that L comes out first.
  BitWriter lmdBits;
  lmdBits.Write(0, 32);
  lmdBits.Write(0, 32);
  uint32_t lState = 0, mState = 0, dState = 0;
  {
    const FseEncoder lEnc(lFreq, kLSymbols, kLLog2States), mEnc(mFreq, kMSymbols, kMLog2States);
    const FseEncoder dEnc(dFreq, kDSymbols, kDLog2States);
    auto put = [&](const FseEncoder& enc, const SymbolCode& c, uint32_t& state) {
      uint32_t bits, nbits;
      enc.Step(c.symbol, state, bits, nbits);
      lmdBits.Write((static_cast<uint64_t>(bits) << c.extraBits) | c.extra, nbits + c.extraBits);
    };
    for (size_t i = triples.size(); i-- > 0;) {
      put(dEnc, Code(kDCodes, triples[i].d), dState);
      put(mEnc, Code(kMCodes, triples[i].m), mState);
      put(lEnc, Code(kLCodes, triples[i].l), lState);
    }
  }
  int32_t lmdFinal = 0;
  const std::vector<uint8_t> lmdPayload = lmdBits.Finish(lmdFinal);

  BitWriter tableBits;
  for (uint16_t f : freq) WriteFrequencyCode(tableBits, f);
  int32_t unusedTableBits = 0;
  const std::vector<uint8_t> tables = tableBits.Finish(unusedTableBits);

  const uint64_t headerSize = kV2FixedSize + tables.size();
  const uint64_t f0 = static_cast<uint64_t>(literals.size()) | (static_cast<uint64_t>(litPayload.size()) << 20) |
                      (static_cast<uint64_t>(triples.size()) << 40) |
                      (static_cast<uint64_t>(literalFinal + 7) << 60);
  const uint64_t f1 = static_cast<uint64_t>(litState[0]) | (static_cast<uint64_t>(litState[1]) << 10) |
                      (static_cast<uint64_t>(litState[2]) << 20) | (static_cast<uint64_t>(litState[3]) << 30) |
                      (static_cast<uint64_t>(lmdPayload.size()) << 40) |
                      (static_cast<uint64_t>(lmdFinal + 7) << 60);
  const uint64_t f2 = headerSize | (static_cast<uint64_t>(lState) << 32) | (static_cast<uint64_t>(mState) << 42) |
                      (static_cast<uint64_t>(dState) << 52);
  std::vector<uint8_t> block;
  block.reserve(headerSize + litPayload.size() + lmdPayload.size());
  Put32(block, kMagicV2);
  Put32(block, rawBytes);
  Put64(block, f0);
  Put64(block, f1);
  Put64(block, f2);
  block.insert(block.end(), tables.begin(), tables.end());
  block.insert(block.end(), litPayload.begin(), litPayload.end());
  block.insert(block.end(), lmdPayload.begin(), lmdPayload.end());
  return block;
}

// Collects triples into blocks within the format's limits and writes each
// block as LZFSE or, when that does not pay, raw.
class LzfseWriter {
 public:
  LzfseWriter(const uint8_t* in, std::vector<uint8_t>& out) : in_(in), out_(out) {}

  void Add(const Sequence& s) {
    uint32_t l = s.literals;
    // Literal-only triples carry long literal runs (and the final ones).
    while (l > kMaxL || (s.match == 0 && l > 0)) {
      const uint32_t chunk = std::min(l, kMaxL);
      Push(chunk, 0, 0);
      l -= chunk;
    }
    uint32_t m = s.match;
    bool firstPiece = true;
    while (m > 0) {
      const uint32_t chunk = std::min(m, kMaxM);
      Push(firstPiece ? l : 0, chunk, s.distance);
      firstPiece = false;
      m -= chunk;
    }
  }

  void Flush() {
    if (triples_.empty()) return;
    std::vector<uint8_t> block = LzfseBlock(triples_, std::move(literals_), static_cast<uint32_t>(rawBytes_));
    if (block.size() < rawBytes_ + format::kRawHeaderSize) {
      out_.insert(out_.end(), block.begin(), block.end());
    } else {
      PutRawBlock(out_, in_ + blockStart_, rawBytes_);
    }
    blockStart_ += rawBytes_;
    rawBytes_ = 0;
    triples_.clear();
    literals_ = std::vector<uint8_t>();
    prevD_ = 0;
  }

 private:
  // distance 0 = literals only
  void Push(uint32_t l, uint32_t m, uint32_t distance) {
    if (triples_.size() == kBlockMaxTriples || literals_.size() + l > kBlockMaxLiterals) Flush();
    const size_t at = blockStart_ + rawBytes_;
    literals_.insert(literals_.end(), in_ + at, in_ + at + l);
    uint32_t code;
    if (distance == 0) {
      // Literal-only: any distance within the output will do; the repeat
      // code is the cheapest, 1 is always valid after a literal.
      code = prevD_ != 0 ? 0 : 1;
      if (prevD_ == 0) prevD_ = 1;
    } else if (distance == prevD_) {
      code = 0;
    } else {
      code = distance;
      prevD_ = distance;
    }
    triples_.push_back(Triple{l, m, code});
    rawBytes_ += l + m;
  }

  const uint8_t* in_;
  std::vector<uint8_t>& out_;
  size_t blockStart_ = 0;
  size_t rawBytes_ = 0;
  std::vector<Triple> triples_;
  std::vector<uint8_t> literals_;
  uint32_t prevD_ = 0;
};

}  // namespace

std::vector<uint8_t> Encode(const uint8_t* in, size_t inSize) {
  std::vector<uint8_t> out;
  if (inSize < 8) {
    PutRawBlock(out, in, inSize);
  } else if (inSize < kLzvnThreshold) {
    const std::vector<uint8_t> payload = LzvnPayload(in, Parse(in, inSize, kLzvnMaxDistance));
    if (payload.size() + format::kLzvnHeaderSize < inSize + format::kRawHeaderSize) {
      Put32(out, format::kMagicLzvn);
      Put32(out, static_cast<uint32_t>(inSize));
      Put32(out, static_cast<uint32_t>(payload.size()));
      out.insert(out.end(), payload.begin(), payload.end());
    } else {
      PutRawBlock(out, in, inSize);
    }
  } else {
    LzfseWriter writer(in, out);
    for (const Sequence& s : Parse(in, inSize, kLzfseMaxDistance)) writer.Add(s);
    writer.Flush();
  }
  Put32(out, format::kMagicEnd);
  return out;
}

}  // namespace qxc
