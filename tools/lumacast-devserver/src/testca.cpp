#include "lumacast/devserver/testca.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace lumacast::devserver {

namespace fs = std::filesystem;

namespace {

void Check(bool ok, const char* what) {
  if (!ok) ThrowOpenSslError("test CA", what);
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

PkeyPtr MakeKey() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  // The context names the issuer and the subject, so "hash" and "keyid" values can be computed
  // from their keys. The extension is freed whether or not adding it succeeded.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(extension != nullptr, "extension");
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  Check(added, "extension");
}

// A certificate for `key` named `commonName`; self-signed when `issuer` is null.
X509Ptr MakeCert(EVP_PKEY* key, const char* commonName, const CertAndKey* issuer) {
  X509Ptr cert(X509_new());
  Check(cert != nullptr, "certificate");
  Check(X509_set_version(cert.get(), 2) == 1, "version");
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // A random 128-bit serial with the top bit cleared, so the DER integer stays positive.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  Check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr,
        "serial");
  BN_free(number);
  // Backdating by an hour means a client clock slightly behind still accepts the certificate.
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr, "validity");
  X509_NAME* name = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Lumacast development"), -1, -1,
                                   0) == 1,
        "name");
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) == 1,
        "name");
  // A self-signed certificate names itself as issuer.
  X509* issuerCert = issuer != nullptr ? issuer->cert.get() : cert.get();
  Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert)) == 1, "issuer");
  Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  AddExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // keyid:always needs a subject key identifier on the issuer, which MakeCert gives every CA it
    // makes.
    AddExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), issuerCert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // A CA signs with its own key; a server certificate is signed with the issuer's key.
  EVP_PKEY* signer = issuer != nullptr ? issuer->key.get() : key;
  Check(X509_sign(cert.get(), signer, EVP_sha256()) > 0, "signature");
  return cert;
}

FilePtr Open(const fs::path& path, const char* mode) {
  FilePtr file(std::fopen(path.c_str(), mode));
  if (file == nullptr) throw std::runtime_error("test CA: cannot open " + path.string());
  return file;
}

}  // namespace

void ThrowOpenSslError(const std::string& source, const std::string& what) {
  char text[256];
  // Only the oldest queued error is reported, truncated to fit 256 bytes.
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  throw std::runtime_error(source + ": " + what + ": " + text);
}

CertAndKey MakeCa(const char* commonName) {
  CertAndKey ca;
  ca.key = MakeKey();
  ca.cert = MakeCert(ca.key.get(), commonName, nullptr);
  return ca;
}

// Reuses the pair when both files exist. If either file is missing, a new CA is made and both
// files are written over, so clients must then trust the new ca.pem.
CertAndKey LoadOrMakeCa(const fs::path& stateDir) {
  const fs::path certPath = stateDir / "ca.pem";
  const fs::path keyPath = stateDir / "ca-key.pem";
  if (fs::exists(certPath) && fs::exists(keyPath)) {
    CertAndKey ca;
    ca.cert.reset(PEM_read_X509(Open(certPath, "rb").get(), nullptr, nullptr, nullptr));
    ca.key.reset(PEM_read_PrivateKey(Open(keyPath, "rb").get(), nullptr, nullptr, nullptr));
    Check(ca.cert != nullptr && ca.key != nullptr, "reading the CA files");
    return ca;
  }
  fs::create_directories(stateDir);
  CertAndKey ca = MakeCa("Lumacast development CA");
  WriteKeyPem(keyPath, ca.key.get());
  WriteCertPem(certPath, ca.cert.get());
  return ca;
}

// A new key is made on every call, so each Start presents a different server certificate under the
// same CA.
CertAndKey IssueServerCert(const CertAndKey& ca) {
  CertAndKey server;
  server.key = MakeKey();
  server.cert = MakeCert(server.key.get(), "127.0.0.1", &ca);
  return server;
}

void WriteCertPem(const fs::path& path, X509* cert) {
  Check(PEM_write_X509(Open(path, "wb").get(), cert) == 1, "writing a certificate");
}

void WriteKeyPem(const fs::path& path, EVP_PKEY* key) {
  FilePtr file = Open(path, "wb");
  // Owner-only permissions are set before the key is written into the file.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  Check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing a key");
}

}  // namespace lumacast::devserver
