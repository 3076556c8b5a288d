// When the system refuses the download buffer's memory, the download fails
// with its read message and the reason, rather than crashing. A child process
// (a death test) lowers its own address-space limit below what the body
// needs and downloads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/runtime.h"
#include "tests/support/http_server.h"
#include "update/crypto_functions.h"
#include "update/download.h"
#include "update/http_client.h"
#include "update/update.h"

namespace tarvolen {
namespace {

constexpr std::uint64_t body_size = 100 * 1024 * 1024;

// Loads libcurl and libcrypto, limits the address space to what is mapped
// now plus 32 MiB, downloads and exits with the failure on standard error.
[[noreturn]] void download_with_little_memory(const std::string& url) {
  (void)crypto_library();
  HttpReceiver ignore{[](const HttpHead&) -> Result<void> { return {}; },
                      [](std::span<const std::uint8_t>) -> Result<void> { return {}; }};
  (void)http_get(HttpClient{}, "http://127.0.0.1:1/", ignore, {});  // refused at once; opens libcurl

  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 32 * 1024 * 1024;
  const rlimit lowered{limit, limit};
  if (pages == 0 || setrlimit(RLIMIT_AS, &lowered) != 0) std::_Exit(2);

  auto runtime = Runtime::build(1);
  if (!runtime) std::_Exit(2);
  const Updater updater(**runtime, std::string(64, '0'), make_http_client(std::chrono::seconds(30)));
  const UpdateMetadata offer{"1.2.3", url, std::string(64, '0'), std::string(128, '0'), false};
  auto bytes = download_and_verify(updater, offer, {});
  std::fputs(bytes ? "(success)" : full_form(bytes.error()).c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(bytes ? 0 : 3);
}

TEST(DownloadMemoryDeathTest, ARefusedBufferFailsTheReadWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    test::Framing framing;
    std::uint64_t reserved;  // the announced length, or the cap
  };
  for (const Case& c :
       {Case{test::Framing::content_length, body_size}, Case{test::Framing::chunked, max_update_bytes}}) {
    test::HttpServer server({.body = test::HttpBody::pattern(body_size), .framing = c.framing});
    EXPECT_EXIT(download_with_little_memory(server.url()), testing::ExitedWithCode(3),
                "^Error reading response chunk\n\nCaused by:\n    cannot hold " + std::to_string(c.reserved) +
                    " bytes in memory\n    Cannot allocate memory");
  }
}

}  // namespace
}  // namespace tarvolen
