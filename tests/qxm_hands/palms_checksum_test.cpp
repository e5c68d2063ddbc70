// The palm exports' results pinned bit for bit: on the fixture hands (the
// ones the hand benchmark solves among them) and on the palm fuzz target's
// seeds. A change meant to keep results (a faster solver, reshaped calls)
// must leave these checksums as they are (each build has its own values).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "palm_checksum.h"
#include "palms_input.h"

namespace {

constexpr uint64_t kFixturesChecksum = ForThisBuild(0x7b4a9c615ec2f0e3ull, 0xaa3d3e2f95c9c089ull);

TEST(PalmChecksum, FixtureResultsAreUnchanged) {
  EXPECT_EQ(ChecksumHex(PalmExportsChecksum()), ChecksumHex(kFixturesChecksum));
}

struct SeedCase {
  const char* name;
  uint64_t native;
  uint64_t windows;
};

const SeedCase kSeeds[] = {
    {"bunched_side0", 0x3e33182d82330b94ull, 0x3e33182d82330b94ull},
    {"bunched_side1", 0xe779d9475111f44full, 0xe779d9475111f44full},
    {"duplicate_points", 0x83d582d80a7a4effull, 0x3a568e586fa8eeeaull},
    {"fist_side0", 0x793b13e92f575152ull, 0x793b13e92f575152ull},
    {"fist_side1", 0x995d1c73f223d790ull, 0x38cc7a69894d7fd9ull},
    {"huge_coordinates", 0xadd8b1663af25a68ull, 0xadd8b1663af25a68ull},
    {"infinite_point", 0x117454b68341943dull, 0x5961b076043d9a9cull},
    {"nan_point", 0x742ef6a15493b0a3ull, 0x742ef6a15493b0a3ull},
    {"no_palm", 0xaf3accacd7947092ull, 0xaf3accacd7947092ull},
    {"open_side0", 0x0d3a8b08d09d36a7ull, 0x0d3a8b08d09d36a7ull},
    {"open_side1", 0x6061f1550ded907cull, 0x6061f1550ded907cull},
    {"overbent_side0", 0x656b24e419218a0eull, 0x656b24e419218a0eull},
    {"overbent_side1", 0x6a204d03cc33bc9dull, 0x6a204d03cc33bc9dull},
    {"pinch_side0", 0xb386ab675fba713full, 0xb386ab675fba713full},
    {"pinch_side1", 0x239baa07ceb105b7ull, 0x239baa07ceb105b7ull},
};

// The seeds run as the fuzz target runs them: both slots primed first.
TEST(PalmChecksum, FuzzSeedResultsAreUnchanged) {
  for (const SeedCase& c : kSeeds) {
    std::ifstream file(std::string(QXM_PALMS_SEEDS_DIR) + "/" + c.name, std::ios::binary);
    ASSERT_TRUE(file) << c.name;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    palms_input::Outputs out;
    ASSERT_TRUE(palms_input::Run(bytes.data(), bytes.size(), out)) << c.name;
    uint64_t hash = Fnv1a(&out.calc, sizeof out.calc);
    hash = Fnv1a(&out.testA, sizeof out.testA, hash);
    hash = Fnv1a(&out.testB, sizeof out.testB, hash);
    EXPECT_EQ(ChecksumHex(hash), ChecksumHex(ForThisBuild(c.native, c.windows))) << c.name;
  }
}

}  // namespace
