// The digest text, its comparison, the hex decoder and Ed25519 verification,
// checked against published vectors.
#include "update/verify.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/process.h"
#include "update/update.h"

namespace tarvolen {
namespace {

using test::as_bytes;

std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
  auto bytes = decode_hex(hex);
  EXPECT_TRUE(bytes) << hex;
  return bytes.value_or(std::vector<std::uint8_t>{});
}

std::string message_of(const Result<void>& r) { return r ? "(verified)" : r.error().message; }

// FIPS 180-2 appendix B examples.
TEST(Sha256Hex, GivesLowerCaseHexOfPublishedExamples) {
  EXPECT_EQ(sha256_hex(as_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(as_bytes("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string million(1'000'000, 'a');
  EXPECT_EQ(sha256_hex(as_bytes(million)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The download feeds its digest chunk by chunk, in whatever pieces arrive.
TEST(Sha256Stream, GivesTheSameDigestInAnyPieces) {
  const std::string million(1'000'000, 'a');
  for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65'537}}) {
    Sha256Stream digest(crypto_library());
    for (std::size_t at = 0; at < million.size(); at += piece) {
      digest.update(as_bytes(std::string_view(million).substr(at, piece)));
    }
    EXPECT_EQ(digest.finish(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0") << piece;
  }
}

TEST(DigestTextMatches, IgnoresAsciiCaseOnlyAndNeedsTheSameLength) {
  struct Case {
    std::string_view expected, computed;
    bool match;
  };
  for (const Case& c : {Case{"ab12ef", "ab12ef", true}, Case{"AB12EF", "ab12ef", true}, Case{"aB12eF", "ab12ef", true},
                        Case{"ab12e", "ab12ef", false}, Case{"ab12ef0", "ab12ef", false},
                        Case{"ab12ee", "ab12ef", false}, Case{"", "", true},
                        // Only ASCII letters fold: the Kelvin sign is not a 'k'.
                        Case{"\u212A", "k", false}, Case{"ab12e\xC6", "ab12ef", false}}) {
    EXPECT_EQ(digest_text_matches(c.expected, c.computed), c.match) << c.expected;
  }
}

TEST(DecodeHex, ReadsPairsInEitherCaseAndNamesTheFault) {
  EXPECT_EQ(hex_bytes("00ff7F80"), (std::vector<std::uint8_t>{0x00, 0xff, 0x7f, 0x80}));
  EXPECT_EQ(hex_bytes("AbCd"), (std::vector<std::uint8_t>{0xab, 0xcd}));
  EXPECT_EQ(hex_bytes(""), std::vector<std::uint8_t>{});
  struct Case {
    std::string_view text, fault;
  };
  for (const Case& c :
       {Case{"abc", "odd number of digits (3)"}, Case{"0g", "invalid character 'g' at position 1"},
        Case{" 00", "invalid character ' ' at position 0"}, Case{"00\xC3\xA9", "invalid byte 0xC3 at position 2"}}) {
    auto r = decode_hex(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.fault);
  }
}

// RFC 8032 section 7.1, TEST 1 to TEST 3.
struct Rfc8032Vector {
  const char* public_key;
  const char* message;
  const char* signature;
};
constexpr Rfc8032Vector rfc8032_vectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "5"
     "5141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
};

TEST(VerifyEd25519, AcceptsRfc8032VectorsAndRejectsAlteredOnes) {
  for (const Rfc8032Vector& v : rfc8032_vectors) {
    std::vector<std::uint8_t> message = hex_bytes(v.message);
    EXPECT_TRUE(verify_ed25519_signature(v.public_key, message, v.signature)) << v.public_key;

    message.push_back(0);
    const Result<void> altered = verify_ed25519_signature(v.public_key, message, v.signature);
    EXPECT_TRUE(message_of(altered).starts_with("Ed25519 cryptographic signature mismatch: ")) << message_of(altered);
  }
}

// Each fault in the order of the checks: key text, key length, key point,
// signature text, signature length, then the arithmetic.
TEST(VerifyEd25519, NamesTheFirstFaultInOrder) {
  const std::string key = rfc8032_vectors[0].public_key;
  const std::string signature = rfc8032_vectors[0].signature;
  struct Case {
    std::string key, signature, message;  // a message ending in ": " is a prefix
  };
  const std::vector<Case> cases = {
      {"xyz", "zz", "Invalid public key hex: "},
      {key + "0", signature, "Invalid public key hex: "},
      {key.substr(2), "zz", "Invalid Ed25519 public key length (must be 32 bytes)"},
      {key + "00", signature, "Invalid Ed25519 public key length (must be 32 bytes)"},
      {"", signature, "Invalid Ed25519 public key length (must be 32 bytes)"},
      // y = 2: (y^2 - 1) / (d y^2 + 1) has no square root.
      {"02" + std::string(62, '0'), "zz", "Invalid Ed25519 verifying key point: "},
      // y = p: reduced it would be a point, but an encoding at or above p is not one.
      {"ed" + std::string(60, 'f') + "7f", signature, "Invalid Ed25519 verifying key point: "},
      // y = 1 gives x = 0, which may not carry the sign bit.
      {"01" + std::string(60, '0') + "80", signature, "Invalid Ed25519 verifying key point: "},
      {key, "zz", "Invalid signature hex: "},
      {key, signature + "0", "Invalid signature hex: "},
      {key, signature.substr(2), "Invalid Ed25519 signature length (must be 64 bytes)"},
      {key, "", "Invalid Ed25519 signature length (must be 64 bytes)"},
      {key.substr(0, 63) + "b", signature, "Ed25519 cryptographic signature mismatch: "},
  };
  for (const Case& c : cases) {
    const std::string got = message_of(verify_ed25519_signature(c.key, {}, c.signature));
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.message) && got.size() > c.message.size()) << c.key << " / " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.key;
    }
  }
  // The identity point (y = 1, x = 0) decodes; the signature then decides.
  EXPECT_TRUE(check_ed25519_point(std::span<const std::uint8_t, 32>(hex_bytes("01" + std::string(62, '0')))));
}

// One libcrypto function that fails, and the message that must name it.
struct BrokenStep {
  const char* step;
  void (*break_table)(CryptoLibrary&);
  std::string message;
};

// The real function table with the step's function replaced.
CryptoLibraryResult broken_table(const BrokenStep& c) {
  auto broken = std::make_shared<CryptoLibrary>(**crypto_library());
  c.break_table(*broken);
  return CryptoLibraryResult(std::move(broken));
}

// A libcrypto that fails to allocate or set up a context: the failure names
// that step, never a signature mismatch or a bad key.
TEST(VerifyEd25519, AFailedSetUpNamesTheStep) {
  ASSERT_TRUE(crypto_library());
  const BrokenStep cases[] = {
      {"key",
       [](CryptoLibrary& c) {
         c.evp_pkey_new_raw_public_key = [](int, ENGINE*, const unsigned char*, std::size_t) -> EVP_PKEY* {
           return nullptr;
         };
       },
       "cannot make a libcrypto key of the verifying key"},
      {"context", [](CryptoLibrary& c) { c.evp_md_ctx_new = []() -> EVP_MD_CTX* { return nullptr; }; },
       "cannot allocate the Ed25519 verification context"},
      {"start",
       [](CryptoLibrary& c) {
         c.evp_digest_verify_init = [](EVP_MD_CTX*, EVP_PKEY_CTX**, const EVP_MD*, ENGINE*, EVP_PKEY*) { return 0; };
       },
       "cannot start the Ed25519 verification"},
  };
  const Rfc8032Vector& v = rfc8032_vectors[1];
  for (const BrokenStep& c : cases) {
    EXPECT_EQ(message_of(verify_ed25519_signature(broken_table(c), v.public_key, hex_bytes(v.message), v.signature)),
              c.message)
        << c.step;
  }
}

TEST(Sha256Hex, AFailedSetUpNamesTheStep) {
  ASSERT_TRUE(crypto_library());
  const BrokenStep cases[] = {
      {"context", [](CryptoLibrary& c) { c.evp_md_ctx_new = []() -> EVP_MD_CTX* { return nullptr; }; },
       "cannot allocate the SHA-256 context"},
      {"start", [](CryptoLibrary& c) { c.evp_digest_init_ex = [](EVP_MD_CTX*, const EVP_MD*, ENGINE*) { return 0; }; },
       "cannot start the SHA-256 digest"},
      {"update",
       [](CryptoLibrary& c) { c.evp_digest_update = [](EVP_MD_CTX*, const void*, std::size_t) { return 0; }; },
       "cannot add bytes to the SHA-256 digest"},
      {"finish",
       [](CryptoLibrary& c) { c.evp_digest_final_ex = [](EVP_MD_CTX*, unsigned char*, unsigned int*) { return 0; }; },
       "cannot finish the SHA-256 digest"},
  };
  for (const BrokenStep& c : cases) {
    const Result<std::string> digest = sha256_text(broken_table(c), as_bytes("abc"));
    ASSERT_FALSE(digest) << c.step;
    EXPECT_EQ(digest.error().message, c.message) << c.step;
  }
}

// The point test's Legendre symbol against a square root taken another way:
// over encodings spread across the field, a y has a point exactly when
// (y^2 - 1) / (d y^2 + 1) is 0 or has a square root.
TEST(CheckEd25519Point, AgreesWithBigNumberSquareRoots) {
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> owned(BN_CTX_new(), &BN_CTX_free);
  BN_CTX* ctx = owned.get();
  BN_CTX_start(ctx);
  BIGNUM* p = BN_CTX_get(ctx);
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  BIGNUM* v = BN_CTX_get(ctx);
  BIGNUM* root = BN_CTX_get(ctx);
  ASSERT_NE(root, nullptr);
  // p = 2^255 - 19, d = -121665 / 121666 (RFC 8032 section 5.1).
  ASSERT_TRUE(BN_set_bit(p, 255) && BN_sub_word(p, 19) && BN_set_word(v, 121666) && BN_mod_inverse(d, v, p, ctx) &&
              BN_set_word(u, 121665) && BN_mod_sub(u, p, u, p, ctx) && BN_mod_mul(d, d, u, p, ctx));

  std::size_t points = 0, others = 0;
  std::uint64_t state = 0x243F6A8885A308D3;  // splitmix64, for a fixed spread of y
  const auto next = [&state] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  };
  for (int i = 0; i < 300; ++i) {
    std::array<std::uint8_t, 32> encoded{};
    for (std::size_t at = 0; at < 32; at += 8) {
      const std::uint64_t word = next();
      for (std::size_t b = 0; b < 8; ++b) encoded[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    if (i < 3) encoded = {static_cast<std::uint8_t>(i)};  // y = 0, 1, 2
    encoded[31] &= 0x7f;
    ASSERT_TRUE(BN_lebin2bn(encoded.data(), 32, y));
    if (BN_cmp(y, p) >= 0) continue;  // not canonical: refused before any arithmetic
    // u = y^2 - 1, v = d y^2 + 1, u = u / v.
    ASSERT_TRUE(BN_mod_sqr(v, y, p, ctx) && BN_mod_sub(u, v, BN_value_one(), p, ctx) && BN_mod_mul(v, v, d, p, ctx) &&
                BN_mod_add(v, v, BN_value_one(), p, ctx) && BN_mod_inverse(v, v, p, ctx) &&
                BN_mod_mul(u, u, v, p, ctx));
    const bool has_point = BN_is_zero(u) || BN_mod_sqrt(root, u, p, ctx) != nullptr;
    ERR_clear_error();
    EXPECT_EQ(check_ed25519_point(encoded).has_value(), has_point) << i;
    ++(has_point ? points : others);
  }
  BN_CTX_end(ctx);
  // Both answers were exercised.
  EXPECT_GT(points, 100u);
  EXPECT_GT(others, 100u);
}

// Project Wycheproof's Ed25519 verification vectors (tests/fixtures).
TEST(VerifyEd25519, GivesTheExpectedAnswerForEveryWycheproofVector) {
  const nlohmann::json suite = nlohmann::json::parse(test::read_fixture("ed25519_wycheproof.json"));
  std::size_t ran = 0;
  for (const nlohmann::json& group : suite.at("testGroups")) {
    const std::string key = group.at("publicKey").at("pk");
    for (const nlohmann::json& t : group.at("tests")) {
      const std::vector<std::uint8_t> message = hex_bytes(t.at("msg").get<std::string>());
      const Result<void> r = verify_ed25519_signature(key, message, t.at("sig").get<std::string>());
      const std::string expected = t.at("result");
      ASSERT_TRUE(expected == "valid" || expected == "invalid") << expected;
      EXPECT_EQ(r.has_value(), expected == "valid")
          << "tcId " << t.at("tcId") << " (" << t.at("comment").get<std::string>() << "): " << message_of(r);
      ++ran;
    }
  }
  EXPECT_EQ(ran, suite.at("numberOfTests").get<std::size_t>());
  EXPECT_EQ(ran, 151u);
}

}  // namespace
}  // namespace tarvolen
