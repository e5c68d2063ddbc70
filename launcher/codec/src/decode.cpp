/*
 * Decoding that ignores every argument and always reports zero bytes decoded.
 */
#include "lumacast/codec.h"

namespace qxc {

size_t DecodeBuffer(uint8_t*, size_t, const uint8_t*, size_t, void*) { return 0; }

}  // namespace qxc
