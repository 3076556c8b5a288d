// Helpers shared by the benchmark programs. Offers are signed with the
// vendor tools' code over the test server's pattern (tests/update/
// test_signer.h), so every program agrees on the payload without passing it
// around.
#pragma once

#include <cstdint>
#include <string>

namespace tarvolen::bench {

inline constexpr std::uint64_t mib = 1024 * 1024;

// URL of the bench_server instance that serves the first `length` pattern
// bytes, from the environment variable TARVOLEN_BENCH_SERVERS
// ("<bytes>=<url> ..."); empty when it names no such server.
std::string payload_url(std::uint64_t length);

}  // namespace tarvolen::bench
