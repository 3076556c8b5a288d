// SHA-256 digest text, its comparison, and Ed25519 signature verification.
#include "update/verify.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "update/crypto_functions.h"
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
Error openssl_error(const CryptoLibrary& crypto, std::string_view fallback) {
  const unsigned long code = crypto.err_get_error();
  crypto.err_clear_error();
  if (code == 0) return Error(std::string(fallback));
  std::array<char, 256> text{};
  crypto.err_error_string_n(code, text.data(), text.size());
  return Error(text.data());
}

struct BnCtxDeleter {
  const CryptoLibrary* crypto;
  void operator()(BN_CTX* ctx) const {
    crypto->bn_ctx_end(ctx);
    crypto->bn_ctx_free(ctx);
  }
};
struct PkeyDeleter {
  const CryptoLibrary* crypto;
  void operator()(EVP_PKEY* key) const { crypto->evp_pkey_free(key); }
};
struct MdCtxDeleter {
  const CryptoLibrary* crypto;
  void operator()(EVP_MD_CTX* ctx) const { crypto->evp_md_ctx_free(ctx); }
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
Result<void> check_ed25519_point(const CryptoLibrary& crypto, std::span<const std::uint8_t, 32> encoded) {
  std::array<std::uint8_t, 32> y_bytes{};
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  const bool x_is_odd = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  std::unique_ptr<BN_CTX, BnCtxDeleter> owned(crypto.bn_ctx_new(), BnCtxDeleter{&crypto});
  BN_CTX* ctx = owned.get();
  if (ctx == nullptr) return fail(openssl_error(crypto, "cannot allocate big numbers").message);
  crypto.bn_ctx_start(ctx);
  BIGNUM* p = crypto.bn_ctx_get(ctx);
  BIGNUM* y = crypto.bn_ctx_get(ctx);
  BIGNUM* d = crypto.bn_ctx_get(ctx);
  BIGNUM* t = crypto.bn_ctx_get(ctx);
  BIGNUM* y2 = crypto.bn_ctx_get(ctx);
  BIGNUM* u = crypto.bn_ctx_get(ctx);
  BIGNUM* v = crypto.bn_ctx_get(ctx);
  BIGNUM* w = crypto.bn_ctx_get(ctx);
  BIGNUM* e = crypto.bn_ctx_get(ctx);
  if (e == nullptr) return fail(openssl_error(crypto, "cannot allocate big numbers").message);

  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  bool ok = crypto.bn_set_bit(p, 255) && crypto.bn_sub_word(p, 19);
  ok = ok && crypto.bn_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y) != nullptr;
  if (!ok) return fail(openssl_error(crypto, "big-number arithmetic failed").message);
  if (crypto.bn_cmp(y, p) >= 0) return fail("the y coordinate is not below the field prime 2^255 - 19");

  ok = crypto.bn_set_word(t, 121666) && crypto.bn_mod_inverse(d, t, p, ctx) != nullptr;
  ok = ok && crypto.bn_set_word(t, 121665) && crypto.bn_mod_sub(t, p, t, p, ctx) && crypto.bn_mod_mul(d, d, t, p, ctx);
  ok = ok && crypto.bn_mod_sqr(y2, y, p, ctx) && crypto.bn_mod_sub(u, y2, crypto.bn_value_one(), p, ctx);
  ok = ok && crypto.bn_mod_mul(v, d, y2, p, ctx) && crypto.bn_mod_add(v, v, crypto.bn_value_one(), p, ctx);
  if (!ok) return fail(openssl_error(crypto, "big-number arithmetic failed").message);

  if (crypto.bn_is_zero(u)) {
    if (x_is_odd) return fail("x is 0 but the encoding's sign bit is set");
    return {};
  }
  ok = crypto.bn_mod_inverse(w, v, p, ctx) != nullptr && crypto.bn_mod_mul(w, u, w, p, ctx);
  ok =
      ok && crypto.bn_sub(e, p, crypto.bn_value_one()) && crypto.bn_rshift1(e, e) && crypto.bn_mod_exp(t, w, e, p, ctx);
  if (!ok) return fail(openssl_error(crypto, "big-number arithmetic failed").message);
  if (!crypto.bn_is_one(t))
    return fail("no curve point has this y coordinate ((y^2 - 1) / (d y^2 + 1) is not a square)");
  return {};
}

