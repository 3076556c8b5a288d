#include <gtest/gtest.h>

#include <string>

#include "update/update.h"

namespace tarvolen {
namespace {

const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

UpdateMetadata read_offer(const std::string& json) {
  auto read = parse_update_metadata(json);
  EXPECT_TRUE(read) << json << "\n" << (read ? "" : read.error().message);
  if (!read || !*read) {
    ADD_FAILURE() << "no offer read from " << json;
    return {};
  }
  return **read;
}

std::string read_error(const std::string& json) {
  auto read = parse_update_metadata(json);
  EXPECT_FALSE(read) << json;
  return read ? std::string() : read.error().message;
}

TEST(ParseUpdateMetadata, ReadsObjectWithKeysInAnyOrderAndSkipsUnknownKeys) {
  const UpdateMetadata offer = read_offer(R"({
    "release_notes": {"en": ["faster", {"deep": [1, 2.5, null, true]}]},
    "mandatory": true,
    "sha256": ")" + digest + R"(",
    "signature_hex": "ab01",
    "download_url": "https://updates.example/tarvolen-0.2.0.exe",
    "version_available": "0.2.0",
    "release_notes_2": "x", "release_notes_2": 7
  })");
  EXPECT_EQ(offer.version_available, "0.2.0");
  EXPECT_EQ(offer.download_url, "https://updates.example/tarvolen-0.2.0.exe");
  EXPECT_EQ(offer.sha256, digest);
  EXPECT_EQ(offer.signature_hex, "ab01");
  EXPECT_TRUE(offer.mandatory);
}

TEST(ParseUpdateMetadata, OptionalFieldsDefault) {
  const std::string required = R"("version_available": "0.2.0", "download_url": "https://u", "sha256": "s")";
  struct Case {
    std::string json;
    std::optional<std::string> signature;
    bool mandatory;
  };
  const Case cases[] = {
      {"{" + required + "}", std::nullopt, false},
      {"{" + required + R"(, "signature_hex": null, "mandatory": false})", std::nullopt, false},
      {"{" + required + R"(, "signature_hex": "", "mandatory": true})", "", true},
  };
  for (const Case& c : cases) {
    const UpdateMetadata offer = read_offer(c.json);
    EXPECT_EQ(offer.signature_hex, c.signature) << c.json;
    EXPECT_EQ(offer.mandatory, c.mandatory) << c.json;
  }
}

TEST(ParseUpdateMetadata, ReadsArrayFormInDeclaredOrder) {
  const UpdateMetadata three = read_offer(R"(["0.2.0", "https://u", "s"])");
  EXPECT_EQ(three.version_available, "0.2.0");
  EXPECT_EQ(three.download_url, "https://u");
  EXPECT_EQ(three.sha256, "s");
  EXPECT_EQ(three.signature_hex, std::nullopt);
  EXPECT_FALSE(three.mandatory);

  const UpdateMetadata five = read_offer(R"(["0.2.0", "https://u", "s", "ab", true])");
  EXPECT_EQ(five.signature_hex, "ab");
  EXPECT_TRUE(five.mandatory);

  EXPECT_EQ(read_offer(R"(["0.2.0", "https://u", "s", null])").signature_hex, std::nullopt);
}

TEST(ParseUpdateMetadata, NullMeansNoOffer) {
  auto read = parse_update_metadata(" null ");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
}

TEST(ParseUpdateMetadata, RefusesMissingDuplicateAndWronglyTypedFields) {
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {R"({"version_available": "0.2", "download_url": "https://u"})", "missing field `sha256`"},
      {R"({"sha256": "s"})", "missing field `version_available`"},
      {R"({"version_available": "0.2", "sha256": "s"})", "missing field `download_url`"},
      {R"({"version_available": "0.2", "download_url": "https://u", "sha256": "s", "download_url": "https://v"})",
       "duplicate field `download_url`"},
      // A duplicate fails as its key arrives, whatever follows; escapes in keys count.
      {R"({"sha256": "s", "sha\u0032\u0035\u0036": [)", "duplicate field `sha256`"},
      {R"({"signature_hex": null, "signature_hex": null})", "duplicate field `signature_hex`"},
      {R"(["0.2", "https://u"])", "missing field `sha256`"},
      {R"([])", "missing field `version_available`"},
      {R"(["0.2", "https://u", "s", null, false, 1])", "invalid length: an offer array has at most 5 elements"},
      {R"({"version_available": 2, "download_url": "https://u", "sha256": "s"})",
       "[json.exception.type_error.302] type must be string, but is number"},
      {R"({"version_available": "0.2", "download_url": "https://u", "sha256": "s", "mandatory": "yes"})",
       "[json.exception.type_error.302] type must be boolean, but is string"},
      {R"({"version_available": "0.2", "download_url": "https://u", "sha256": "s", "mandatory": null})",
       "[json.exception.type_error.302] type must be boolean, but is null"},
      {R"({"version_available": "0.2", "download_url": "https://u", "sha256": {"hex": "s"}})",
       "[json.exception.type_error.302] type must be string, but is object"},
      {R"(["0.2", "https://u", "s", 5])", "[json.exception.type_error.302] type must be string, but is number"},
      {R"(["0.2", ["https://u"], "s"])", "[json.exception.type_error.302] type must be string, but is array"},
      {R"("0.2.0")", "[json.exception.type_error.302] type must be object, but is string"},
      {R"(true)", "[json.exception.type_error.302] type must be object, but is boolean"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.json), c.message) << c.json;
}

TEST(ParseUpdateMetadata, RefusesMalformedJsonWithTheParseError) {
  const std::string valid = R"({"version_available": "0.2", "download_url": "https://u", "sha256": "s"})";
  for (const std::string& json :
       {std::string(), std::string("garbage"), valid.substr(0, valid.size() - 1), valid.substr(0, 30), valid + " {}",
        std::string("{\"a\":\"\xFF\"}"), std::string("nul\0l", 5), std::string("[1e999]"),
        // The parser stops at a NUL as at the end of the text; what follows
        // must not be ignored.
        valid + std::string("\0garbage", 8), valid + std::string(1, '\0'), valid + std::string(" \n\0", 3),
        std::string("null\0", 5), std::string("{\"a\":\"\0\"}", 9)}) {
    EXPECT_TRUE(read_error(json).starts_with("[json.exception.")) << json;
  }
  EXPECT_EQ(read_error("{\"version_available\": \"0.2\""),
            "[json.exception.parse_error.101] parse error at line 1, column 28: syntax error while parsing object - "
            "unexpected end of input; expected '}'");
  EXPECT_EQ(read_error(R"(["0.2", "https://u", "s"])" + std::string("\n \0", 3) + R"(["0.3", "https://v", "t"])"),
            "[json.exception.parse_error.101] parse error at line 2, column 2: syntax error while parsing value - "
            "unexpected NUL byte; expected end of input");
}

TEST(ParseUpdateMetadata, DeepNestingIsAnErrorNotACrash) {
  // In a field's place a container fails at once; in a skipped value the
  // nesting is capped.
  EXPECT_EQ(read_error(std::string(100000, '[')), "[json.exception.type_error.302] type must be string, but is array");
  std::string deep_notes = R"({"notes": )";
  for (int i = 0; i < 100000; ++i) deep_notes += R"({"a": [)";
  EXPECT_EQ(read_error(deep_notes), "JSON nested too deeply (more than 128 levels)");

  // Nesting within the cap is skipped like any other unknown value.
  std::string notes = R"({"notes": )" + std::string(100, '[') + std::string(100, ']') +
                      R"(, "version_available": "0.2", "download_url": "https://u", "sha256": "s"})";
  EXPECT_EQ(read_offer(notes).version_available, "0.2");
}

TEST(IsAllowedDownloadUrl, AdmitsHttpsAndPlainHttpToLoopbackOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://updates.example/tarvolen.exe", true},
      {"https://", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8080/tarvolen.exe", true},
      {"http://127.0.0.1/x", true},
      {"http://localhost", true},
      {"http://localhost:1/a?b", true},
      {"http://localhost/", true},
      {"HTTPS://updates.example/", false},
      {"Https://updates.example/", false},
      {"http://updates.example/", false},
      {"http://127.0.0.10/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://localhost.example.com/", false},
      {"http://localhostevil/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"http://localhost:80@evil.example/", false},
      {"http://localhost:8o/", false},
      {"http://LOCALHOST/", false},
      {"ftp://127.0.0.1/", false},
      {" https://updates.example/", false},
      {"", false},
      {"https:/", false},
      {"http://", false},
      {"https:", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_download_url(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace tarvolen
