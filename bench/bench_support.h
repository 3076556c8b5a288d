// Helpers shared by the benchmark programs: a reproducible payload that the
// server and the clients agree on without passing it around, its digest
// computed in small steps (so a client never holds a second copy), and a
// throw-away Ed25519 key pair for signing offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvolen::bench {

inline constexpr std::uint64_t mib = 1024 * 1024;

// Writes bytes [offset, offset + out.size()) of the payload. The payload is
// pseudo-random, so no layer can shrink it, and every prefix of it is itself
// a payload of that length. `offset` must be a multiple of 8.
void fill_payload(std::uint64_t offset, std::span<std::uint8_t> out);

// Lower-case hex SHA-256 of the first `length` payload bytes, computed in
// 64 KiB steps.
std::string payload_digest_hex(std::uint64_t length);

std::string to_hex(std::span<const std::uint8_t> bytes);

// An Ed25519 key pair made at run time; the private half never leaves memory.
class SigningKey {
 public:
  static std::optional<SigningKey> generate();
  SigningKey(SigningKey&& other) noexcept;
  SigningKey& operator=(SigningKey&&) = delete;
  ~SigningKey();

  const std::string& public_key_hex() const { return public_key_hex_; }
  // Hex signature over the bytes of `message`; empty on failure.
  std::string sign_hex(std::string_view message) const;

 private:
  SigningKey() = default;
  void* key_ = nullptr;  // EVP_PKEY*
  std::string public_key_hex_;
};

// URL of the bench_server instance that serves the first `length` payload
// bytes, from the environment variable TARVOLEN_BENCH_SERVERS
// ("<bytes>=<url> ..."); empty when it names no such server.
std::string payload_url(std::uint64_t length);

}  // namespace tarvolen::bench
