// SHA-256 digest text, its comparison, and Ed25519 signature verification.
#include "update/verify.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "platform/ascii.h"
#include "platform/utf8.h"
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

// The oldest entry of OpenSSL's error queue for this thread, if any; the
// queue is emptied.
std::optional<std::string> take_openssl_error(const CryptoLibrary& crypto) {
  const unsigned long code = crypto.err_get_error();
  crypto.err_clear_error();
  if (code == 0) return std::nullopt;
  std::array<char, 256> text{};
  crypto.err_error_string_n(code, text.data(), text.size());
  return std::string(text.data());
}

// A libcrypto step that failed: `what` names the step, OpenSSL's queued
// error (if it left one) is the cause.
Error libcrypto_failure(const CryptoLibrary& crypto, std::string what) {
  if (auto queued = take_openssl_error(crypto)) return Error(std::move(what), Error(std::move(*queued)));
  return Error(std::move(what));
}

struct PkeyDeleter {
  const CryptoLibrary* crypto;
  void operator()(EVP_PKEY* key) const { crypto->evp_pkey_free(key); }
};
struct MdCtxDeleter {
  const CryptoLibrary* crypto;
  void operator()(EVP_MD_CTX* ctx) const { crypto->evp_md_ctx_free(ctx); }
};

// ---- Constants of RFC 8032 section 5.1, as 32 little-endian bytes ----------

using Bytes32 = std::array<std::uint8_t, 32>;

constexpr Bytes32 bytes32(std::uint8_t first, std::uint8_t middle, std::uint8_t last) {
  Bytes32 bytes{};
  bytes.fill(middle);
  bytes[0] = first;
  bytes[31] = last;
  return bytes;
}

