/*
 * Builds a short-lived certificate authority and loopback server certificates in memory with
 * OpenSSL. NewCert returns an unsigned certificate with no issuer; the caller then sets the
 * issuer, adds extensions and signs last, because the signature covers everything before it.
 * TestCa keeps its key and certificate for signing leaves, and renders its own PEM text once at
 * construction.
 */
#include "platform/testing/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace platform::fakes {

// Named rather than anonymous: TestCa::Keys holds these.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  return key;
}

// For a self-signed certificate, cert and issuer are the same object. The issuer matters for
// values derived from it, such as the authority key identifier.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  Check(ext != nullptr, "extension");
  // Adds a copy at the end of the list, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr NewCert(EVP_PKEY* key, const std::string& name, long serial) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "certificate");
  // The encoded version is zero-based: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back tolerates small clock differences. A certificate made at 12:00 is valid
  // from 11:00 until 12:00 the next day.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                             -1, 0);
  return cert;
}

std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the text must be copied before BIO_free.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The null cipher writes the key unencrypted, so loading it needs no passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

struct TestCa::Keys {
  KeyPtr key;
  CertPtr cert;
};

TestCa::TestCa(const std::string& name) : keys_(new Keys) {
  keys_->key = NewKey();
  keys_->cert = NewCert(keys_->key.get(), name, 1);
  // Issuer equal to subject makes this a self-signed root.
  X509_set_issuer_name(keys_->cert.get(), X509_get_subject_name(keys_->cert.get()));
  AddExtension(keys_->cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(keys_->cert.get(), keys_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Hashes the public key that NewCert has set; the authority key identifier of each leaf is taken
  // from this value.
  AddExtension(keys_->cert.get(), keys_->cert.get(), NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's size, or 0 on failure.
  Check(X509_sign(keys_->cert.get(), keys_->key.get(), EVP_sha256()) > 0, "sign");
  cert_pem_ = CertPem(keys_->cert.get());
}

TestCa::~TestCa() { delete keys_; }

TlsIdentity TestCa::IssueLoopback() const {
  // Shared by all TestCa objects in the process. The first leaf gets 101, so no leaf reuses the
  // CA's serial 1.
  static std::atomic<long> serial{100};
  KeyPtr key = NewKey();
  CertPtr cert = NewCert(key.get(), "127.0.0.1", ++serial);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
  AddExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  // Clients check an IP address against the IP entry and a host name against the DNS entry, so
  // both forms are listed.
  AddExtension(cert.get(), keys_->cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  AddExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
  Check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "sign");
  return {CertPem(cert.get()), KeyPem(key.get())};
}

void TestCa::WriteBundle(const std::string& path) const {
  // An existing file is replaced, and a path that cannot be opened makes the check below throw.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << cert_pem_;
  Check(out.good(), "bundle");
}

}  // namespace platform::fakes
