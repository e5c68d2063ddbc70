// Hex text and SHA-256 digests, as the manifest writes them: lowercase hex,
// no separators, 64 digits for a digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lumacast/core/bytes.h"

namespace lumacast::core {

std::string HexEncode(const uint8_t* bytes, size_t count);   // lowercase, no separators
// Even-length text of hex digits to bytes; odd length or a character that is
// not a hex digit gives no buffer; the empty text gives an empty buffer.
ByteBuffer HexDecode(std::string_view text);
std::string Sha256Hex(const uint8_t* bytes, size_t count);   // 64 lowercase digits

// SHA-256 over bytes that arrive in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Update(const void* bytes, size_t count);
  std::string FinishHex();  // 64 lowercase digits

 private:
  struct Context;
  Context* context_;
};

// Sha256Hex of a whole file, read in pieces so memory stays small whatever
// the file's size. False (and a log line) when it cannot be read.
bool Sha256FileHex(const std::filesystem::path& path, std::string& hex);

}  // namespace lumacast::core
