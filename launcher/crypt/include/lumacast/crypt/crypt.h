// The login's cryptography with the service's RSA public key (2048 bits,
// PKCS#1 PEM text, parsed anew for every call), and the machine descriptions
// that go into the login request.
//
// Request: the text in chunks of 234 bytes (the last one shorter), each
// encrypted with PKCS#1 v1.5 encryption padding into 256 bytes. Answer: hex of
// 256-byte blocks the service made with its private key and type-1 padding;
// the public key recovers them, so the answer is signed, not secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lumacast/core/bytes.h"

namespace lumacast::crypt {

inline constexpr size_t kRequestChunk = 234;
inline constexpr size_t kRsaBlock = 256;

// Bytes EncryptRequest writes for `count` bytes of text: ceil(count / 234) x 256.
size_t EncryptedSize(size_t count);

// Encrypts text[0, count) into `output` (EncryptedSize(count) bytes) and
// returns the bytes written. -1 when the key does not load (logged with
// OpenSSL's texts); a failed encryption is an error report.
int64_t EncryptRequest(std::string_view publicKeyPem, const uint8_t* text, size_t count, uint8_t* output);

// The bytes recovered from the hex of the service's blocks. No buffer when
// the text has odd length or is not hex (before any key is touched), or when
// the key does not load or a block does not recover (logged).
core::ByteBuffer DecryptResponse(std::string_view publicKeyPem, std::string_view hex);

// Empty when `pem` holds a 2048-bit PKCS#1 RSA public key ("-----BEGIN RSA
// PUBLIC KEY-----"), else why not.
std::string CheckPublicKey(std::string_view pem);

// The engine class for the adapter descriptions: each description is
// searched for the class texts (case-sensitive), the highest class raised by
// any adapter wins: "RelCC86", "RelCC75", "RelCC75F32", "RelCC61", else
// "FaceOnly".
std::string EngineClass(const std::vector<std::string>& gpuNames);
// EngineClass, logging "gpu: " and each description first.
std::string ClassifyGpu(const std::vector<std::string>& gpuNames);

// The system's version class (see OsVersionClass), logged.
int WindowsVersionClass();

// The machine's product UUID text; empty (and logged) when it cannot be had.
std::string DeviceId();

}  // namespace lumacast::crypt
