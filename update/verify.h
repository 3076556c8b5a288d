// The digest and signature checks, internal to the update component, its
// tests and the vendor tools.
//
// Tests: tests/update/verify_test.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "update/crypto_functions.h"
#include "update/update.h"

namespace tarvolen {

// ---- The checks ------------------------------------------------------------

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// RFC 8032 Ed25519 verification of `message` with the hex-encoded key and
// signature; the failure names the fault.
[[nodiscard]] Result<void> verify_ed25519_signature(std::string_view key_hex, std::span<const std::uint8_t> message,
                                                    std::string_view signature_hex);

// Digest comparison shared by the download and the swap: same length, equal
// when ASCII letters are compared without regard to case. The two callers
// differ on purpose in what they hand it: the download compares the offer's
// text trimmed of Unicode white space, the swap compares it as given. So an
// offer whose digest text carries a trailing space (signed with it) passes
// the download and stops at the swap's digest check, nothing changed.
bool digest_text_matches(std::string_view expected, std::string_view computed);

// ---- Their parts ------------------------------------------------------------

// Two lower-case hex digits a byte: the digest text's form.
std::string encode_hex(std::span<const std::uint8_t> bytes);

// Pairs of hex digits, either case, one byte each. An odd number of
// characters or any other character fails with a description of the fault.
[[nodiscard]] Result<std::vector<std::uint8_t>> decode_hex(std::string_view text);

// SHA-256 fed piece by piece, so that the download digests each body chunk
// as it lands and the digest is ready with the last byte. A step of
// libcrypto that fails (the library, the context, an update) is kept, and
// finish() returns it, naming that step.
class Sha256Stream {
 public:
  explicit Sha256Stream(const CryptoLibraryResult& crypto);
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  ~Sha256Stream();

  void update(std::span<const std::uint8_t> bytes);
  // The digest text of every byte fed, or the first failure. Call once.
  [[nodiscard]] Result<std::string> finish();

 private:
  std::shared_ptr<const CryptoLibrary> crypto_;
  EVP_MD_CTX* context_ = nullptr;
  std::optional<Error> failure_;
};

// Succeeds when the 32 bytes decode to a point of the Ed25519 curve as
// RFC 8032 section 5.1.3 decodes them; the failure describes why not.
// Declared for its tests only (verify_test.cpp, over a spread of keys):
// the product reaches the same test through verify_ed25519_signature,
// which names a key's missing point only when a verification fails.
[[nodiscard]] Result<void> check_ed25519_point(std::span<const std::uint8_t, 32> encoded);

// sha256_hex and verify_ed25519_signature through `crypto`; a library that
// could not be opened fails them with its error.
[[nodiscard]] Result<std::string> sha256_text(const CryptoLibraryResult& crypto, std::span<const std::uint8_t> bytes);
[[nodiscard]] Result<void> verify_ed25519_signature(const CryptoLibraryResult& crypto, std::string_view key_hex,
                                                    std::span<const std::uint8_t> message,
                                                    std::string_view signature_hex);

// The download's checks once the body is in, in order: `computed` (the
// body's digest text, or why it could not be computed) against the offer's
// sha256 text, trimmed; the presence of a signature; the signature over the
// exact sha256 text. Fails with the download's messages; a digest that could
// not be computed fails the first check, with its failure as the cause.
[[nodiscard]] Result<void> verify_update_digest(const CryptoLibraryResult& crypto, std::string_view key_hex,
                                                const UpdateMetadata& offer, const Result<std::string>& computed);

}  // namespace tarvolen
