// The libcrypto table filled with the functions linked into the program.
#include "update/crypto_functions.h"

namespace tarvolen {

namespace {

std::shared_ptr<const CryptoLibrary> linked_crypto_library() {
  auto crypto = std::make_shared<CryptoLibrary>();
#define TARVOLEN_CRYPTO_LINK(member, function) crypto->member = &::function;
  TARVOLEN_CRYPTO_FUNCTIONS(TARVOLEN_CRYPTO_LINK)
#undef TARVOLEN_CRYPTO_LINK
  return crypto;
}

}  // namespace

const CryptoLibraryResult& crypto_library() {
  static const auto* const crypto = new CryptoLibraryResult(linked_crypto_library());
  return *crypto;
}

}  // namespace tarvolen
