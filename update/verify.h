// Helpers of the digest and signature checks, internal to the update
// component and its tests (the public functions are in update.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tarvolen {

// Pairs of hex digits, either case, one byte each. An odd number of
// characters or any other character fails with a description of the fault.
Result<std::vector<std::uint8_t>> decode_hex(std::string_view text);

// Succeeds when the 32 bytes decode to a point of the Ed25519 curve as
// RFC 8032 section 5.1.3 decodes them; the failure describes why not.
Result<void> check_ed25519_point(std::span<const std::uint8_t, 32> encoded);

}  // namespace tarvolen
