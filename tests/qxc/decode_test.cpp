// Decoder: the published vectors, capacity cuts, truncations, hand-built
// malformed blocks and the growth rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode_internal.h"
#include "qxc/qxc.h"
#include "qxc_test_util.h"

namespace qxc::test {
namespace {

struct GoodVector {
  const char* name;
  size_t size;
};

constexpr GoodVector kGood[] = {
    {"empty", 0},          {"one_byte", 1},           {"text_600", 600},         {"text_3900", 3900},
    {"text_8k", 8192},     {"repetitive_48k", 46246}, {"zeros_1m", 1048576},     {"random_64k", 65536},
    {"random_64k_lzfse", 65536}, {"elf_small", 39760}, {"mixed_330k", 329529},   {"text_8k_v1", 8192},
    {"mixed_330k_v1", 329529},   {"lzvn_opcodes", 1842}, {"multi_kind", 48889}, {"eos_only", 0},
    {"lzfse_tiny", 31},
};

constexpr const char* kMalformed[] = {
    "bad_truncated_lzfse", "bad_truncated_lzvn", "bad_no_end_of_stream", "bad_published_prefix",
    "bad_published_prefix_3rd_block", "bad_freq_sum", "bad_freq_header_size", "bad_freq_sum_v1",
    "bad_lzvn_payload_short", "bad_raw_overrun", "bad_lzvn_distance", "bad_lzfse_distance",
    "bad_lzfse_literal_overrun", "bad_too_many_matches",
    // Accepted by the lax reference decoder; rejected here.
    "strict_literal_overrun", "strict_lzvn_no_distance", "strict_raw_count",
};

Bytes LoadVector(const std::string& file) {
  bool ok = false;
  Bytes b = ReadFileBytes(VectorPath(file), &ok);
  EXPECT_TRUE(ok) << "missing test vector " << VectorPath(file);
  return b;
}

TEST(QxcVectors, GoodVectorsDecodeToTheirOriginals) {
  std::vector<uint8_t> scratch(kScratchSize);
  for (const GoodVector& v : kGood) {
    SCOPED_TRACE(v.name);
    const Bytes stream = LoadVector(std::string(v.name) + ".qxc");
    const Bytes original = LoadVector(std::string(v.name) + ".bin");
    ASSERT_EQ(original.size(), v.size);

    // Exact capacity, then one byte more; caller scratch and none.
    for (size_t extra : {size_t{0}, size_t{1}}) {
      Bytes out(v.size + extra);
      EXPECT_EQ(DecodeBuffer(out.data(), out.size(), stream.data(), stream.size(), scratch.data()), v.size);
      EXPECT_TRUE(std::equal(original.begin(), original.end(), out.begin()));
      std::fill(out.begin(), out.end(), uint8_t{0});
      EXPECT_EQ(DecodeBuffer(out.data(), out.size(), stream.data(), stream.size(), nullptr), v.size);
      EXPECT_TRUE(std::equal(original.begin(), original.end(), out.begin()));
    }

    size_t written = 99;
    Bytes out(v.size + 1);
    EXPECT_EQ(DecodeBufferStatus(out.data(), out.size(), stream.data(), stream.size(), scratch.data(), &written),
              DecodeStatus::done);
    EXPECT_EQ(written, v.size);

    const std::optional<Bytes> grown = DecodeGrowing(stream.data(), stream.size());
    if (v.size == 0) {
      EXPECT_FALSE(grown.has_value()) << "0 bytes is indistinguishable from a failure";
    } else {
      ASSERT_TRUE(grown.has_value());
      EXPECT_EQ(*grown, original);
    }
  }
}

// When the output does not fit, exactly `capacity` correct bytes are
// written and nothing past them.
TEST(QxcVectors, OutputFullWritesTheCorrectPrefixAndNoMore) {
  constexpr size_t kGuard = 64;
  std::vector<uint8_t> scratch(kScratchSize);
  for (const GoodVector& v : kGood) {
    if (v.size < 2) continue;
    SCOPED_TRACE(v.name);
    const Bytes stream = LoadVector(std::string(v.name) + ".qxc");
    const Bytes original = LoadVector(std::string(v.name) + ".bin");
    for (size_t capacity : {size_t{1}, v.size / 3, v.size / 2 + 1, v.size - 1}) {
      SCOPED_TRACE(capacity);
      Bytes out(capacity + kGuard, 0xA5);
      EXPECT_EQ(DecodeBuffer(out.data(), capacity, stream.data(), stream.size(), scratch.data()), capacity);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(capacity), original.begin()));
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(capacity), out.end(),
                              [](uint8_t b) { return b == 0xA5; }));
    }
  }
}

