#include "bench/bench_support.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "bench/release_payload.h"
#include "tests/update/test_signer.h"
#include "update/crypto_functions.h"
#include "update/http_client.h"

namespace tarvolen::bench {

std::string payload_url(std::uint64_t length) {
  const char* servers = std::getenv("TARVOLEN_BENCH_SERVERS");
  if (servers == nullptr) return {};
  const std::string wanted = std::to_string(length) + "=";
  std::string_view rest(servers);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view item = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (item.starts_with(wanted)) return std::string(item.substr(wanted.size()));
  }
  return {};
}

rusage self_usage() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage;
}

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

UpdateMetadata signed_pattern_offer(const std::string& url, std::uint64_t length, std::string& public_hex) {
  const test::TestSigner signer;
  UpdateMetadata offer;
  offer.version_available = payload_version;
  offer.download_url = url;
  offer.sha256 = test::pattern_sha256_hex(length, fill_payload);
  offer.signature_hex = signer.sign_hex(offer.sha256);
  public_hex = signer.public_hex();
  return offer;
}

Result<double> make_libraries_ready() {
  const auto start = Clock::now();
  HttpReceiver ignore{[](const HttpHead&) -> Result<void> { return {}; },
                      [](std::span<const std::uint8_t>) -> Result<void> { return {}; }};
  (void)http_get(HttpClient{}, "http://127.0.0.1:1/", ignore, {});
  if (!crypto_library()) return std::unexpected(crypto_library().error());
  return seconds_since(start);
}

}  // namespace tarvolen::bench
