#include "bench/bench_support.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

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

}  // namespace tarvolen::bench