TEST(QxcVectors, MalformedVectorsAreRejected) {
  std::vector<uint8_t> scratch(kScratchSize);
  Bytes out(2 << 20);
  for (const char* name : kMalformed) {
    SCOPED_TRACE(name);
    const Bytes stream = LoadVector(std::string(name) + ".qxc");
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(DecodeBuffer(out.data(), out.size(), stream.data(), stream.size(), scratch.data()), 0u);
    EXPECT_FALSE(DecodeGrowing(stream.data(), stream.size()).has_value());
    EXPECT_EQ(DecodeGrowingReport(stream.data(), stream.size()).status, DecodeStatus::malformed);
  }
}

// Every proper prefix of a valid stream lacks its end block at least.
TEST(QxcVectors, EveryTruncationIsRejected) {
  std::vector<uint8_t> scratch(kScratchSize);
  for (const char* name : {"text_600", "text_3900", "lzvn_opcodes", "lzfse_tiny", "text_8k", "text_8k_v1",
                           "multi_kind", "one_byte"}) {
    SCOPED_TRACE(name);
    const Bytes stream = LoadVector(std::string(name) + ".qxc");
    const Bytes original = LoadVector(std::string(name) + ".bin");
    Bytes out(original.size() + 64);
    const size_t step = stream.size() > 4096 ? 37 : 1;
    for (size_t n = 0; n < stream.size(); n += step) {
      // An exact-size heap copy lets the sanitizers see any read past the end.
      std::unique_ptr<uint8_t[]> cut(new uint8_t[n + 1]);
      std::memcpy(cut.get(), stream.data(), n);
      ASSERT_EQ(DecodeBuffer(out.data(), out.size(), cut.get(), n, scratch.data()), 0u) << "prefix " << n;
    }
  }
}

// DecodeInPieces over a stream in memory, handed out `step` bytes a read.
struct Pieces {
  PieceDecode result;
  Bytes out;
  size_t largestWrite = 0;
};
Pieces DecodePieces(const Bytes& stream, size_t step, uint64_t limit = UINT64_MAX) {
  Pieces pieces;
  size_t at = 0;
  const PieceReader read = [&](uint8_t* to, size_t n) {
    size_t got = 0;
    while (got < n && at < stream.size()) {
      const size_t chunk = std::min({n - got, step, stream.size() - at});
      std::memcpy(to + got, stream.data() + at, chunk);
      got += chunk;
      at += chunk;
    }
    return got;
  };
  const PieceWriter write = [&](const uint8_t* from, size_t n) {
    pieces.out.insert(pieces.out.end(), from, from + n);
    pieces.largestWrite = std::max(pieces.largestWrite, n);
    return true;
  };
  pieces.result = DecodeInPieces(stream.size(), read, write, limit);
  return pieces;
}

// In pieces every stream decodes as it does whole: the same bytes, the same
// refusals, the same cut at a limit.
TEST(QxcPieces, EveryVectorDecodesAsItDoesWhole) {
  for (const GoodVector& v : kGood) {
    SCOPED_TRACE(v.name);
    const Bytes stream = LoadVector(std::string(v.name) + ".qxc");
    const Bytes original = LoadVector(std::string(v.name) + ".bin");
    for (size_t step : {size_t{1} << 30, size_t{7}}) {
      const Pieces pieces = DecodePieces(stream, step);
      EXPECT_EQ(pieces.result.status, DecodeStatus::done);
      EXPECT_EQ(pieces.result.written, v.size);
      EXPECT_EQ(pieces.out, original);
    }
    if (v.size < 2) continue;
    for (uint64_t limit : {uint64_t{1}, uint64_t{v.size / 3}, uint64_t{v.size - 1}}) {
      const Pieces cut = DecodePieces(stream, 4096, limit);
      EXPECT_EQ(cut.result.status, DecodeStatus::outputFull);
      EXPECT_EQ(cut.out, Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(limit)));
    }
  }
  for (const char* name : kMalformed) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DecodePieces(LoadVector(std::string(name) + ".qxc"), 1000).result.status, DecodeStatus::malformed);
  }
  for (const char* name : {"text_3900", "lzvn_opcodes", "text_8k_v1", "multi_kind"}) {
    SCOPED_TRACE(name);
    const Bytes stream = LoadVector(std::string(name) + ".qxc");
    for (size_t n = 0; n < stream.size(); n += 53) {
      const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(DecodePieces(cut, 1 << 20).result.status, DecodeStatus::malformed) << "prefix " << n;
    }
  }
}

