// The payload every bench program agrees on: the test server's pattern
// (fill_pattern) with a Linux x86-64 release header of version 9.9.9 over
// its first bytes, so that the updater's rules take it as they take a real
// release (a version record that names this system and the offered version).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tests/support/http_server.h"
#include "tests/update/release_files.h"

namespace tarvolen::bench {

inline constexpr const char* payload_version = "9.9.9";

// The payload's bytes from `offset` on, as many as `out` holds.
inline void fill_payload(std::uint64_t offset, std::span<std::uint8_t> out) {
  static const std::string header = test::marked_release(payload_version);
  test::fill_pattern(offset, out);
  for (std::uint64_t at = offset; at < header.size() && at - offset < out.size(); ++at) {
    out[at - offset] = static_cast<std::uint8_t>(header[at]);
  }
}

}  // namespace tarvolen::bench
