// Helpers shared by the benchmark programs. Offers are signed with the
// vendor tools' code over the test server's pattern (tests/update/
// test_signer.h), so every program agrees on the payload without passing it
// around.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/error.h"
#include "update/update.h"

namespace tarvolen::bench {

inline constexpr std::uint64_t mib = 1024 * 1024;

// URL of the bench_server instance that serves the first `length` pattern
// bytes, from the environment variable TARVOLEN_BENCH_SERVERS
// ("<bytes>=<url> ..."); empty when it names no such server.
std::string payload_url(std::uint64_t length);

// ---- One measured step per process (download_once, update_once) ----------

using Clock = std::chrono::steady_clock;

// This process's resource use so far, and the CPU seconds (user + system,
// every thread) in it.
rusage self_usage();
double cpu_seconds(const rusage& usage);
double seconds_since(Clock::time_point start);

// An offer of version 9.9.9 for the first `length` payload bytes at `url`
// (bench/release_payload.h),
// signed with a throwaway key; its public half is `public_hex`.
UpdateMetadata signed_pattern_offer(const std::string& url, std::uint64_t length, std::string& public_hex);

// Makes libcurl (by a first request, refused at once) and libcrypto ready,
// so that a measured step leaves out their loading, as the curl tool's own
// figure does; the seconds it took.
Result<double> make_libraries_ready();

}  // namespace tarvolen::bench
