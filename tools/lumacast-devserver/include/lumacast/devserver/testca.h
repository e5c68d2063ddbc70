// A throw-away certificate authority for the development service: a CA key
// and certificate kept in a state folder, and server certificates for
// 127.0.0.1 and localhost issued from it (EC P-256, SHA-256).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace lumacast::devserver {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct CertAndKey {
  X509Ptr cert;
  PkeyPtr key;
};

// A new CA named `commonName`, valid from an hour ago for 30 days.
CertAndKey MakeCa(const char* commonName);

// The CA in `stateDir` (ca.pem, ca-key.pem); made and written there when
// missing, so a restarted service keeps the CA its clients trust.
CertAndKey LoadOrMakeCa(const std::filesystem::path& stateDir);

// A server certificate for 127.0.0.1 and localhost signed by `ca`.
CertAndKey IssueServerCert(const CertAndKey& ca);

// Throws std::runtime_error("<source>: <what>: <OpenSSL's latest error>").
[[noreturn]] void ThrowOpenSslError(const std::string& source, const std::string& what);

// PEM files; throw std::runtime_error on failure.
void WriteCertPem(const std::filesystem::path& path, X509* cert);
void WriteKeyPem(const std::filesystem::path& path, EVP_PKEY* key);

}  // namespace lumacast::devserver
