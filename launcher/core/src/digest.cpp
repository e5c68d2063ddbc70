/*
 * Hex conversion and SHA-256 hashing through OpenSSL's EVP interface. Sha256Hex hashes a buffer in
 * one call, Sha256Stream hashes piece by piece through a heap-held EVP context, and Sha256FileHex
 * streams a file through Sha256Stream. EVP failures go to RaiseError instead of returning a
 * status.
 */
#include "lumacast/core/digest.h"

#include <fstream>
#include <memory>

#include <openssl/evp.h>

#include "lumacast/core/log.h"

namespace lumacast::core {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexEncode(const uint8_t* bytes, size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(count * 2, '\0');
  for (size_t i = 0; i < count; ++i) {
    // Example: byte 0xA7 gives 'a' from its high nibble, then '7'.
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  return text;
}

ByteBuffer HexDecode(std::string_view text) {
  ByteBuffer buffer;
  // An odd length or any non-hex character gives an empty buffer; "a7f" fails at once, "zz" at the
  // first pair.
  if (text.size() % 2 != 0) return buffer;
  const size_t count = text.size() / 2;
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(count);
  for (size_t i = 0; i < count; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return buffer;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  buffer.data = std::move(bytes);
  buffer.length = static_cast<int64_t>(count);
  return buffer;
}

std::string Sha256Hex(const uint8_t* bytes, size_t count) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes, count, digest, &length, EVP_sha256(), nullptr) != 1) {
    RaiseError(Where() + ": EVP_Digest failed");
  }
  return HexEncode(digest, length);
}

struct Sha256Stream::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
};

// The destructor does not run when a constructor throws, so both allocations are released here
// before raising.
Sha256Stream::Sha256Stream() : context_(new Context) {
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context_->md);
    delete context_;
    RaiseError(Where() + ": EVP_DigestInit_ex failed");
  }
}

Sha256Stream::~Sha256Stream() {
  EVP_MD_CTX_free(context_->md);
  delete context_;
}

void Sha256Stream::Update(const void* bytes, size_t count) {
  if (EVP_DigestUpdate(context_->md, bytes, count) != 1) RaiseError(Where() + ": EVP_DigestUpdate failed");
}

std::string Sha256Stream::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md, digest, &length) != 1) RaiseError(Where() + ": EVP_DigestFinal_ex failed");
  return HexEncode(digest, length);
}

bool Sha256FileHex(const std::filesystem::path& path, std::string& hex) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    LogVerboseWide(OemToWide(Where()) + OemToWide(": failed opening ") + path.native());
    return false;
  }
  // Pieces small enough to stay in cache between the read and the digest
  // (64 KiB measured best; a memory map costs more than the copy here).
  constexpr size_t kPiece = 64 * 1024;
  // thread_local keeps one buffer per thread, reused across calls, so DigestAhead's helper and the
  // pass thread never share it.
  thread_local std::unique_ptr<char[]> piece = std::make_unique_for_overwrite<char[]>(kPiece);
  Sha256Stream digest;
  // The last read usually comes up short and sets failbit, but gcount still counts its bytes, so
  // they are hashed before the loop ends.
  while (file) {
    file.read(piece.get(), kPiece);
    digest.Update(piece.get(), static_cast<size_t>(file.gcount()));
  }
  // Only badbit marks a read error; eofbit and failbit are the normal end of the file.
  if (file.bad()) {
    LogVerboseWide(OemToWide(Where()) + OemToWide(": failed reading ") + path.native());
    return false;
  }
  hex = digest.FinishHex();
  return true;
}

}  // namespace lumacast::core
