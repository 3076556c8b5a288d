// Peak resident memory of one verified download, as the process's own
// high-water mark (getrusage ru_maxrss). The payload server is a separate
// process, so its copy of the payload is not counted here; this process holds
// nothing but the download itself (the expected digest is computed in small
// steps before the download starts).
//
// Usage: download_peak <url> <bytes> <result.json>, where <url> serves the
// first <bytes> bytes of the benchmark payload.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stop_token>
#include <string>

#include "bench/bench_support.h"
#include "platform/error.h"
#include "platform/runtime.h"
#include "update/update.h"

namespace {

rusage self_usage() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvolen;
  if (argc != 4) {
    std::fprintf(stderr, "usage: download_peak <url> <bytes> <result.json>\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::uint64_t length = std::strtoull(argv[2], nullptr, 10);

  auto key = bench::SigningKey::generate();
  auto runtime = Runtime::build(1);
  if (!key || !runtime) {
    std::fprintf(stderr, "download_peak: set-up failed\n");
    return 1;
  }
  UpdateMetadata offer;
  offer.version_available = "9.9.9";
  offer.download_url = url;
  offer.sha256 = bench::payload_digest_hex(length);
  offer.signature_hex = key->sign_hex(offer.sha256);
  const Updater updater(**runtime, key->public_key_hex(), make_http_client());

  const rusage before = self_usage();
  const auto start = std::chrono::steady_clock::now();
  auto bytes = download_and_verify(updater, offer, std::stop_token());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const rusage after = self_usage();
  if (!bytes || bytes->size() != length) {
    std::fprintf(stderr, "download_peak: %s\n", bytes ? "wrong length" : full_form(bytes.error()).c_str());
    return 1;
  }

  std::ofstream out(argv[3]);
  // ru_maxrss is in KiB on Linux. The page faults show what first touching a
  // fresh buffer of this size costs.
  out << "{\"bytes\": " << length << ", \"baseline_peak_kib\": " << before.ru_maxrss
      << ", \"peak_kib\": " << after.ru_maxrss << ", \"minor_faults\": " << after.ru_minflt - before.ru_minflt
      << ", \"seconds\": " << took.count() << "}\n";
  return out ? 0 : 1;
}
