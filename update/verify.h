// Helpers of the digest and signature checks, internal to the update
// component and its tests (the public functions are in update.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "update/crypto_functions.h"
#include "update/update.h"

namespace tarvolen {

// Pairs of hex digits, either case, one byte each. An odd number of
// characters or any other character fails with a description of the fault.
Result<std::vector<std::uint8_t>> decode_hex(std::string_view text);

// Succeeds when the 32 bytes decode to a point of the Ed25519 curve as
// RFC 8032 section 5.1.3 decodes them; the failure describes why not.
Result<void> check_ed25519_point(const CryptoLibrary& crypto, std::span<const std::uint8_t, 32> encoded);

// sha256_hex and verify_ed25519_signature through `crypto`; a library that
// could not be opened fails them with its error.
Result<std::string> sha256_text(const CryptoLibraryResult& crypto, std::span<const std::uint8_t> bytes);
Result<void> verify_ed25519_signature(const CryptoLibraryResult& crypto, std::string_view key_hex,
                                      std::span<const std::uint8_t> message, std::string_view signature_hex);

// The download's checks of the received bytes, in order: the digest against
// the offer's sha256 text (trimmed), the presence of a signature, and the
// signature over the exact sha256 text. Fails with the download's messages;
// a library that could not be opened fails the first check, as the cause.
Result<void> verify_update_bytes(const CryptoLibraryResult& crypto, std::string_view key_hex,
                                 const UpdateMetadata& offer, std::span<const std::uint8_t> bytes);

}  // namespace tarvolen
