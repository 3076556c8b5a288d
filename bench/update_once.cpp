// One whole update, as the product makes it and as a user waits for it: an
// offer handed to offer_update, downloaded, verified and swapped in place of
// this very program, one update per process. Run it from a disposable copy
// (bench/in_fresh_copy.sh): it replaces its own file.
//
// Prints the product's lines, then one JSON line with the time from the offer
// to the end of the swap, the CPU time of that stretch (every thread), the
// time taken before it to make the libraries ready (left out, as the curl
// tool's own figure leaves out its loading) and the process's peak resident
// memory. bench/run.sh runs it in turns with its floor: the curl tool
// fetching the same URL, and write_once writing as many bytes beside it.
//
// Usage: update_once <url> <bytes>, where <url> serves the first <bytes>
// bytes of the pattern.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>

#include "bench/bench_support.h"
#include "platform/error.h"
#include "platform/file_services.h"
#include "platform/runtime.h"
#include "update/http_client.h"
#include "update/update.h"

int main(int argc, char** argv) try {
  using namespace tarvolen;
  using namespace tarvolen::bench;
  if (argc != 3) {
    std::fprintf(stderr, "usage: update_once <url> <bytes>\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::uint64_t length = std::strtoull(argv[2], nullptr, 10);

  std::string public_hex;
  const UpdateMetadata offer = bench::signed_pattern_offer(url, length, public_hex);
  // One worker: a marker task queued behind the update runs once it ended.
  auto runtime = Runtime::build(1);
  if (!runtime) {
    std::fprintf(stderr, "update_once: %s\n", full_form(runtime.error()).c_str());
    return 1;
  }
  auto updater = std::make_shared<Updater>(**runtime, public_hex, make_http_client());
  const auto executable = real_file_services().current_executable();
  if (!executable) {
    std::fprintf(stderr, "update_once: %s\n", full_form(executable.error()).c_str());
    return 1;
  }

  const Result<double> load_seconds = bench::make_libraries_ready();
  if (!load_seconds) {
    std::fprintf(stderr, "update_once: %s\n", full_form(load_seconds.error()).c_str());
    return 1;
  }

  std::promise<void> ended;
  const rusage before = self_usage();
  const auto start = Clock::now();
  offer_update(updater, offer);
  if (!(*runtime)->spawn([&ended](std::stop_token) { ended.set_value(); })) return 1;
  ended.get_future().wait();
  const double took = seconds_since(start);
  const rusage after = self_usage();
  (*runtime)->shutdown();

  // The product reports its outcome on the console only: the file says
  // whether the release is in place.
  std::error_code error;
  if (std::filesystem::file_size(*executable, error) != length || error) {
    std::fprintf(stderr, "update_once: the release is not in place at %s\n", executable->c_str());
    return 1;
  }
  // ru_maxrss is in KiB on Linux.
  std::printf(
      "{\"bytes\": %llu, \"seconds\": %.6f, \"cpu_seconds\": %.6f, \"load_seconds\": %.6f, \"peak_kib\": %ld}\n",
      static_cast<unsigned long long>(length), took, cpu_seconds(after) - cpu_seconds(before), *load_seconds,
      after.ru_maxrss);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "update_once: %s\n", e.what());
  return 1;
}