// Long outputs go out in pieces: a long LZVN block and the encoder's blocks
// of a long run, matches reaching back across the pieces.
TEST(QxcPieces, LongOutputsGoOutInPiecesMatchingTheWholeDecode) {
  const Bytes run = RunOfX(0, 5u << 20);
  const Pieces lzvn = DecodePieces(run, 1 << 16);
  EXPECT_EQ(lzvn.result.status, DecodeStatus::done);
  EXPECT_EQ(lzvn.out, Bytes(5u << 20, 'x'));
  EXPECT_LE(lzvn.largestWrite, (size_t{1} << 20) + 1024);  // a piece and one instruction's room

  Bytes text;
  for (uint32_t i = 0; text.size() < (3u << 20); ++i) {
    const std::string line = std::to_string(i * 2654435761u % 100000) + " a line of text, more or less the same\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  Bytes mixed = text;
  mixed.resize(mixed.size() + (4u << 20), 0);
  const Bytes encoded = Encode(mixed.data(), mixed.size());
  const Pieces pieces = DecodePieces(encoded, 1 << 16);
  EXPECT_EQ(pieces.result.status, DecodeStatus::done);
  EXPECT_TRUE(pieces.out == mixed);

  // A block that claims more than it holds is refused before it is read.
  Bytes claim = LzvnBlock(1u << 31, Bytes(kEos));
  claim.resize(claim.size() - 4);  // a payload longer than the stream
  EXPECT_EQ(DecodePieces(claim, 1 << 20).result.status, DecodeStatus::malformed);

  // A writer that refuses ends the decode.
  size_t at = 0;
  const PieceDecode stopped = DecodeInPieces(
      run.size(),
      [&](uint8_t* to, size_t n) {
        n = std::min(n, run.size() - at);
        std::memcpy(to, run.data() + at, n);
        at += n;
        return n;
      },
      [](const uint8_t*, size_t) { return false; }, UINT64_MAX);
  EXPECT_EQ(stopped.status, DecodeStatus::malformed);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.written, 0u);
}

TEST(QxcVectors, ScratchMayHaveAnyAlignment) {
  const Bytes stream = LoadVector("mixed_330k.qxc");
  const Bytes original = LoadVector("mixed_330k.bin");
  Bytes out(original.size());
  for (size_t offset = 0; offset < 8; ++offset) {
    std::unique_ptr<uint8_t[]> area(new uint8_t[kScratchSize + offset]);
    EXPECT_EQ(DecodeBuffer(out.data(), out.size(), stream.data(), stream.size(), area.get() + offset),
              original.size());
    EXPECT_EQ(out, original);
  }
}

TEST(QxcEdgeCases, EndOfStreamAloneDecodesToNothing) {
  Bytes stream;
  AppendMagic(stream, "qxc$");
  Bytes out(16);
  EXPECT_EQ(DecodeBuffer(out.data(), out.size(), stream.data(), stream.size(), nullptr), 0u);
  size_t written = 7;
  EXPECT_EQ(DecodeBufferStatus(out.data(), out.size(), stream.data(), stream.size(), nullptr, &written),
            DecodeStatus::done);
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(DecodeGrowing(stream.data(), stream.size()).has_value());
}

TEST(QxcEdgeCases, TenByteRawBlockDecodes) {
  const Bytes data = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  Bytes stream = RawBlock(data);
  AppendMagic(stream, "qxc$");
  Bytes out(10);
  EXPECT_EQ(DecodeBuffer(out.data(), out.size(), stream.data(), stream.size(), nullptr), 10u);
  EXPECT_EQ(out, data);
  EXPECT_EQ(DecodeGrowing(stream.data(), stream.size()), std::optional<Bytes>(data));
}

TEST(QxcEdgeCases, PublishedPrefixIsRejected) {
  const Bytes data = {'a', 'b', 'c'};
  Bytes published = RawBlock(data, "bvx-");
  AppendMagic(published, "bvx$");
  Bytes mixed = RawBlock(data);
  AppendMagic(mixed, "bvx$");
  Bytes out(64);
  EXPECT_EQ(DecodeBuffer(out.data(), out.size(), published.data(), published.size(), nullptr), 0u);
  EXPECT_EQ(DecodeBuffer(out.data(), out.size(), mixed.data(), mixed.size(), nullptr), 0u);
}

