// The system's libcrypto (OpenSSL 3), loaded with dlopen on first use rather than linked. Linked
// statically, its tables of pointers were most of what the dynamic loader had to relocate at
// every start of the program, including the many commands that never hash or verify anything;
// linked as a shared library, it would be mapped and relocated at every start instead. libcurl
// brings the same shared library when it loads, so both then use one copy.
//
// For the platform modules built on OpenSSL (crypto, oidc) and their tests; others use crypto.h.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>

#include "platform/crypto/crypto.h"
#include "platform/error.h"

namespace talvo::crypto {

// The functions called through the loaded library. Each is looked up by its own name and typed
// by its declaration in the OpenSSL headers, so a name and its type cannot drift apart.
#define TALVO_LIBCRYPTO_FUNCTIONS(X)  \
  X(EVP_Digest)                       \
  X(EVP_md5)                          \
  X(EVP_sha1)                         \
  X(EVP_sha256)                       \
  X(EVP_sha384)                       \
  X(EVP_sha512)                       \
  X(EVP_MD_CTX_new)                   \
  X(EVP_MD_CTX_free)                  \
  X(EVP_DigestInit_ex)                \
  X(EVP_DigestUpdate)                 \
  X(EVP_DigestFinal_ex)               \
  X(EVP_DigestVerifyInit)             \
  X(EVP_DigestVerify)                 \
  X(HMAC)                             \
  X(EVP_PKEY_free)                    \
  X(EVP_PKEY_CTX_new_from_name)       \
  X(EVP_PKEY_CTX_free)                \
  X(EVP_PKEY_fromdata_init)           \
  X(EVP_PKEY_fromdata)                \
  X(OSSL_PARAM_BLD_new)               \
  X(OSSL_PARAM_BLD_free)              \
  X(OSSL_PARAM_BLD_push_BN)           \
  X(OSSL_PARAM_BLD_push_utf8_string)  \
  X(OSSL_PARAM_BLD_push_octet_string) \
  X(OSSL_PARAM_BLD_to_param)          \
  X(OSSL_PARAM_free)                  \
  X(BN_bin2bn)                        \
  X(BN_free)                          \
  X(ECDSA_SIG_new)                    \
  X(ECDSA_SIG_set0)                   \
  X(ECDSA_SIG_free)                   \
  X(i2d_ECDSA_SIG)                    \
  X(CRYPTO_free)

struct LibCrypto {
#define TALVO_LIBCRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  TALVO_LIBCRYPTO_FUNCTIONS(TALVO_LIBCRYPTO_MEMBER)
#undef TALVO_LIBCRYPTO_MEMBER
};

// The functions of libcrypto.so.3, loaded by the first call of this or of Load (crypto.h). Callers
// that can report an error call Load first; for one that did not, a library that cannot be
// loaded ends the program with Load's message.
const LibCrypto& Lib();

// Loads the library by another name and discards it; for tests of the failures only.
Status LoadForTest(const char* soname);

}  // namespace talvo::crypto
