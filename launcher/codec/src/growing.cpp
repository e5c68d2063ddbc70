/*
 * Both growing decoders ignore their input, returning a default-built report or nullopt.
 */
#include "lumacast/codec.h"

namespace qxc {

GrowingDecode DecodeGrowingReport(const uint8_t*, size_t, size_t) { return {}; }

std::optional<std::vector<uint8_t>> DecodeGrowing(const uint8_t*, size_t) { return std::nullopt; }

}  // namespace qxc
