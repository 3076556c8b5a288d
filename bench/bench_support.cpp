#include "bench/bench_support.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvolen::bench {

namespace {

// splitmix64: cheap, well mixed, and random access by word index.
std::uint64_t payload_word(std::uint64_t index) {
  std::uint64_t z = index * 0x9E3779B97F4A7C15ull + 0x7F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void fill_payload(std::uint64_t offset, std::span<std::uint8_t> out) {
  std::uint64_t word_index = offset / 8;
  std::size_t at = 0;
  for (; at + 8 <= out.size(); at += 8) {
    const std::uint64_t word = payload_word(word_index++);
    std::memcpy(out.data() + at, &word, 8);
  }
  if (at < out.size()) {
    const std::uint64_t word = payload_word(word_index);
    std::memcpy(out.data() + at, &word, out.size() - at);
  }
}

std::string payload_digest_hex(std::uint64_t length) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return {};
  }
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
    fill_payload(done, std::span(chunk).first(n));
    EVP_DigestUpdate(ctx, chunk.data(), n);
    done += n;
  }
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
  unsigned int md_len = 0;
  const bool ok = EVP_DigestFinal_ex(ctx, md.data(), &md_len) == 1;
  EVP_MD_CTX_free(ctx);
  return ok ? to_hex(std::span(md).first(md_len)) : std::string();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0x0f];
  }
  return text;
}

std::optional<SigningKey> SigningKey::generate() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* pkey = nullptr;
  const bool made = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &pkey) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!made) return std::nullopt;
  std::array<std::uint8_t, 32> raw{};
  std::size_t raw_len = raw.size();
  if (EVP_PKEY_get_raw_public_key(pkey, raw.data(), &raw_len) != 1 || raw_len != raw.size()) {
    EVP_PKEY_free(pkey);
    return std::nullopt;
  }
  SigningKey key;
  key.key_ = pkey;
  key.public_key_hex_ = to_hex(raw);
  return key;
}

SigningKey::SigningKey(SigningKey&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)), public_key_hex_(std::move(other.public_key_hex_)) {}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string SigningKey::sign_hex(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::array<std::uint8_t, 64> sig{};
  std::size_t sig_len = sig.size();
  // Ed25519 signs the message itself: no separate digest (md is null).
  const bool ok = ctx != nullptr &&
                  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
                  EVP_DigestSign(ctx, sig.data(), &sig_len, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok ? to_hex(std::span(sig).first(sig_len)) : std::string();
}

std::string payload_url(std::uint64_t length) {
  const char* servers = std::getenv("TARVOLEN_BENCH_SERVERS");
  if (servers == nullptr) return {};
  const std::string wanted = std::to_string(length) + "=";
  std::string_view rest(servers);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view item = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (item.starts_with(wanted)) return std::string(item.substr(wanted.size()));
  }
  return {};
}

}  // namespace tarvolen::bench
