// SHA-256 digest text, its comparison, and Ed25519 signature verification.
#include "update/verify.h"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "update/update.h"

namespace tarvolen {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The oldest entry of OpenSSL's error queue for this thread, or `fallback`.
Error openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(std::string(fallback));
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return Error(text.data());
}

struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const {
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
  }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Only for describing a failed verification: OpenSSL rejects such an S
// itself but does not say why.
bool s_is_below_group_order(std::span<const std::uint8_t, 32> s) {
  // The group order L = 2^252 + 27742317777372353535851937790883648493,
  // little-endian (RFC 8032 section 5.1).
  static constexpr std::array<std::uint8_t, 32> order = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  for (std::size_t i = 32; i-- > 0;) {
    if (s[i] != order[i]) return s[i] < order[i];
  }
  return false;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hex_value(text[i]) < 0) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte >= 0x20 && byte < 0x7f) return fail(fmt::format("invalid character '{}' at position {}", text[i], i));
      return fail(fmt::format("invalid byte 0x{:02X} at position {}", byte, i));
    }
  }
  if (text.size() % 2 != 0) return fail(fmt::format("odd number of digits ({})", text.size()));
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
  }
  return bytes;
}

// RFC 8032 section 5.1.3: y is the encoding with its top bit cleared and must
// be below p = 2^255 - 19; the top bit is the sign of x. x^2 = (y^2 - 1) /
// (d y^2 + 1) mod p must be a square (Euler's criterion: a nonzero w is a
// square when w^((p-1)/2) = 1), and x = 0 may not carry the sign bit. The
// denominator is never 0: that would need y^2 = -1/d, and -1/d is not a
// square mod p.
Result<void> check_ed25519_point(std::span<const std::uint8_t, 32> encoded) {
  std::array<std::uint8_t, 32> y_bytes{};
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  const bool x_is_odd = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  std::unique_ptr<BN_CTX, BnCtxDeleter> owned(BN_CTX_new());
  BN_CTX* ctx = owned.get();
  if (ctx == nullptr) return fail(openssl_error("cannot allocate big numbers").message);
  BN_CTX_start(ctx);
  BIGNUM* p = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* y2 = BN_CTX_get(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  BIGNUM* v = BN_CTX_get(ctx);
  BIGNUM* w = BN_CTX_get(ctx);
  BIGNUM* e = BN_CTX_get(ctx);
  if (e == nullptr) return fail(openssl_error("cannot allocate big numbers").message);

  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  bool ok = BN_set_bit(p, 255) && BN_sub_word(p, 19);
  ok = ok && BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y) != nullptr;
  if (!ok) return fail(openssl_error("big-number arithmetic failed").message);
  if (BN_cmp(y, p) >= 0) return fail("the y coordinate is not below the field prime 2^255 - 19");

  ok = BN_set_word(t, 121666) && BN_mod_inverse(d, t, p, ctx) != nullptr;
  ok = ok && BN_set_word(t, 121665) && BN_mod_sub(t, p, t, p, ctx) && BN_mod_mul(d, d, t, p, ctx);
  ok = ok && BN_mod_sqr(y2, y, p, ctx) && BN_mod_sub(u, y2, BN_value_one(), p, ctx);
  ok = ok && BN_mod_mul(v, d, y2, p, ctx) && BN_mod_add(v, v, BN_value_one(), p, ctx);
  if (!ok) return fail(openssl_error("big-number arithmetic failed").message);

  if (BN_is_zero(u)) {
    if (x_is_odd) return fail("x is 0 but the encoding's sign bit is set");
    return {};
  }
  ok = BN_mod_inverse(w, v, p, ctx) != nullptr && BN_mod_mul(w, u, w, p, ctx);
  ok = ok && BN_sub(e, p, BN_value_one()) && BN_rshift1(e, e) && BN_mod_exp(t, w, e, p, ctx);
  if (!ok) return fail(openssl_error("big-number arithmetic failed").message);
  if (!BN_is_one(t)) return fail("no curve point has this y coordinate ((y^2 - 1) / (d y^2 + 1) is not a square)");
  return {};
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // A digest that cannot be computed leaves the text empty, which matches no
  // expected digest.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    ERR_clear_error();
    return {};
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0x0f];
  }
  return text;
}

bool digest_text_matches(std::string_view expected, std::string_view computed) {
  return expected.size() == computed.size() &&
         std::equal(expected.begin(), expected.end(), computed.begin(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

Result<void> verify_ed25519_signature(std::string_view key_hex, std::span<const std::uint8_t> message,
                                      std::string_view signature_hex) {
  auto key = decode_hex(key_hex);
  if (!key) return fail(fmt::format("Invalid public key hex: {}", key.error().message));
  if (key->size() != 32) return fail("Invalid Ed25519 public key length (must be 32 bytes)");
  const std::span<const std::uint8_t, 32> key_bytes(key->data(), 32);
  if (auto point = check_ed25519_point(key_bytes); !point) {
    return fail(fmt::format("Invalid Ed25519 verifying key point: {}", point.error().message));
  }
  auto signature = decode_hex(signature_hex);
  if (!signature) return fail(fmt::format("Invalid signature hex: {}", signature.error().message));
  if (signature->size() != 64) return fail("Invalid Ed25519 signature length (must be 64 bytes)");

  ERR_clear_error();
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes.data(), key_bytes.size()));
  if (!pkey) {
    return fail(fmt::format("Invalid Ed25519 verifying key point: {}", openssl_error("key not accepted").message));
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // Pure Ed25519: no digest is named, no context, no pre-hashing.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return fail(fmt::format("Ed25519 cryptographic signature mismatch: {}",
                            openssl_error("cannot start the verification").message));
  }
  const int verified =
      EVP_DigestVerify(ctx.get(), signature->data(), signature->size(), message.data(), message.size());
  if (verified == 1) return {};
  const std::span<const std::uint8_t, 32> s(signature->data() + 32, 32);
  const std::string_view fallback =
      s_is_below_group_order(s) ? "the signature does not match the key and message" : "S is not below the group order";
  return fail(fmt::format("Ed25519 cryptographic signature mismatch: {}", openssl_error(fallback).message));
}

}  // namespace tarvolen
