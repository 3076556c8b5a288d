// The payload server for the download benchmarks: the project's test HTTP
// server, one instance per payload size, each on 127.0.0.1 and an ephemeral
// port, serving the first n bytes of the benchmark payload from memory with
// a Content-Length. The bytes are the bench payload (bench/release_payload.h).
//
// It runs as its own process so that its copies of the payload never count
// towards a client's memory or CPU time. The bodies are filled before the
// ports are printed, so every request is served straight from memory.
//
// Usage: bench_server <size>...   where <size> is "<bytes>" (sent with a
// Content-Length), followed by any of "/chunked" (chunked, no announced
// length) and "/paced=<bytes per second>" (sent at the pace of a link of that
// speed). Prints "<size> <port>" per size when ready, then serves until
// killed or until its parent exits. Sizes with the same byte count share one
// body.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/release_payload.h"
#include "tests/support/http_server.h"

int main(int argc, char** argv) {
  // Never outlive the script that started us.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_server <bytes>[/chunked][/paced=<bytes per second>]...\n");
    return 2;
  }
  try {
    using tarvolen::test::HttpBody;
    std::map<std::uint64_t, HttpBody> bodies;
    std::vector<std::unique_ptr<tarvolen::test::HttpServer>> servers;
    for (int i = 1; i < argc; ++i) {
      const std::string_view size = argv[i];
      const std::uint64_t length = std::strtoull(argv[i], nullptr, 10);
      auto body = bodies.find(length);
      if (body == bodies.end()) {
        std::vector<std::uint8_t> bytes(length);
        tarvolen::bench::fill_payload(0, bytes);
        body = bodies.emplace(length, HttpBody::of(std::move(bytes))).first;
      }
      tarvolen::test::HttpReply reply;
      reply.body = body->second;
      for (std::string_view rest = size.substr(std::min(size.find('/'), size.size())); !rest.empty();) {
        rest.remove_prefix(1);  // the '/'
        const std::string_view option = rest.substr(0, rest.find('/'));
        rest.remove_prefix(option.size());
        const std::uint64_t pace =
            option.starts_with("paced=") ? std::strtoull(std::string(option.substr(6)).c_str(), nullptr, 10) : 0;
        if (option == "chunked") {
          reply.framing = tarvolen::test::Framing::chunked;
        } else if (pace > 0) {
          reply.bytes_per_second = pace;
        } else {
          std::fprintf(stderr, "bench_server: unknown option or pace '%.*s'\n", static_cast<int>(option.size()),
                       option.data());
          return 2;
        }
      }
      servers.push_back(std::make_unique<tarvolen::test::HttpServer>(std::move(reply)));
      std::printf("%s %u\n", argv[i], static_cast<unsigned>(servers.back()->port()));
    }
    std::fflush(stdout);
    for (;;) ::pause();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_server: %s\n", e.what());
    return 1;
  }
}