// The field prime p = 2^255 - 19.
constexpr Bytes32 field_prime = bytes32(0xed, 0xff, 0x7f);
// x is 0 only for y = 1 and y = p - 1 (the points of order 1 and 2); their
// encodings with the sign bit set name no point.
constexpr std::array<Bytes32, 2> zero_x_with_sign_bit = {bytes32(0x01, 0x00, 0x80), bytes32(0xec, 0xff, 0xff)};
// The group order L = 2^252 + 27742317777372353535851937790883648493.
constexpr Bytes32 group_order = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// a < b, both little-endian.
bool is_below(std::span<const std::uint8_t, 32> a, const Bytes32& b) {
  for (std::size_t i = 32; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// ---- The key's encoding ------------------------------------------------------

// What can be read off the encoding alone: y below p, and no sign bit on
// x = 0. OpenSSL's verification takes both kinds, so they are tested first.
Result<void> check_ed25519_encoding(std::span<const std::uint8_t, 32> encoded) {
  Bytes32 y{};
  std::copy(encoded.begin(), encoded.end(), y.begin());
  y[31] &= 0x7f;
  if (!is_below(y, field_prime)) return fail("the y coordinate is not below the field prime 2^255 - 19");
  for (const Bytes32& refused : zero_x_with_sign_bit) {
    if (std::equal(encoded.begin(), encoded.end(), refused.begin())) {
      return fail("x is 0 but the encoding's sign bit is set");
    }
  }
  return {};
}

struct BnCtxDeleter {
  const CryptoLibrary* crypto;
  void operator()(BN_CTX* ctx) const { crypto->bn_ctx_free(ctx); }
};

// Whether some x puts (x, y) on the curve, for a y already known to be below
// p; nullopt when libcrypto could not do the arithmetic. x^2 = (y^2 - 1) /
// (d y^2 + 1) with d = -121665 / 121666 must have a root. That fraction is a
// square exactly when w = (y^2 - 1) (121666 - 121665 y^2) 121666 is: w is
// the fraction times (121666 - 121665 y^2)^2, so no inverse is needed. The
// Legendre symbol of w decides: 0 (x = 0) or 1 has a point, -1 has none.
// d y^2 + 1 is never 0, since -1/d is not a square mod p.
std::optional<bool> y_has_curve_point(const CryptoLibrary& crypto, std::span<const std::uint8_t, 32> encoded) {
  Bytes32 y_bytes{};
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  y_bytes[31] &= 0x7f;
  std::unique_ptr<BN_CTX, BnCtxDeleter> owned(crypto.bn_ctx_new(), BnCtxDeleter{&crypto});
  if (!owned) return std::nullopt;
  BN_CTX* ctx = owned.get();
  crypto.bn_ctx_start(ctx);
  BIGNUM* p = crypto.bn_ctx_get(ctx);
  BIGNUM* y = crypto.bn_ctx_get(ctx);
  BIGNUM* y2 = crypto.bn_ctx_get(ctx);
  BIGNUM* u = crypto.bn_ctx_get(ctx);
  BIGNUM* v = crypto.bn_ctx_get(ctx);
  BIGNUM* c = crypto.bn_ctx_get(ctx);
  // bn_ctx_get gives null for every call after the first that failed.
  const bool computed = c != nullptr && crypto.bn_lebin2bn(field_prime.data(), 32, p) != nullptr &&
                        crypto.bn_lebin2bn(y_bytes.data(), 32, y) != nullptr &&
                        crypto.bn_mod_mul(y2, y, y, p, ctx) == 1 && crypto.bn_set_word(c, 1) == 1 &&
                        crypto.bn_mod_sub(u, y2, c, p, ctx) == 1 && crypto.bn_set_word(c, 121665) == 1 &&
                        crypto.bn_mod_mul(v, c, y2, p, ctx) == 1 && crypto.bn_set_word(c, 121666) == 1 &&
                        crypto.bn_mod_sub(v, c, v, p, ctx) == 1 && crypto.bn_mod_mul(u, u, v, p, ctx) == 1 &&
                        crypto.bn_mod_mul(u, u, c, p, ctx) == 1;
  const int symbol = computed ? crypto.bn_kronecker(u, p, ctx) : -2;
  crypto.bn_ctx_end(ctx);
  if (symbol < -1) return std::nullopt;
  return symbol >= 0;
}

constexpr std::string_view no_curve_point =
    "no curve point has this y coordinate ((y^2 - 1) / (d y^2 + 1) is not a square)";

Result<void> key_point_failure(const Error& fault) {
  return fail(fmt::format("Invalid Ed25519 verifying key point: {}", fault.message));
}

// The signature's text, its length, and OpenSSL's verification: RFC 8032's
// equation, S below the group order, and a key that decodes to a curve
// point.
Result<void> check_signature(const CryptoLibrary& crypto, std::span<const std::uint8_t, 32> key,
                             std::span<const std::uint8_t> message, std::string_view signature_hex) {
  auto signature = decode_hex(signature_hex);
  if (!signature) return fail(fmt::format("Invalid signature hex: {}", signature.error().message));
  if (signature->size() != 64) return fail("Invalid Ed25519 signature length (must be 64 bytes)");

  crypto.err_clear_error();
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      crypto.evp_pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), PkeyDeleter{&crypto});
  if (!pkey) return std::unexpected(libcrypto_failure(crypto, "cannot make a libcrypto key of the verifying key"));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(crypto.evp_md_ctx_new(), MdCtxDeleter{&crypto});
  if (!ctx) return std::unexpected(libcrypto_failure(crypto, "cannot allocate the Ed25519 verification context"));
  // Pure Ed25519: no digest is named, no context, no pre-hashing.
  if (crypto.evp_digest_verify_init(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return std::unexpected(libcrypto_failure(crypto, "cannot start the Ed25519 verification"));
  }
  if (crypto.evp_digest_verify(ctx.get(), signature->data(), signature->size(), message.data(), message.size()) == 1) {
    return {};
  }
  // OpenSSL refuses an S at or above the group order without saying why.
  const std::span<const std::uint8_t, 32> s(signature->data() + 32, 32);
  const std::string_view fallback =
      is_below(s, group_order) ? "the signature does not match the key and message" : "S is not below the group order";
  return fail(fmt::format("Ed25519 cryptographic signature mismatch: {}",
                          take_openssl_error(crypto).value_or(std::string(fallback))));
}

}  // namespace

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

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

// ---- SHA-256 -------------------------------------------------------------------

Sha256Stream::Sha256Stream(const CryptoLibraryResult& opened) {
  if (!opened) {
    failure_ = opened.error();
    return;
  }
  crypto_ = *opened;
  crypto_->err_clear_error();
  context_ = crypto_->evp_md_ctx_new();
  if (context_ == nullptr) {
    failure_ = libcrypto_failure(*crypto_, "cannot allocate the SHA-256 context");
  } else if (crypto_->evp_digest_init_ex(context_, crypto_->evp_sha256(), nullptr) != 1) {
    failure_ = libcrypto_failure(*crypto_, "cannot start the SHA-256 digest");
  }
}

Sha256Stream::~Sha256Stream() {
  if (context_ != nullptr) crypto_->evp_md_ctx_free(context_);
}

