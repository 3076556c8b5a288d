// Vendor-side release signing: the Ed25519 key pair whose public half is
// built into the product (update_verifying_key_hex), and the signed offer
// for one release file. OpenSSL libcrypto does the arithmetic.
//
// Tests: through the tools and the updates they sign,
// tests/update/end_to_end_test.cpp (EndToEnd.Keygen*, EndToEnd.SignRelease*);
// sign_message signs for the tests' own signer (tests/update/test_signer.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "update/release_version.h"

namespace tarvolen::tools {

struct KeyPair {
  std::string private_key_pem;  // PKCS#8, unencrypted: keep it offline
  std::string public_key_hex;   // 32 bytes as 64 lower-case hex digits
};

[[nodiscard]] Result<KeyPair> generate_key_pair();

struct ReleaseFile {
  std::vector<std::uint8_t> bytes;
  std::string sha256_hex;  // lower case, exactly the text the offer carries
};

// Reads the file and digests it with SHA-256. A file longer than `max_bytes`
// is refused before any of it is read: "<path> is <n> bytes, above the
// updater's limit of <max_bytes> bytes".
[[nodiscard]] Result<ReleaseFile> read_release_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The public key of the Ed25519 private key in the PEM file at `key_path`,
// as 64 lower-case hex digits (what update_verifying_key_hex takes).
[[nodiscard]] Result<std::string> public_key_of_key_file(const std::filesystem::path& key_path);

// Ed25519 signature (RFC 8032, no context) over `message` with the PEM
// private key in `key_path`, as 128 lower-case hex digits.
[[nodiscard]] Result<std::string> sign_with_key_file(const std::filesystem::path& key_path, const std::string& message);

// The same with the PEM text in memory (a key made for a test or a
// benchmark run, which never reaches a file).
[[nodiscard]] Result<std::string> sign_message(std::string_view private_key_pem, std::span<const std::uint8_t> message);

// A warning for a release whose interpreter is not the one its system's
// programs usually name (Linux x86-64: /lib64/ld-linux-x86-64.so.2;
// Linux ARM64: /lib/ld-linux-aarch64.so.1), since a system without that
// file cannot start it: "Warning: <release> names the interpreter <name>,
// not <usual>, the usual one on <system>: an updater refuses it where that
// file is missing". nullopt for a program with the usual one, or with none.
std::optional<std::string> unusual_interpreter_warning(const std::string& release, const ReleaseRecord& record);

}  // namespace tarvolen::tools
