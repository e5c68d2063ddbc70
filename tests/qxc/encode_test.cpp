// Encoder: round trips through our decoder on varied inputs, sizes around
// the block limits, and the block kinds each kind of input gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "qxc/qxc.h"
#include "qxc_test_util.h"

namespace qxc::test {
namespace {

enum class Kind { zeros, random, text, letters, repeatAt, numbered };

Bytes Make(Kind kind, size_t size, uint32_t seed, size_t period = 0) {
  std::mt19937 rng(seed);
  Bytes b(size);
  switch (kind) {
    case Kind::zeros:
      break;
    case Kind::random:
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      break;
    case Kind::letters:
      for (auto& x : b) x = static_cast<uint8_t>('a' + rng() % 26);
      break;
    case Kind::text: {
      static const char* const kWords[] = {"stream", "avatar", "camera", "the", "of", "frame", "hand", "launcher",
                                           "update", "texture", "window", "and", "joint", "smooth", "qxc", "\n"};
      size_t i = 0;
      while (i < size) {
        const std::string w = std::string(kWords[rng() % 16]) + (rng() % 7 == 0 ? ", " : " ");
        for (char c : w) {
          if (i < size) b[i++] = static_cast<uint8_t>(c);
        }
      }
      break;
    }
    case Kind::numbered: {
      // Numbered lines that repeat all but their numbers: the literals are
      // the digits and the line end, one of them in more than half of the
      // literal states, some of which then read no bits.
      std::string text;
      for (size_t line = 0; text.size() < size; ++line) {
        text += std::to_string(line) + (line % 97 == 0 ? " release 1" : " a line of text") + "\n";
      }
      std::copy_n(text.begin(), size, b.begin());
      break;
    }
    case Kind::repeatAt:
      // Random bytes repeating with a fixed period: matchable only when the
      // period is within the format's distance limit.
      for (size_t i = 0; i < size; ++i) b[i] = i < period ? static_cast<uint8_t>(rng()) : b[i - period];
      break;
  }
  return b;
}

// Walks the blocks of a stream; returns their kinds ('-', 'n', '1', '2')
// or "bad" if the stream does not end exactly with "qxc$".
std::string BlockKinds(const Bytes& s) {
  auto u32 = [&](size_t at) {
    return static_cast<uint64_t>(s[at]) | static_cast<uint64_t>(s[at + 1]) << 8 |
           static_cast<uint64_t>(s[at + 2]) << 16 | static_cast<uint64_t>(s[at + 3]) << 24;
  };
  std::string kinds;
  size_t p = 0;
  while (p + 4 <= s.size()) {
    if (s[p] != 'q' || s[p + 1] != 'x' || s[p + 2] != 'c') return "bad";
    const char k = static_cast<char>(s[p + 3]);
    if (k == '$') return p + 4 == s.size() ? kinds : "bad";
    kinds += k;
    if (k == '-') {
      p += 8 + u32(p + 4);
    } else if (k == 'n') {
      p += 12 + u32(p + 8);
    } else if (k == '2') {
      const uint64_t f0 = u32(p + 8) | u32(p + 12) << 32;
      const uint64_t f1 = u32(p + 16) | u32(p + 20) << 32;
      p += u32(p + 24) + ((f0 >> 20) & 0xFFFFF) + ((f1 >> 40) & 0xFFFFF);
    } else {
      return "bad";
    }
  }
  return "bad";
}

struct RoundTrip {
  const char* what;
  Kind kind;
  size_t size;
  const char* kinds;  // every block kind the stream must be made of
  size_t period = 0;
};

const RoundTrip kRoundTrips[] = {
    {"empty", Kind::zeros, 0, "-"},
    {"one byte", Kind::random, 1, "-"},
    {"seven bytes", Kind::text, 7, "-"},
    {"eight bytes", Kind::text, 8, "-"},
    {"short text", Kind::text, 600, "n"},
    {"text below the LZVN limit", Kind::text, 4095, "n"},
    {"text at the LZVN limit", Kind::text, 4096, "2"},
    {"text above the LZVN limit", Kind::text, 4097, "2"},
    {"short random", Kind::random, 3000, "-"},
    {"random", Kind::random, 100000, "-"},
    {"zeros below the LZVN limit", Kind::zeros, 4000, "n"},
    {"zeros, 1 MiB", Kind::zeros, 1 << 20, "2"},
    // 10000 triples of 2359 bytes fill a block.
    {"zeros past one block's triples", Kind::zeros, 10000 * 2359 + 4097, "2"},
    {"text with many triples per block", Kind::text, 600000, "2"},
    {"letters around the literal limit", Kind::letters, 39996, "2"},
    {"letters past the literal limit", Kind::letters, 120001, "2"},
    {"repeats at the longest distance", Kind::repeatAt, 600000, "-2", 262139},
    {"repeats just past the longest distance", Kind::repeatAt, 600000, "-", 262140},
    {"repeats at an LZVN distance", Kind::repeatAt, 4000, "n", 1000},
    {"numbered lines, a literal in most states", Kind::numbered, 300000, "2"},
};

TEST(QxcEncoder, RoundTripsThroughTheDecoder) {
  std::vector<uint8_t> scratch(kScratchSize);
  uint32_t seed = 1;
  for (const RoundTrip& c : kRoundTrips) {
    SCOPED_TRACE(c.what);
    const Bytes input = Make(c.kind, c.size, seed++, c.period);
    const Bytes stream = Encode(input.data(), input.size());
    const std::string kinds = BlockKinds(stream);
    ASSERT_NE(kinds, "bad");
    EXPECT_EQ(kinds.find_first_not_of(c.kinds), std::string::npos) << "block kinds " << kinds;

    Bytes out(input.size());
    ASSERT_EQ(DecodeBuffer(out.data(), out.size(), stream.data(), stream.size(), scratch.data()), input.size());
    EXPECT_TRUE(out == input);
    if (!input.empty()) {
      const std::optional<Bytes> grown = DecodeGrowing(stream.data(), stream.size());
      ASSERT_TRUE(grown.has_value());
      EXPECT_TRUE(*grown == input);
    }
  }
}

TEST(QxcEncoder, CompressesWhatIsCompressibleAndBarelyGrowsTheRest) {
  const Bytes text = Make(Kind::text, 200000, 7);
  EXPECT_LT(Encode(text.data(), text.size()).size(), text.size() / 3);
  const Bytes zeros = Make(Kind::zeros, 1 << 20, 0);
  EXPECT_LT(Encode(zeros.data(), zeros.size()).size(), 1000u);
  const Bytes random = Make(Kind::random, 1 << 20, 9);
  // Raw blocks: 8 bytes per block of at most 40000 bytes, plus the end.
  EXPECT_LE(Encode(random.data(), random.size()).size(), random.size() + 8 * (random.size() / 39996 + 1) + 4);
}

TEST(QxcEncoder, ManyShortInputsRoundTrip) {
  std::vector<uint8_t> scratch(kScratchSize);
  std::mt19937 rng(42);
  for (size_t size = 0; size < 300; ++size) {
    Bytes input(size);
    const uint32_t alphabet = 1 + rng() % 8;
    for (auto& x : input) x = static_cast<uint8_t>('a' + rng() % alphabet);
    const Bytes stream = Encode(input.data(), input.size());
    Bytes out(size + 1);
    size_t written = 0;
    ASSERT_EQ(DecodeBufferStatus(out.data(), out.size(), stream.data(), stream.size(), scratch.data(), &written),
              DecodeStatus::done)
        << size;
    out.resize(written);
    ASSERT_EQ(out, input) << size;
  }
}

}  // namespace
}  // namespace qxc::test