Result<std::string> sha256_text(const CryptoLibraryResult& opened, std::span<const std::uint8_t> bytes) {
  if (!opened) return std::unexpected(opened.error());
  const CryptoLibrary& crypto = **opened;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (crypto.evp_digest(bytes.data(), bytes.size(), digest.data(), &length, crypto.evp_sha256(), nullptr) != 1) {
    return std::unexpected(openssl_error(crypto, "the SHA-256 digest could not be computed"));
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

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  // A digest that cannot be computed leaves the text empty, which matches no
  // expected digest.
  return sha256_text(crypto_library(), bytes).value_or(std::string());
}

bool digest_text_matches(std::string_view expected, std::string_view computed) {
  return expected.size() == computed.size() &&
         std::equal(expected.begin(), expected.end(), computed.begin(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

Result<void> verify_ed25519_signature(const CryptoLibraryResult& opened, std::string_view key_hex,
                                      std::span<const std::uint8_t> message, std::string_view signature_hex) {
  if (!opened) return std::unexpected(opened.error());
  const CryptoLibrary& crypto = **opened;
  auto key = decode_hex(key_hex);
  if (!key) return fail(fmt::format("Invalid public key hex: {}", key.error().message));
  if (key->size() != 32) return fail("Invalid Ed25519 public key length (must be 32 bytes)");
  const std::span<const std::uint8_t, 32> key_bytes(key->data(), 32);
  if (auto point = check_ed25519_point(crypto, key_bytes); !point) {
    return fail(fmt::format("Invalid Ed25519 verifying key point: {}", point.error().message));
  }
  auto signature = decode_hex(signature_hex);
  if (!signature) return fail(fmt::format("Invalid signature hex: {}", signature.error().message));
  if (signature->size() != 64) return fail("Invalid Ed25519 signature length (must be 64 bytes)");

  crypto.err_clear_error();
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      crypto.evp_pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes.data(), key_bytes.size()),
      PkeyDeleter{&crypto});
  if (!pkey) {
    return fail(
        fmt::format("Invalid Ed25519 verifying key point: {}", openssl_error(crypto, "key not accepted").message));
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(crypto.evp_md_ctx_new(), MdCtxDeleter{&crypto});
  // Pure Ed25519: no digest is named, no context, no pre-hashing.
  if (!ctx || crypto.evp_digest_verify_init(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return fail(fmt::format("Ed25519 cryptographic signature mismatch: {}",
                            openssl_error(crypto, "cannot start the verification").message));
  }
  const int verified =
      crypto.evp_digest_verify(ctx.get(), signature->data(), signature->size(), message.data(), message.size());
  if (verified == 1) return {};
  const std::span<const std::uint8_t, 32> s(signature->data() + 32, 32);
  const std::string_view fallback =
      s_is_below_group_order(s) ? "the signature does not match the key and message" : "S is not below the group order";
  return fail(fmt::format("Ed25519 cryptographic signature mismatch: {}", openssl_error(crypto, fallback).message));
}

Result<void> verify_ed25519_signature(std::string_view key_hex, std::span<const std::uint8_t> message,
                                      std::string_view signature_hex) {
  return verify_ed25519_signature(crypto_library(), key_hex, message, signature_hex);
}

Result<void> verify_update_bytes(const CryptoLibraryResult& crypto, std::string_view key_hex,
                                 const UpdateMetadata& offer, std::span<const std::uint8_t> bytes) {
  // A libcrypto that cannot be opened fails the comparison, with its error
  // as the cause.
  auto computed = sha256_text(crypto, bytes);
  if (!computed || !digest_text_matches(trim_unicode_whitespace(offer.sha256), *computed)) {
    Error mismatch(fmt::format("Cryptographic integrity mismatch! Expected SHA-256: {}, Computed: {}", offer.sha256,
                               computed.value_or(std::string())));
    if (!computed) mismatch.cause = std::make_shared<const Error>(std::move(computed.error()));
    return std::unexpected(std::move(mismatch));
  }
  if (!offer.signature_hex) {
    return fail(fmt::format(
        "[OTA SECURITY] CRITICAL: Update v{} rejected — Ed25519 signature absent. All OTA binaries MUST carry a "
        "server-signed Ed25519 signature. Unsigned binary discarded.",
        offer.version_available));
  }
  // The signature covers the offer's digest text exactly as given.
  const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(offer.sha256.data()),
                                              offer.sha256.size());
  if (auto verified = verify_ed25519_signature(crypto, key_hex, message, *offer.signature_hex); !verified) {
    return fail(
        "[OTA SECURITY] Ed25519 signature verification FAILED — binary rejected and discarded. Possible "
        "supply-chain tampering detected.",
        std::move(verified.error()));
  }
  return {};
}

}  // namespace tarvolen
