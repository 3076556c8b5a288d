// The libcrypto table filled from the shared library, opened on first use.
#include <optional>

#include "platform/dynamic_library.h"
#include "update/crypto_functions.h"

namespace tarvolen {

CryptoLibraryResult open_crypto_library(const std::string& library_name) {
  auto library = DynamicLibrary::open(library_name);
  if (!library) return std::unexpected(std::move(library.error()));
  auto crypto = std::make_shared<CryptoLibrary>();
  std::optional<Error> missing;
#define TARVOLEN_CRYPTO_FIND(member, function) library->find_function(crypto->member, #function, missing);
  TARVOLEN_CRYPTO_FUNCTIONS(TARVOLEN_CRYPTO_FIND)
#undef TARVOLEN_CRYPTO_FIND
  if (missing) return std::unexpected(std::move(*missing));
  // The library stays loaded (DynamicLibrary never closes it), so the
  // addresses outlive `library`.
  return crypto;
}

const CryptoLibraryResult& crypto_library() {
  // The one-time initialisation of the static orders concurrent first
  // calls; never freed, as a detached worker may use it while the process
  // exits.
  static const auto* const crypto = new CryptoLibraryResult(open_crypto_library(TARVOLEN_CRYPTO_LIBRARY));
  return *crypto;
}

}  // namespace tarvolen
