/*
 * Builds a fresh EC P-256 authority and a server certificate signed by it, and returns both
 * certificates and the server's private key as PEM text. NewCert fills what both certificates
 * share: a random serial, the validity window, the public key and the subject. MakeCertificates
 * then sets each issuer, adds the extensions through AddExt and signs both with the authority's
 * key. ToPem and KeyToPem serialise through memory BIOs. The authority is finished first because
 * the server certificate takes its issuer name and authority key identifier from it.
 */
#include "emulator/tls.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "emulator/util.h"

namespace talvo::emulator {

namespace {
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Turns one extension written in OpenSSL's config syntax (for example "critical,CA:FALSE") into an
// extension and appends it. The context names both issuer and subject, so that "hash" and
// "keyid:always" can read their keys. It returns false when the text is refused or the append
// fails. The built extension is freed on success too, since X509_add_ext adds a copy.
bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

X509Ptr NewCert(EVP_PKEY* key, const std::string& common_name) {
  X509Ptr cert(X509_new());
  // The value 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  std::string serial = RandomBytes(16);
  // BN_bin2bn reads the bytes as unsigned, so a set top bit would need a leading zero byte in DER.
  // Clearing it keeps the encoded serial within 16 bytes.
  serial[0] = char(serial[0] & 0x7f);
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), 16, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour in the past lets a client whose clock runs up to an hour behind accept the
  // certificate. It then stays valid for 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("talvo-emulator"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so it must be copied before BIO_free.
  std::string out(data, size_t(len));
  BIO_free(bio);
  return out;
}

std::string KeyToPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The null cipher and passphrase write the key unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, size_t(len));
  BIO_free(bio);
  return out;
}
}  // namespace

Result<Certificates> MakeCertificates(const std::vector<std::string>& dns_names,
                                      const std::vector<std::string>& ip_addresses) {
  // The authority and the server get separate keys. The authority's key is only used for signing
  // here and is freed on return, so nothing else can ever be signed by this authority.
  PkeyPtr ca_key(EVP_EC_gen("P-256"));
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!ca_key || !key) return Fail("generating certificate keys failed");

  X509Ptr ca = NewCert(ca_key.get(), "talvo-emulator local authority");
  // The authority is self-issued: its issuer name is its own subject.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  // With pathlen:0 the authority may sign only end-entity certificates. The && chain stops at the
  // first step that fails.
  bool ok = AddExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
            AddExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
            AddExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
            X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0;
  if (!ok) return Fail("making the certificate authority failed");

  std::string san;
  for (const auto& dns : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  // The common name is the first DNS name, or "localhost" when none is given.
  X509Ptr cert = NewCert(key.get(), dns_names.empty() ? "localhost" : dns_names.front());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
  ok = AddExt(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
       AddExt(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature") &&
       AddExt(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
       AddExt(cert.get(), ca.get(), NID_subject_key_identifier, "hash") &&
       AddExt(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always") &&
       (san.empty() || AddExt(cert.get(), ca.get(), NID_subject_alt_name, san)) &&
       X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0;
  if (!ok) return Fail("making the server certificate failed");

  return Certificates{ToPem(ca.get()), ToPem(cert.get()), KeyToPem(key.get())};
}

}  // namespace talvo::emulator
