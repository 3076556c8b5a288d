// The digest text, its comparison, the hex decoder and Ed25519 verification,
// checked against published vectors.
#include "update/verify.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "update/update.h"

namespace tarvolen {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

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
  EXPECT_TRUE(check_ed25519_point(**crypto_library(),
                                  std::span<const std::uint8_t, 32>(hex_bytes("01" + std::string(62, '0')))));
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
