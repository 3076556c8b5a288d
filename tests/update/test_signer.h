// What tests and benchmarks need to make signed offers: an Ed25519 key pair
// made at run time by the vendor tools' own code, standing in for the
// vendor's key (only its public half is ever shown), and the digest text of
// a body served from the test server's pattern, computed in steps so the
// caller never holds the body.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "tests/support/bytes.h"
#include "tests/support/http_server.h"
#include "tools/release_signing.h"
#include "update/verify.h"

namespace tarvolen::test {

class TestSigner {
 public:
  TestSigner() : key_(value_of(tools::generate_key_pair(), "cannot make an Ed25519 key")) {}

  const std::string& public_hex() const { return key_.public_key_hex; }

  std::string sign_hex(std::span<const std::uint8_t> message) const {
    return value_of(tools::sign_message(key_.private_key_pem, message), "cannot sign");
  }
  std::string sign_hex(std::string_view text) const { return sign_hex(as_bytes(text)); }

 private:
  template <class T>
  static T value_of(Result<T> result, const char* what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + full_form(result.error()));
    return std::move(*result);
  }

  tools::KeyPair key_;
};

// The digest text of the first `size` bytes of the pattern (fill_pattern),
// or of another payload made by `fill` the same way.
inline std::string pattern_sha256_hex(std::uint64_t size,
                                      void (*fill)(std::uint64_t, std::span<std::uint8_t>) = fill_pattern) {
  Sha256Stream digest(crypto_library());
  std::vector<std::uint8_t> block(1 << 20);
  for (std::uint64_t offset = 0; offset < size; offset += block.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - offset));
    fill(offset, {block.data(), n});
    digest.update({block.data(), n});
  }
  auto text = digest.finish();
  if (!text) throw std::runtime_error("cannot digest the pattern: " + full_form(text.error()));
  return std::move(*text);
}

}  // namespace tarvolen::test
