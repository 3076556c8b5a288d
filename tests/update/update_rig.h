// The swap helper's long runs for scripts (update_rig.cpp): each returns the
// helper's exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tarvolen::test {

// Serves releases 0.2.0 and 0.3.0 of <dir>/app/tarvolen on loopback, writes
// <dir>/offer-<version>.json, <dir>/release-<version>.bin and <dir>/key.hex,
// prints "ready" and serves until standard input closes.
int serve_releases(const std::filesystem::path& dir);

// Pushes `count` offers through one Updater, eight at a time, against
// loopback servers misbehaving at random (`seed`), and reports this
// process's figures at the start and the end and the files left beside it.
// Run from a disposable copy: a good release replaces it.
int soak(std::uint64_t count, std::uint64_t seed);

// `offers` offers taken at once, each served a `body_bytes` body, the first
// with the right digest and the others wrong; the last served without a
// length and `unlengthed_bytes` long when that is not 0. Reports the peak
// resident memory. Run from a disposable copy.
int measure_memory(std::uint64_t body_bytes, std::size_t offers, std::uint64_t unlengthed_bytes);

}  // namespace tarvolen::test
