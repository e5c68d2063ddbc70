/*
 * Encoding that ignores its input and always returns an empty vector.
 */
#include "lumacast/codec.h"

namespace qxc {

std::vector<uint8_t> Encode(const uint8_t*, size_t) { return {}; }

}  // namespace qxc
