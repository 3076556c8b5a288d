#include <gtest/gtest.h>

#include <string>

#include "update/curl_functions.h"
#include "update/http_client.h"

namespace tarvolen {
namespace {

// libcurl is opened when the first download starts. A library that cannot
// be opened, or that lacks one of the functions the transport calls, fails
// the request before anything is sent (the download reports that fault as
// "Failed to send update download request") and names the library or the
// function.
TEST(HttpTransport, AnUnusableLibraryFailsTheRequestNamingIt) {
  const std::string not_curl = TARVOLEN_TEST_SHARED_LIBRARY;  // the tests' own: loads, but has no curl_* function
  struct Case {
    std::string library;
    std::string message;
  };
  const Case cases[] = {
      {"libtarvolen-no-such-curl.so.4", "cannot load the library libtarvolen-no-such-curl.so.4"},
      {not_curl, "cannot find curl_global_init in the library " + not_curl},
  };
  for (const Case& c : cases) {
    HttpReceiver receiver{
        [](const HttpHead&) -> Result<void> { return fail("no head may arrive"); },
        [](std::span<const std::uint8_t>) -> Result<void> { return fail("no body may arrive"); },
    };
    auto done = http_get(open_curl_library(c.library), HttpClient{}, "http://127.0.0.1:9/update.bin", receiver, {});
    ASSERT_FALSE(done) << c.library;
    EXPECT_FALSE(receiver.head_arrived) << c.library;
    EXPECT_EQ(done.error().message, c.message);
    EXPECT_TRUE(done.error().cause) << c.library;  // the loader's description
  }
}

}  // namespace
}  // namespace tarvolen
