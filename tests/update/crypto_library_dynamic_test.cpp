// libcrypto is opened by the first digest or signature check, not at start.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/bytes.h"
#include "tests/support/process.h"
#include "update/crypto_functions.h"
#include "update/verify.h"

namespace tarvolen {
namespace {

using test::as_bytes;

// A library that cannot be opened, or that lacks one of the functions, is
// named in the error; the download reports it as the cause of its first
// check (the digest comparison, with no computed digest), and the signature
// check fails with it too.
TEST(CryptoLibrary, AnUnusableLibraryFailsTheChecksNamingIt) {
  // Loads, and neither it nor what it needs holds a libcrypto function (the
  // lookup searches a library's dependencies too, so libcurl would not do).
  const std::string not_crypto = "libm.so.6";
  struct Case {
    std::string library;
    std::string message;
  };
  const Case cases[] = {
      {"libtarvolen-no-such-crypto.so.3", "cannot load the library libtarvolen-no-such-crypto.so.3"},
      {not_crypto, "cannot find ERR_get_error in the library " + not_crypto},
  };
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const UpdateMetadata offer{"1.2.3", "http://127.0.0.1/update.bin", digest, std::string(128, '0'), false};
  for (const Case& c : cases) {
    const CryptoLibraryResult opened = open_crypto_library(c.library);
    ASSERT_FALSE(opened) << c.library;
    EXPECT_EQ(opened.error().message, c.message);
    EXPECT_TRUE(opened.error().cause) << c.library;  // the loader's description

    Sha256Stream computed(opened);
    computed.update(as_bytes("abc"));
    const Result<void> checked = verify_update_digest(opened, std::string(64, '0'), offer, computed.finish());
    ASSERT_FALSE(checked) << c.library;
    EXPECT_EQ(checked.error().message,
              "Cryptographic integrity mismatch! Expected SHA-256: " + digest + ", Computed: ");
    ASSERT_TRUE(checked.error().cause) << c.library;
    EXPECT_EQ(checked.error().cause->message, c.message);

    const Result<void> signature = verify_ed25519_signature(opened, std::string(64, '0'), {}, std::string(128, '0'));
    ASSERT_FALSE(signature) << c.library;
    EXPECT_EQ(signature.error().message, c.message);
  }
}

TEST(CryptoLibrary, TheBuildsLibraryOpensOnceAndComputes) {
  const CryptoLibraryResult& first = crypto_library();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(&crypto_library(), &first);
  EXPECT_EQ(sha256_text(first, as_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A run of one engine does not load libcrypto (nor libcurl): the loader's
// own trace of the libraries it maps shows neither.
TEST(CryptoLibrary, AnEngineRunLoadsNeitherLibrary) {
  test::ProcessOptions options;
  options.env["LD_DEBUG"] = "libs";
  const test::ProcessResult run = test::run_process(test::tarvolen_path(), {"portfolio"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(run.err.find("calling init"), std::string::npos) << "no loader trace: " << run.err;
  EXPECT_EQ(run.err.find("libcrypto"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("libcurl"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tarvolen
