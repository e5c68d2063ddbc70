// qxc, the block codec of the launcher: LZFSE streams whose block magics start with
// "qxc" ("qxc$" end, "qxc-" raw, "qxcn" LZVN, "qxc1"/"qxc2" LZFSE).
//
// Decoding keeps its whole state in a caller-owned scratch area of
// kScratchSize bytes and allocates nothing itself. Input bytes are untrusted:
// malformed or truncated streams are an ordinary result (0), never a read or
// write outside the input, the output or the scratch area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qxc {

// Bytes of scratch state DecodeBuffer needs (any alignment).
inline constexpr size_t kScratchSize = 47368;

// Decodes the whole stream in[0, inSize) into out[0, capacity).
// Returns the number of bytes written when the stream ended with "qxc$";
// `capacity` when the output did not fit (the first `capacity` bytes are the
// correct ones); 0 when the input is malformed or ends before "qxc$".
// A stream of only "qxc$" decodes to 0 bytes and so also returns 0.
// `scratch` is kScratchSize bytes or null; with null, scratch of
// kScratchSize + 1 bytes is allocated for the call (0 if that fails).
size_t DecodeBuffer(uint8_t* out, size_t capacity, const uint8_t* in, size_t inSize, void* scratch);

// What a decode came to.
enum class DecodeStatus {
  done,         // the stream ended with "qxc$"
  outputFull,   // the output did not fit the capacity
  malformed,    // malformed, or the input ended before "qxc$"
  outOfMemory,  // memory the decode needed could not be had
};

// The same decode with the outcome spelled out, for callers that must tell
// an empty output from a malformed stream or a failed scratch allocation.
// *written (when not null) is the number of bytes produced: the decoded
// length, `capacity`, or 0.
DecodeStatus DecodeBufferStatus(uint8_t* out, size_t capacity, const uint8_t* in, size_t inSize, void* scratch,
                                size_t* written);

// Outcome of a decode into a buffer that grows until the output fits:
// done, malformed or outOfMemory.
struct GrowingDecode {
  DecodeStatus status = DecodeStatus::malformed;
  std::vector<uint8_t> bytes;  // the decoded output when done, empty otherwise
  int attempts = 0;            // number of DecodeBuffer runs
  size_t lastCapacity = 0;     // output capacity of the last run (or the one that failed to allocate)
};

// Growth rule: capacity starts at 4 x inSize and doubles while a run returns
// exactly the capacity (so an output of exactly the capacity is always run
// once more). One scratch area serves every attempt. A capacity above
// `capacityLimit`, an overflow or a failed allocation ends with outOfMemory.
GrowingDecode DecodeGrowingReport(const uint8_t* in, size_t inSize, size_t capacityLimit = SIZE_MAX);

// The launcher's form: the decoded bytes, or nullopt when the stream is
// malformed (including a stream that decodes to 0 bytes). When growing the
// buffer runs out of memory it prints "malloc: <system message>" to stderr
// and ends the process with exit code 1.
std::optional<std::vector<uint8_t>> DecodeGrowing(const uint8_t* in, size_t inSize);

// Decoding in pieces, for outputs too large to hold whole: the stream of
// `inSize` bytes is pulled through `read` as each block needs it and the
// output pushed through `write` as each piece is decoded. What it holds at
// once: the last 256 KiB of output (the history matches reach into), one
// block as read (an LZFSE v2 block at most about 2 MiB; an LZVN or v1 block
// as long as it is) and one piece of output: an LZFSE block's (at most
// 40000 + 10000 x 2359 bytes by the format; the encoder's blocks are far
// smaller for most data), or 1 MiB of a raw or LZVN block.
// `read(to, n)` fills up to n bytes and returns how many (fewer only where
// the input ends); a `write(from, n)` that returns false ends the decode as
// malformed with `stopped` set. Output beyond `limit` bytes ends it with
// outputFull once the first `limit` bytes are written. A failed allocation is
// outOfMemory. Trailing bytes after "qxc$" are not read.
using PieceReader = std::function<size_t(uint8_t* to, size_t n)>;
using PieceWriter = std::function<bool(const uint8_t* from, size_t n)>;
struct PieceDecode {
  DecodeStatus status = DecodeStatus::malformed;
  uint64_t written = 0;  // bytes handed to `write`
  bool stopped = false;  // `write` refused
};
PieceDecode DecodeInPieces(uint64_t inSize, const PieceReader& read, const PieceWriter& write, uint64_t limit);

// Encodes in[0, inSize) as a stream of "qxc2", "qxcn" and "qxc-" blocks ending
// in "qxc$", decodable by any decoder of the format. Never fails.
std::vector<uint8_t> Encode(const uint8_t* in, size_t inSize);

}  // namespace qxc