TEST(QxcEdgeCases, MissingEndBlockIsMalformed) {
  const Bytes stream = RawBlock({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  Bytes out(64);
  EXPECT_EQ(DecodeBuffer(out.data(), out.size(), stream.data(), stream.size(), nullptr), 0u);
  EXPECT_FALSE(DecodeGrowing(stream.data(), stream.size()).has_value());
}

TEST(QxcEdgeCases, EmptyInputAndZeroCapacity) {
  Bytes out(8);
  EXPECT_EQ(DecodeBuffer(out.data(), out.size(), nullptr, 0, nullptr), 0u);
  EXPECT_FALSE(DecodeGrowing(nullptr, 0).has_value());
  const Bytes stream = RunOfX(100, 1000);
  EXPECT_EQ(DecodeBuffer(nullptr, 0, stream.data(), stream.size(), nullptr), 0u);
}

// Growth: 4 x input, doubling; an output of exactly the capacity is always
// decoded once more.
TEST(QxcGrowth, CapacityStartsAtFourTimesInputAndDoubles) {
  struct Case {
    size_t outSize;
    int attempts;
    size_t lastCapacity;
  };
  const Case cases[] = {
      {1000, 3, 1600},  // 400 -> 800 -> 1600
      {400, 2, 800},    // fits 400 exactly, so it is run again
      {399, 1, 400},
      {801, 3, 1600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outSize);
    const Bytes stream = RunOfX(100, c.outSize);
    ASSERT_EQ(stream.size(), 100u);
    const GrowingDecode r = DecodeGrowingReport(stream.data(), stream.size());
    EXPECT_EQ(r.status, DecodeStatus::done);
    EXPECT_EQ(r.attempts, c.attempts);
    EXPECT_EQ(r.lastCapacity, c.lastCapacity);
    EXPECT_EQ(r.bytes, Bytes(c.outSize, 'x'));
    EXPECT_EQ(DecodeGrowing(stream.data(), stream.size()), std::optional<Bytes>(Bytes(c.outSize, 'x')));
  }
}

TEST(QxcGrowth, RunningOutOfMemoryIsReported) {
  const Bytes stream = RunOfX(100, 1000);
  const GrowingDecode r = DecodeGrowingReport(stream.data(), stream.size(), 800);
  EXPECT_EQ(r.status, DecodeStatus::outOfMemory);
  EXPECT_EQ(r.lastCapacity, 1600u);
  EXPECT_TRUE(r.bytes.empty());
}

TEST(QxcGrowthDeathTest, OutOfMemoryPrintsTheMallocErrorAndExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes stream = RunOfX(100, 1000);
  EXPECT_EXIT(detail::DecodeGrowingOrExit(stream.data(), stream.size(), 800), ::testing::ExitedWithCode(1),
              "^malloc: .+");
  // Within the limit the same stream decodes.
  EXPECT_EQ(detail::DecodeGrowingOrExit(stream.data(), stream.size(), 1600), std::optional<Bytes>(Bytes(1000, 'x')));
}

// A malformed LZVN block must end the growth at once instead of looking
// like a full buffer forever.
TEST(QxcGrowth, MalformedLzvnStopsGrowing) {
  for (const char* name : {"bad_truncated_lzvn", "bad_lzvn_payload_short", "bad_lzvn_distance"}) {
    SCOPED_TRACE(name);
    const Bytes stream = LoadVector(std::string(name) + ".qxc");
    const GrowingDecode r = DecodeGrowingReport(stream.data(), stream.size());
    EXPECT_EQ(r.status, DecodeStatus::malformed);
    EXPECT_LE(r.attempts, 2);
  }
}

// Matches of every short period, and around the 16- and 32-byte steps of
// the wide copies, against a byte-by-byte expansion: with room to spare and
// input behind them (the wide path), and at the end of input and output
// (the exact path).
TEST(QxcLzvn, MatchesOfEveryPeriodRepeatTheirPattern) {
  const std::string seed = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";
  std::vector<uint8_t> scratch(kScratchSize);
  for (size_t d = 1; d <= 40; ++d) {
    for (size_t m : {size_t{3}, size_t{7}, size_t{8}, size_t{15}, size_t{16}, size_t{17}, size_t{31}, size_t{32},
                     size_t{33}, size_t{64}, size_t{65}, size_t{100}, size_t{300}}) {
      // d literals (a small or large literal run), then an "sd" match of 3
      // at distance d and the rest at the previous distance.
      Bytes payload = d < 16 ? Bytes{static_cast<uint8_t>(0xE0 | d)} : Bytes{0xE0, static_cast<uint8_t>(d - 16)};
      payload.insert(payload.end(), seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(d));
      Append(payload, {0x00, static_cast<uint8_t>(d)});
      AppendRepeat(payload, m - 3);
      std::string expect = seed.substr(0, d);
      for (size_t i = 0; i < m; ++i) expect.push_back(expect[expect.size() - d]);
      for (bool padded : {false, true}) {
        Bytes p = payload;
        if (padded) p.insert(p.end(), 32, 0x0E);  // nops
        p.insert(p.end(), kEos.begin(), kEos.end());
        Bytes stream = LzvnBlock(static_cast<uint32_t>(expect.size()), p);
        AppendMagic(stream, "qxc$");
        for (size_t extra : {size_t{0}, size_t{64}}) {
          SCOPED_TRACE("d " + std::to_string(d) + " m " + std::to_string(m) + (padded ? " padded" : "") +
                       " room " + std::to_string(extra));
          Bytes out(expect.size() + extra);
          ASSERT_EQ(DecodeBuffer(out.data(), out.size(), stream.data(), stream.size(), scratch.data()), expect.size());
          EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expect.size())), expect);
        }
      }
    }
  }
}

