/*
 * Does the login's RSA work with OpenSSL's EVP interface. Each call decodes the PEM key afresh,
 * holds key and context in unique_ptrs so every return frees them, and runs one EVP operation per
 * 234-byte chunk or 256-byte block. A key that will not load is logged and answered with -1 or no
 * buffer; other OpenSSL failures go to core::RaiseError or the log. OpenSslTexts empties the error
 * queue so no old error shows up in a later line.
 */
#include "lumacast/crypt/crypt.h"

#include <algorithm>
#include <memory>

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "lumacast/core/digest.h"
#include "lumacast/core/log.h"

namespace lumacast::crypt {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// OpenSSL's library, function and reason texts of the oldest queued error,
// each after ": "; the queue is emptied.
std::string OpenSslTexts() {
  const char* function = nullptr;
  // Takes the oldest error off the queue; the fallback texts stand in where OpenSSL has no text
  // for the code or record.
  const unsigned long code = ERR_get_error_all(nullptr, nullptr, &function, nullptr, nullptr);
  const char* library = ERR_lib_error_string(code);
  const char* reason = ERR_reason_error_string(code);
  std::string texts = std::string(": ") + (library != nullptr ? library : "unknown library") + ": " +
                      (function != nullptr && *function != '\0' ? function : "unknown function") + ": " +
                      (reason != nullptr ? reason : "no reason");
  // The function name lives in the queue's record.
  ERR_clear_error();
  return texts;
}

// A PKCS#1 ("type-specific") RSA public key from PEM text; null when it is
// not one.
PkeyPtr ReadPublicKey(std::string_view pem) {
  EVP_PKEY* key = nullptr;
  // "type-specific" limits the decoder to the bare PKCS#1 RSAPublicKey structure, so a
  // SubjectPublicKeyInfo PEM ("BEGIN PUBLIC KEY") does not decode.
  std::unique_ptr<OSSL_DECODER_CTX, void (*)(OSSL_DECODER_CTX*)> decoder(
      OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", "type-specific", "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr),
      &OSSL_DECODER_CTX_free);
  auto data = reinterpret_cast<const unsigned char*>(pem.data());
  size_t length = pem.size();
  if (decoder == nullptr || OSSL_DECODER_from_data(decoder.get(), &data, &length) != 1) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return PkeyPtr(key);
}

// The key for one call, with a log line when it does not load.
PkeyPtr LoadKey(std::string_view pem, const std::string& where) {
  PkeyPtr key = ReadPublicKey(pem);
  if (key == nullptr) Log(LogTo::launcher, "%s%s", where.c_str(), OpenSslTexts().c_str());
  return key;
}

CtxPtr NewContext(EVP_PKEY* key) {
  CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (ctx == nullptr) core::RaiseError(core::Where() + ": EVP_PKEY_CTX_new" + OpenSslTexts());
  return ctx;
}

}  // namespace

// Rounds up to whole chunks: 500 bytes make (500 + 233) / 234 = 3 chunks, so 768 bytes; 0 bytes
// make 0.
size_t EncryptedSize(size_t count) { return (count + kRequestChunk - 1) / kRequestChunk * kRsaBlock; }

int64_t EncryptRequest(std::string_view publicKeyPem, const uint8_t* text, size_t count, uint8_t* output) {
  PkeyPtr key = LoadKey(publicKeyPem, core::Where());
  if (key == nullptr) return -1;
  CtxPtr ctx = NewContext(key.get());
  // On an encrypt context RSA_PKCS1_PADDING selects v1.5 type-2 padding, which takes at most 245
  // bytes under a 256-byte modulus, so a 234-byte chunk fits.
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    core::RaiseError(core::Where() + ": encryptPubRSA" + OpenSslTexts());
  }
  int64_t written = 0;
  // 500 bytes go as chunks at 0, 234 and 468, of 234, 234 and 32 bytes.
  for (size_t at = 0; at < count; at += kRequestChunk) {
    // In: room for one block; out: the bytes written. Requiring exactly 256 keeps the output at
    // EncryptedSize(count) and rejects keys of another size.
    size_t length = kRsaBlock;
    if (EVP_PKEY_encrypt(ctx.get(), output + written, &length, text + at, std::min(kRequestChunk, count - at)) != 1 ||
        length != kRsaBlock) {
      core::RaiseError(core::Where() + ": encryptPubRSA" + OpenSslTexts());
    }
    written += static_cast<int64_t>(length);
  }
  return written;
}

core::ByteBuffer DecryptResponse(std::string_view publicKeyPem, std::string_view hex) {
  core::ByteBuffer blocks = core::HexDecode(hex);
  if (!blocks) return blocks;
  core::ByteBuffer failed;
  PkeyPtr key = LoadKey(publicKeyPem, core::Where());
  if (key == nullptr) return failed;
  CtxPtr ctx = NewContext(key.get());
  // With type-1 padding, verify-recover undoes the service's private-key operation and strips the
  // padding, leaving each block's plain bytes.
  if (EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    Log(LogTo::launcher, "%s: encryptPubRSA%s", core::Where().c_str(), OpenSslTexts().c_str());
    return failed;
  }
  const auto total = static_cast<size_t>(blocks.length);
  auto text = std::make_unique_for_overwrite<uint8_t[]>(total + 1);
  size_t written = 0;
  for (size_t at = 0; at < total; at += kRsaBlock) {
    // Into a block of its own: OpenSSL may write a whole modulus' worth even
    // for a short last block.
    uint8_t block[kRsaBlock];
    size_t length = sizeof block;
    // An empty block, or one that would run past the buffer, fails the whole answer, so a partial
    // text is never returned.
    if (EVP_PKEY_verify_recover(ctx.get(), block, &length, blocks.data.get() + at, std::min(kRsaBlock, total - at)) != 1 ||
        length == 0 || length > total - written) {
      Log(LogTo::launcher, "%s: encryptPubRSA%s", core::Where().c_str(), OpenSslTexts().c_str());
      return failed;
    }
    std::copy_n(block, length, text.get() + written);
    written += length;
  }
  core::ByteBuffer result;
  result.data = std::move(text);
  result.length = static_cast<int64_t>(written);
  return result;
}

std::string CheckPublicKey(std::string_view pem) {
  PkeyPtr key = ReadPublicKey(pem);
  // ReadPublicKey leaves its decoder errors queued; this check logs nothing, so they are cleared
  // here rather than appearing in a later OpenSslTexts line.
  ERR_clear_error();
  if (key == nullptr) return "not a PKCS#1 RSA public key in PEM form";
  if (EVP_PKEY_get_bits(key.get()) != 2048) return "the key has " + std::to_string(EVP_PKEY_get_bits(key.get())) + " bits, not 2048";
  return {};
}

}  // namespace lumacast::crypt
