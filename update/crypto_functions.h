// The libcrypto functions the update component calls, as one table of
// function pointers.
//
// The list below is the only place that names them: the table's members and
// both ways of filling it are generated from it. On Linux the table is filled
// from the system's shared libcrypto, opened when the first digest or
// signature check needs it (crypto_library_dynamic.cpp), so that a run that
// never verifies an update does not load it. Where the build links libcrypto
// in (TARVOLEN_STATIC_DEPENDENCIES), the table holds the linked functions
// (crypto_library_static.cpp).
//
// Internal to the update component and its tests.
//
// Tests: the opened library in tests/update/crypto_library_dynamic_test.cpp;
// the linked table is what the Windows build's tests of verification run
// on (verify_test.cpp, download_test.cpp).
#pragma once

// Only for the types, constants and function signatures.
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "platform/error.h"

// X(member, libcrypto function)
#define TARVOLEN_CRYPTO_FUNCTIONS(X)                          \
  X(err_get_error, ERR_get_error)                             \
  X(err_clear_error, ERR_clear_error)                         \
  X(err_error_string_n, ERR_error_string_n)                   \
  X(evp_sha256, EVP_sha256)                                   \
  X(evp_md_ctx_new, EVP_MD_CTX_new)                           \
  X(evp_md_ctx_free, EVP_MD_CTX_free)                         \
  X(evp_digest_init_ex, EVP_DigestInit_ex)                    \
  X(evp_digest_update, EVP_DigestUpdate)                      \
  X(evp_digest_final_ex, EVP_DigestFinal_ex)                  \
  X(evp_pkey_new_raw_public_key, EVP_PKEY_new_raw_public_key) \
  X(evp_pkey_free, EVP_PKEY_free)                             \
  X(evp_digest_verify_init, EVP_DigestVerifyInit)             \
  X(evp_digest_verify, EVP_DigestVerify)                      \
  X(bn_ctx_new, BN_CTX_new)                                   \
  X(bn_ctx_free, BN_CTX_free)                                 \
  X(bn_ctx_start, BN_CTX_start)                               \
  X(bn_ctx_get, BN_CTX_get)                                   \
  X(bn_ctx_end, BN_CTX_end)                                   \
  X(bn_lebin2bn, BN_lebin2bn)                                 \
  X(bn_set_word, BN_set_word)                                 \
  X(bn_mod_mul, BN_mod_mul)                                   \
  X(bn_mod_sub, BN_mod_sub)                                   \
  X(bn_kronecker, BN_kronecker)

namespace tarvolen {

// Call sites read crypto.evp_digest(...) for EVP_Digest(...).
struct CryptoLibrary {
#define TARVOLEN_CRYPTO_MEMBER(member, function) decltype(&::function) member = nullptr;
  TARVOLEN_CRYPTO_FUNCTIONS(TARVOLEN_CRYPTO_MEMBER)
#undef TARVOLEN_CRYPTO_MEMBER
};

using CryptoLibraryResult = Result<std::shared_ptr<const CryptoLibrary>>;

// The build's libcrypto, filled on the first call and the same table (or the
// same failure) on every later one; safe to call from several threads at
// once. A library that cannot be opened, or that lacks a function, gives an
// error naming the library or the function.
const CryptoLibraryResult& crypto_library();

// Only where libcrypto is opened at run time: opens `library_name` and looks
// up every function of the list. Lets tests name another library.
CryptoLibraryResult open_crypto_library(const std::string& library_name);

}  // namespace tarvolen