// Hand-built LZVN blocks the decoder must refuse.
TEST(QxcLzvn, MalformedBlocksAreRejected) {
  struct Case {
    const char* what;
    uint32_t rawBytes;
    Bytes payload;
  };
  const Bytes lit4 = {0xE4, 'a', 'b', 'c', 'd'};
  auto with = [&](std::initializer_list<uint8_t> tail, bool eos = true) {
    Bytes p = lit4;
    p.insert(p.end(), tail);
    if (eos) p.insert(p.end(), kEos.begin(), kEos.end());
    return p;
  };
  const Case cases[] = {
      {"raw size 0", 0, kEos},
      {"undefined opcode 0x70", 8, with({0x70, 0x01})},
      {"undefined opcode 0xD0", 8, with({0xD0})},
      {"undefined opcode 0x1E", 8, with({0x1E})},
      {"small match without a distance", 8, with({0xF4})},
      {"large match without a distance", 24, with({0xF0, 0x04})},
      {"previous distance without a distance", 8, with({0x46})},
      {"distance 0", 8, with({0x08, 0x00})},
      {"distance past the output", 8, with({0x08, 0x05})},
      {"writes past the raw size", 6, with({0x08, 0x01})},
      {"produces less than the raw size", 9, with({0x08, 0x01})},
      {"no eos", 8, with({0x08, 0x01}, false)},
      {"bytes after eos", 8, with({0x08, 0x01, 0x06, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"eos cut short", 8, Bytes{0xE4, 'a', 'b', 'c', 'd', 0x08, 0x01, 0x06, 0, 0}},
      {"literals past the payload", 8, Bytes{0xEF, 'a', 'b'}},
      {"large literal past the payload", 30, Bytes{0xE0, 0x05, 'a'}},
      {"operand past the payload", 8, Bytes{0xE4, 'a', 'b', 'c', 'd', 0xA0}},
  };
  std::vector<uint8_t> scratch(kScratchSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = LzvnBlock(c.rawBytes, c.payload);
    AppendMagic(stream, "qxc$");
    Bytes out(1 << 16);
    EXPECT_EQ(DecodeBufferStatus(out.data(), out.size(), stream.data(), stream.size(), scratch.data(), nullptr),
              DecodeStatus::malformed);
    EXPECT_FALSE(DecodeGrowing(stream.data(), stream.size()).has_value());
  }
}

TEST(QxcLzvn, OverlappingMatchesRepeatTheirPattern) {
  // "abc" then 9 bytes from distance 3, then 4 from distance 1 ("sm" after "sd").
  Bytes payload = {0xE3, 'a', 'b', 'c', 0x30, 0x03, 0xF4};
  payload.insert(payload.end(), kEos.begin(), kEos.end());
  Bytes stream = LzvnBlock(3 + 9 + 4, payload);
  AppendMagic(stream, "qxc$");
  const std::string expect = "abcabcabcabc" "abca";
  Bytes out(expect.size());
  ASSERT_EQ(DecodeBuffer(out.data(), out.size(), stream.data(), stream.size(), nullptr), expect.size());
  EXPECT_EQ(std::string(out.begin(), out.end()), expect);
}

TEST(QxcLzvn, MatchesReachIntoEarlierBlocks) {
  Bytes stream = RawBlock({'h', 'e', 'l', 'l', 'o'});
  Bytes payload = {0x10, 0x05};  // sd: M = 5, D = 5
  payload.insert(payload.end(), kEos.begin(), kEos.end());
  const Bytes lzvn = LzvnBlock(5, payload);
  stream.insert(stream.end(), lzvn.begin(), lzvn.end());
  AppendMagic(stream, "qxc$");
  Bytes out(10);
  ASSERT_EQ(DecodeBuffer(out.data(), out.size(), stream.data(), stream.size(), nullptr), 10u);
  EXPECT_EQ(std::string(out.begin(), out.end()), "hellohello");
}

// Field patches of the traced LZFSE v2 block (lzfse_tiny): each breaks one
// header rule.
TEST(QxcLzfse, HeaderChecksRejectBrokenFields) {
  const Bytes tiny = LoadVector("lzfse_tiny.qxc");
  ASSERT_EQ(tiny.size(), 165u);
  auto get64 = [](const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return v;
  };
  auto set64 = [](Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Replaces bits [lo, lo + width) of the packed field at byte `at`.
  auto patch = [&](size_t at, int lo, int width, uint64_t value) {
    Bytes b = tiny;
    const uint64_t mask = ((uint64_t{1} << width) - 1) << lo;
    set64(b, at, (get64(b, at) & ~mask) | ((value << lo) & mask));
    return b;
  };
  struct Case {
    const char* what;
    Bytes stream;
  };
  Bytes wrongRaw = tiny;
  wrongRaw[4] = 32;
  Bytes literalGarbage = tiny;
  literalGarbage[146 + 4] |= 0x80;  // unused top bit of the literal stream
  Bytes lmdGarbage = tiny;
  lmdGarbage[151 + 9] |= 0x80;  // unused top bit of the L/M/D stream
  const Case cases[] = {
      {"literal count not a multiple of 4", patch(8, 0, 20, 13)},
      {"literal count above 40000", patch(8, 0, 20, 40004)},
      {"match count above 10000", patch(8, 40, 20, 10001)},
      {"fewer matches than the raw size needs", patch(8, 40, 20, 2)},
      {"literal payload past the input", patch(8, 20, 20, 500)},
      {"L state 64", patch(24, 32, 10, 64)},
      {"M state 64", patch(24, 42, 10, 64)},
      {"D state 256", patch(24, 52, 10, 256)},
      {"header size below 32", patch(24, 0, 32, 31)},
      {"header size past the input", patch(24, 0, 32, 4000)},
      {"header size one byte long", patch(24, 0, 32, 147)},
      {"header size 32 means empty tables", patch(24, 0, 32, 32)},
      {"L/M/D payload too short", patch(16, 40, 20, 6)},
      {"raw size not produced", wrongRaw},
      {"literal stream padding bits set", literalGarbage},
      {"L/M/D stream padding bits set", lmdGarbage},
  };
  std::vector<uint8_t> scratch(kScratchSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out(1 << 16);
    EXPECT_EQ(DecodeBuffer(out.data(), out.size(), c.stream.data(), c.stream.size(), scratch.data()), 0u);
  }
}

// The same kind of patches on a v1 header (plain little-endian fields).
TEST(QxcLzfse, V1HeaderChecksRejectBrokenFields) {
  const Bytes v1 = LoadVector("text_8k_v1.qxc");
  ASSERT_GT(v1.size(), 772u);
  auto patch = [&](size_t at, size_t width, uint32_t value) {
    Bytes b = v1;
    for (size_t i = 0; i < width; ++i) b[at + i] = i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : uint8_t{0};
    return b;
  };
  const uint32_t payloadBytes = static_cast<uint32_t>(v1[8]) | static_cast<uint32_t>(v1[9]) << 8 |
                                static_cast<uint32_t>(v1[10]) << 16 | static_cast<uint32_t>(v1[11]) << 24;
  struct Case {
    const char* what;
    Bytes stream;
  };
  const Case cases[] = {
      {"payload size not the sum of both payloads", patch(8, 4, payloadBytes + 1)},
      {"literal final bit offset -8", patch(28, 4, static_cast<uint32_t>(-8))},
      {"literal final bit offset positive", patch(28, 4, 1)},
      {"L/M/D final bit offset -9", patch(40, 4, static_cast<uint32_t>(-9))},
      {"literal state 1024", patch(32, 2, 1024)},
      {"L state 64", patch(44, 2, 64)},
      {"D frequency sum below 256", patch(130, 128, 0)},
      {"header cut short", Bytes(v1.begin(), v1.begin() + 700)},
  };
  std::vector<uint8_t> scratch(kScratchSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out(1 << 16);
    EXPECT_EQ(DecodeBuffer(out.data(), out.size(), c.stream.data(), c.stream.size(), scratch.data()), 0u);
  }
}

// One-symbol tables read no bits, so each of these v1 blocks isolates one
// rule; the last ones read one bit a step to find where a stream runs out.
// The base block is 12 literals 'a' in one triple (L 12, M 0, D 1).
TEST(QxcLzfse, SingleRuleBlocks) {
  auto base = [] {
    V1Fields f;
    f.rawBytes = 12;
    f.literalCount = 12;
    f.matchCount = 1;
    f.literalFreq['a'] = 1024;
    f.lFreq[12] = 64;
    f.mFreq[0] = 64;
    f.dFreq[1] = 256;
    f.lmdPayload = Bytes(8, 0);
    return f;
  };
  struct Case {
    const char* what;
    V1Fields fields;
    DecodeStatus expect;
    size_t size;
  };
  std::vector<Case> cases;
  cases.push_back({"base block", base(), DecodeStatus::done, 12});
  {
    V1Fields f = base();
    f.literalCount = 13;
    cases.push_back({"literal count not a multiple of 4", f, DecodeStatus::malformed, 0});
  }
  {
    V1Fields f = base();
    f.lFreq = std::vector<uint16_t>(20);
    f.lFreq[15] = 64;
    f.rawBytes = 15;
    cases.push_back({"L uses more literals than decoded", f, DecodeStatus::malformed, 0});
  }
  {
    V1Fields f = base();
    f.mFreq = std::vector<uint16_t>(20);
    f.mFreq[4] = 64;
    f.dFreq = std::vector<uint16_t>(64);
    f.dFreq[0] = 256;
    f.rawBytes = 16;
    cases.push_back({"repeat distance with none set", f, DecodeStatus::malformed, 0});
  }
  {
    V1Fields f = base();
    f.lFreq = std::vector<uint16_t>(20);
    f.lFreq[0] = 64;
    f.mFreq = std::vector<uint16_t>(20);
    f.mFreq[4] = 64;
    f.dFreq = std::vector<uint16_t>(64);
    f.dFreq[2] = 256;
    f.rawBytes = 4;
    cases.push_back({"match before the output start", f, DecodeStatus::malformed, 0});
  }
  {
    V1Fields f = base();
    f.rawBytes = 13;
    cases.push_back({"raw size not produced", f, DecodeStatus::malformed, 0});
  }
  {
    V1Fields f = base();
    f.literalFreq['a'] = 1000;
    cases.push_back({"literal table in use sums below 1024", f, DecodeStatus::malformed, 0});
  }
  {
    V1Fields f = base();
    f.lmdPayload = Bytes(7, 0);
    cases.push_back({"L/M/D stream of exactly 56 bits", f, DecodeStatus::done, 12});
    f.lmdBits = -1;
    cases.push_back({"L/M/D stream of 55 bits", f, DecodeStatus::malformed, 0});
  }
  {
    // One symbol owns every literal state: no literal reads a bit, however
    // long the payload.
    V1Fields f = base();
    f.literalPayload = Bytes(16, 0xA5);
    cases.push_back({"one-symbol literal table over a 16-byte payload", f, DecodeStatus::done, 12});
  }
  {
    // A 16-byte L/M/D stream read one bit a triple holds 73 triples (each
    // needs 56 bits left): two L symbols of 32 states, starting on L 1 and
    // kept on L 0 by the zero bits.
    V1Fields f = base();
    f.rawBytes = 1;
    f.literalCount = 4;
    f.lFreq = std::vector<uint16_t>(20);
    f.lFreq[0] = 32;
    f.lFreq[1] = 32;
    f.lState = 32;
    f.lmdPayload = Bytes(16, 0);
    f.matchCount = 73;
    cases.push_back({"73 one-bit triples from 16 bytes", f, DecodeStatus::done, 1});
    f.matchCount = 74;
    cases.push_back({"74 one-bit triples from 16 bytes", f, DecodeStatus::malformed, 0});
  }
  {
    // A 16-byte literal stream read one bit a literal holds 128 literals:
    // 'a' and 'b' of 512 states, kept on 'a' by the zero bits. L is 60 (8
    // zero extra bits).
    V1Fields f = base();
    f.rawBytes = 60;
    f.literalFreq = std::vector<uint16_t>(256);
    f.literalFreq['a'] = 512;
    f.literalFreq['b'] = 512;
    f.literalPayload = Bytes(16, 0);
    f.lFreq = std::vector<uint16_t>(20);
    f.lFreq[19] = 64;
    f.literalCount = 128;
    cases.push_back({"128 one-bit literals from 16 bytes", f, DecodeStatus::done, 60});
    f.literalCount = 132;
    cases.push_back({"132 one-bit literals from 16 bytes", f, DecodeStatus::malformed, 0});
  }
  {
    V1Fields f;  // no literals, no triples: only the stream set-up applies
    f.lmdPayload = Bytes(8, 0);
    cases.push_back({"empty block", f, DecodeStatus::done, 0});
    f.lmdPayload = Bytes(6, 0);
    cases.push_back({"empty block with under 56 L/M/D bits", f, DecodeStatus::malformed, 0});
  }
  {
    // Two L symbols of 32 states: each L reads one bit (0 here), L = 11.
    V1Fields f = base();
    f.literalCount = 24;
    f.matchCount = 2;
    f.rawBytes = 22;
    f.lFreq = std::vector<uint16_t>(20);
    f.lFreq[11] = 32;
    f.lFreq[12] = 32;
    cases.push_back({"two triples with 64 bits", f, DecodeStatus::done, 22});
    f.lmdPayload = Bytes(7, 0);
    cases.push_back({"second triple with under 56 bits left", f, DecodeStatus::malformed, 0});
  }
  std::vector<uint8_t> scratch(kScratchSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = V1Block(c.fields);
    AppendMagic(stream, "qxc$");
    Bytes out(64);
    size_t written = 99;
    EXPECT_EQ(DecodeBufferStatus(out.data(), out.size(), stream.data(), stream.size(), scratch.data(), &written),
              c.expect);
    EXPECT_EQ(written, c.size);
    if (c.expect == DecodeStatus::done) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.size)), Bytes(c.size, 'a'));
    }
  }
}