void Sha256Stream::update(std::span<const std::uint8_t> bytes) {
  if (failure_) return;
  if (crypto_->evp_digest_update(context_, bytes.data(), bytes.size()) != 1) {
    failure_ = libcrypto_failure(*crypto_, "cannot add bytes to the SHA-256 digest");
  }
}

Result<std::string> Sha256Stream::finish() {
  if (failure_) return std::unexpected(*failure_);
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (crypto_->evp_digest_final_ex(context_, digest.data(), &length) != 1) {
    return std::unexpected(libcrypto_failure(*crypto_, "cannot finish the SHA-256 digest"));
  }
  return encode_hex(std::span(digest).first(length));
}

Result<std::string> sha256_text(const CryptoLibraryResult& crypto, std::span<const std::uint8_t> bytes) {
  Sha256Stream digest(crypto);
  digest.update(bytes);
  return digest.finish();
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  // A digest that cannot be computed leaves the text empty, which matches no
  // expected digest.
  return sha256_text(crypto_library(), bytes).value_or(std::string());
}

bool digest_text_matches(std::string_view expected, std::string_view computed) {
  return equal_ignoring_ascii_case(expected, computed);
}

// ---- Ed25519 -------------------------------------------------------------------

Result<void> check_ed25519_point(std::span<const std::uint8_t, 32> encoded) {
  if (auto encoding = check_ed25519_encoding(encoded); !encoding) return encoding;
  const CryptoLibraryResult& opened = crypto_library();
  if (!opened) return std::unexpected(opened.error());
  const std::optional<bool> has_point = y_has_curve_point(**opened, encoded);
  if (!has_point) return std::unexpected(libcrypto_failure(**opened, "cannot test the key's curve point"));
  if (!*has_point) return fail(std::string(no_curve_point));
  return {};
}

Result<void> verify_ed25519_signature(const CryptoLibraryResult& opened, std::string_view key_hex,
                                      std::span<const std::uint8_t> message, std::string_view signature_hex) {
  if (!opened) return std::unexpected(opened.error());
  auto key = decode_hex(key_hex);
  if (!key) return fail(fmt::format("Invalid public key hex: {}", key.error().message));
  if (key->size() != 32) return fail("Invalid Ed25519 public key length (must be 32 bytes)");
  const std::span<const std::uint8_t, 32> key_bytes(key->data(), 32);
  if (auto encoding = check_ed25519_encoding(key_bytes); !encoding) return key_point_failure(encoding.error());

  Result<void> checked = check_signature(**opened, key_bytes, message, signature_hex);
  if (checked) return {};
  // OpenSSL's verification refuses a key whose y has no curve point, so a
  // signature that passed proves the key's point. Only a failure needs the
  // test of its own, to name the key's fault first when there is one; a
  // test that cannot be done leaves the signature's failure as it is.
  if (y_has_curve_point(**opened, key_bytes) == false) return key_point_failure(Error(std::string(no_curve_point)));
  return checked;
}

Result<void> verify_ed25519_signature(std::string_view key_hex, std::span<const std::uint8_t> message,
                                      std::string_view signature_hex) {
  return verify_ed25519_signature(crypto_library(), key_hex, message, signature_hex);
}

Result<void> verify_update_digest(const CryptoLibraryResult& crypto, std::string_view key_hex,
                                  const UpdateMetadata& offer, const Result<std::string>& computed) {
  // A digest that could not be computed fails the comparison, with the
  // step that failed as the cause. The offer's text is trimmed here, and
  // only here (digest_text_matches).
  if (!computed || !digest_text_matches(trim_unicode_whitespace(offer.sha256), *computed)) {
    Error mismatch(fmt::format("Cryptographic integrity mismatch! Expected SHA-256: {}, Computed: {}",
                               shown_text(offer.sha256), computed.value_or(std::string())));
    if (!computed) mismatch.cause = std::make_shared<const Error>(computed.error());
    return std::unexpected(std::move(mismatch));
  }
  if (!offer.signature_hex) {
    // A fixed text of the product, kept byte for byte: "server-signed" is
    // its word, though the vendor signs each release offline
    // (tarvolen-sign-release), never a server.
    return fail(fmt::format(
        "[OTA SECURITY] CRITICAL: Update v{} rejected — Ed25519 signature absent. All OTA binaries MUST carry a "
        "server-signed Ed25519 signature. Unsigned binary discarded.",
        shown_text(offer.version_available)));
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
