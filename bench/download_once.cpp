// One verified download, as the product makes it: one per process, into
// memory the process has never touched. Prints one JSON line with the call's
// wall and CPU time, the process's peak resident memory (getrusage
// ru_maxrss) and the call's page faults. bench/run.sh runs it in turns with
// the curl tool fetching the same URL.
//
// The libraries are made ready before the clock starts, and that time is
// printed apart: the curl tool's own figure (time_total) leaves out its
// loading too. The payload server is a separate process, so its copy of the
// payload never counts here; the expected digest is computed in small steps
// before the download starts.
//
// Usage: download_once <url> <bytes>, where <url> serves the first <bytes>
// bytes of the pattern.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stop_token>
#include <string>

#include "bench/bench_support.h"
#include "platform/error.h"
#include "platform/runtime.h"
#include "update/download.h"
#include "update/http_client.h"
#include "update/update.h"

int main(int argc, char** argv) try {
  using namespace tarvolen;
  using namespace tarvolen::bench;
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_once <url> <bytes>\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::uint64_t length = std::strtoull(argv[2], nullptr, 10);

  std::string public_hex;
  const UpdateMetadata offer = bench::signed_pattern_offer(url, length, public_hex);
  auto runtime = Runtime::build(1);
  if (!runtime) {
    std::fprintf(stderr, "download_once: %s\n", full_form(runtime.error()).c_str());
    return 1;
  }
  const Updater updater(**runtime, public_hex, make_http_client());

  const Result<double> load_seconds = bench::make_libraries_ready();
  if (!load_seconds) {
    std::fprintf(stderr, "download_once: %s\n", full_form(load_seconds.error()).c_str());
    return 1;
  }

  const rusage before = self_usage();
  const auto start = Clock::now();
  auto release = download_and_verify(updater, offer, std::stop_token());
  const double took = seconds_since(start);
  const rusage after = self_usage();
  if (!release || release->bytes.size() != length) {
    std::fprintf(stderr, "download_once: %s\n", release ? "wrong length" : full_form(release.error()).c_str());
    return 1;
  }
  // ru_maxrss is in KiB on Linux.
  std::printf(
      "{\"bytes\": %llu, \"seconds\": %.6f, \"cpu_seconds\": %.6f, \"load_seconds\": %.6f, \"peak_kib\": %ld, "
      "\"minor_faults\": %ld}\n",
      static_cast<unsigned long long>(length), took, cpu_seconds(after) - cpu_seconds(before), *load_seconds,
      after.ru_maxrss, after.ru_minflt - before.ru_minflt);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "download_once: %s\n", e.what());
  return 1;
}