// Coded tables must end in the header's last byte: one spare byte at the
// end of the header (payloads moved along) is enough to refuse the block.
TEST(QxcLzfse, SpareByteAfterCodedTablesIsRejected) {
  const Bytes tiny = LoadVector("lzfse_tiny.qxc");
  Bytes b(tiny.begin(), tiny.begin() + 146);
  b.push_back(0);
  b.insert(b.end(), tiny.begin() + 146, tiny.end());
  b[24] = 147;  // header size, low byte of packed field 2
  Bytes out(64);
  EXPECT_EQ(DecodeBufferStatus(out.data(), out.size(), b.data(), b.size(), nullptr, nullptr), DecodeStatus::malformed);
  // The same move with the header size left alone fails elsewhere; the
  // untouched block decodes.
  EXPECT_EQ(DecodeBuffer(out.data(), out.size(), tiny.data(), tiny.size(), nullptr), 31u);
}

// A literal stream whose states ask for more bits than its payload holds
// must stop at the payload start, not read the header before it.
TEST(QxcLzfse, LiteralStreamNeverReadsBelowItsPayload) {
  Bytes b = LoadVector("lzfse_tiny.qxc");
  auto update = [&](size_t at, int lo, uint64_t value) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    v = (v & ~(uint64_t{0xFFFFF} << lo)) | (value << lo);
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Literal payload: its first byte only (0x00: 5 bits for 12 literals);
  // the L/M/D payload takes the rest and keeps its end.
  update(8, 20, 1);
  update(16, 40, 14);
  Bytes out(1 << 10);
  EXPECT_EQ(DecodeBuffer(out.data(), out.size(), b.data(), b.size(), nullptr), 0u);
}

}  // namespace
}  // namespace qxc::test
