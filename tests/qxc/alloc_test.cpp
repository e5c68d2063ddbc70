// The scratch area the decoder allocates when the caller gives none: a
// failed allocation is reported as out of memory, never as a malformed
// stream. The test program replaces the non-throwing array new, which the
// decoder takes its scratch with, so that it can be made to fail; it
// allocates as usual otherwise.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "qxc/qxc.h"

namespace {
std::atomic<bool> failNothrow{false};
}  // namespace

// Fails on request; otherwise hands over to the usual allocation, so the
// usual delete[] frees what it returns.
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (failNothrow.load()) return nullptr;
  try {
    return ::operator new[](n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace qxc {
namespace {

// "abc" in a raw block, then the end of the stream.
const std::vector<uint8_t> kStream = {'q', 'x', 'c', '-', 3, 0, 0, 0, 'a', 'b', 'c', 'q', 'x', 'c', '$'};

TEST(QxcScratchAllocation, FailureIsOutOfMemoryNotMalformed) {
  std::vector<uint8_t> out(16, 0);
  size_t written = 99;
  failNothrow = true;
  const DecodeStatus status =
      DecodeBufferStatus(out.data(), out.size(), kStream.data(), kStream.size(), nullptr, &written);
  const size_t plain = DecodeBuffer(out.data(), out.size(), kStream.data(), kStream.size(), nullptr);
  const GrowingDecode grown = DecodeGrowingReport(kStream.data(), kStream.size());
  failNothrow = false;

  EXPECT_EQ(status, DecodeStatus::outOfMemory);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(plain, 0u);
  EXPECT_EQ(grown.status, DecodeStatus::outOfMemory);
  EXPECT_EQ(grown.attempts, 0);
  EXPECT_TRUE(grown.bytes.empty());
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0)) << "nothing is decoded without scratch";

  // The same calls succeed once memory is there again.
  EXPECT_EQ(DecodeBufferStatus(out.data(), out.size(), kStream.data(), kStream.size(), nullptr, &written),
            DecodeStatus::done);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(DecodeGrowingReport(kStream.data(), kStream.size()).bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(QxcScratchAllocation, CallerScratchNeedsNoAllocation) {
  std::vector<uint8_t> scratch(kScratchSize);
  std::vector<uint8_t> out(16, 0);
  size_t written = 0;
  failNothrow = true;
  const DecodeStatus status =
      DecodeBufferStatus(out.data(), out.size(), kStream.data(), kStream.size(), scratch.data(), &written);
  failNothrow = false;
  EXPECT_EQ(status, DecodeStatus::done);
  EXPECT_EQ(written, 3u);
}

}  // namespace
}  // namespace qxc
