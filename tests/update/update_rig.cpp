// The swap helper's long runs, for scripts rather than the test suite: a
// server of signed releases for the crash test (scripts/crash-test.sh), the
// soak (scripts/soak.sh) and the memory measurement (bench/memory.sh). Each
// starts its loopback servers itself and sends traffic only to them.
#include "tests/update/update_rig.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_services.h"
#include "platform/runtime.h"
#include "tests/support/http_server.h"
#include "tests/support/system.h"
#include "tests/update/swap_files.h"
#include "tests/update/test_signer.h"
#include "update/download.h"
#include "update/http_client.h"
#include "update/update.h"
#include "update/update_task.h"

namespace tarvolen::test {

namespace fs = std::filesystem;

namespace {

std::string offer_json(const std::string& version, const std::string& url, const std::string& sha256,
                       const std::string& signature) {
  return "{\"version_available\": \"" + version + "\", \"download_url\": \"" + url + "\", \"sha256\": \"" + sha256 +
         "\", \"signature_hex\": \"" + signature + "\"}\n";
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string mib(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

// Runs one task per offer, all at once, on threads of their own, and waits
// for every one to end.
void run_at_once(const std::shared_ptr<Updater>& updater, const std::vector<UpdateMetadata>& offers) {
  std::vector<std::jthread> tasks;
  for (const UpdateMetadata& offer : offers) {
    tasks.emplace_back([&updater, offer] { run_update_task(updater, offer, {}); });
  }
}

std::string own_program() {
  auto path = real_file_services().current_executable();
  if (!path) throw std::runtime_error("cannot find this program: " + full_form(path.error()));
  return read_file(*path).value();
}

}  // namespace

int serve_releases(const fs::path& dir) {
  // Releases 0.2.0 and 0.3.0 of the program at <dir>/app/tarvolen, each on a
  // server of its own, and their signed offers beside the app folder.
  const std::string program = read_file(dir / "app" / "tarvolen").value();
  const TestSigner signer;
  std::vector<std::unique_ptr<HttpServer>> servers;
  for (const std::string version : {"0.2.0", "0.3.0"}) {
    const std::string release = release_of(program, version);
    write_text(dir / ("release-" + version + ".bin"), release);
    servers.push_back(std::make_unique<HttpServer>(HttpReply{.body = HttpBody::of(release)}));
    const std::string digest = sha256_of(release);
    write_text(dir / ("offer-" + version + ".json"),
               offer_json(version, servers.back()->url(), digest, signer.sign_hex(digest)));
  }
  write_text(dir / "key.hex", signer.public_hex() + "\n");
  std::cout << "ready" << std::endl;
  // Serves until the script closes our standard input.
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}

int soak(std::uint64_t count, std::uint64_t seed) {
  constexpr std::size_t batch = 8;
  std::mt19937_64 random(seed);
  const std::string program = own_program();
  const TestSigner signer;
  auto runtime = Runtime::build(2);
  if (!runtime) return 3;
  // A short deadline: a stalled server costs seconds, not minutes.
  auto updater = std::make_shared<Updater>(**runtime, signer.public_hex(), make_http_client(std::chrono::seconds(2)));
  std::vector<std::unique_ptr<HttpServer>> servers;
  for (std::size_t i = 0; i < batch; ++i) servers.push_back(std::make_unique<HttpServer>());

  const auto figures = [](const char* when) {
    const auto now = process_figures();
    if (!now) return;
    std::fprintf(stderr, "soak: %s: peak RSS %s, RSS %s, descriptors %llu, threads %llu\n", when,
                 mib(now->peak_rss_bytes).c_str(), mib(now->rss_bytes).c_str(),
                 static_cast<unsigned long long>(now->descriptors), static_cast<unsigned long long>(now->threads));
  };

  const char* kinds[] = {"reset",           "stall",       "lying length",        "wrong digest",
                         "wrong signature", "oversize",    "oversize, no length", "HTTP error",
                         "no head",         "good release"};
  std::vector<std::uint64_t> served(std::size(kinds));
  std::uint64_t good = 0;  // good releases offered so far
  for (std::uint64_t done = 0; done < count;) {
    std::vector<UpdateMetadata> offers;
    for (std::size_t i = 0; i < batch && done < count; ++i, ++done) {
      // Hostile offers take "0.2.<n>"; a good release's record can only be
      // rewritten with a text as long as the helper's "0.1.0", so good
      // releases count up through "1.0.0" to "9.9.9", which no hostile
      // offer uses.
      std::string version = "0.2." + std::to_string(done + 1);
      // Hostile bodies come from the pattern, made as they are sent, so
      // that this process's figures are the Updater's, not the servers'.
      const std::uint64_t size = 64 * 1024 + random() % (4 << 20);
      HttpReply reply{.body = HttpBody::pattern(size)};
      std::string digest = pattern_sha256_hex(size);
      std::string signed_text = digest;
      // Mostly hostile; a good release now and then (weights out of 100).
      const std::uint64_t roll = random() % 100;
      const std::size_t kind = roll < 14   ? 0
                               : roll < 17 ? 1
                               : roll < 31 ? 2
                               : roll < 47 ? 3
                               : roll < 61 ? 4
                               : roll < 71 ? 5
                               : roll < 73 ? 6
                               : roll < 85 ? 7
                               : roll < 95 ? 8
                                           : 9;
      ++served[kind];
      switch (kind) {
        case 0:
          reply.body_limit = random() % size;
          reply.ending = Ending::reset;
          break;
        case 1:
          reply.body_limit = random() % size;
          reply.ending = Ending::stall;
          break;
        case 2:
          // More announced than sent, or less: the body is cut either way.
          reply.headers = {"Content-Length: " + std::to_string(random() % 2 ? size * 2 : size / 2)};
          break;
        case 3:
          digest = sha256_of("another body");
          signed_text = digest;
          break;
        case 4:
          signed_text = sha256_of("another text");
          break;
        case 5:
          reply.headers = {"Content-Length: " + std::to_string(max_update_bytes + 1)};
          break;
        case 6:
          reply.body = HttpBody::pattern(max_update_bytes + 1 + random() % 1000);
          reply.framing = Framing::until_close;
          break;
        case 7:
          reply.status_line = random() % 2 ? "HTTP/1.1 500 Internal Server Error" : "HTTP/1.1 404 Not Found";
          break;
        case 8:
          reply.send_head = false;
          reply.ending = random() % 2 ? Ending::reset : Ending::close;
          break;
        default: {
          if (good >= 900) throw std::runtime_error("more good releases than five-character versions");
          version =
              std::to_string(1 + good / 100) + "." + std::to_string(good / 10 % 10) + "." + std::to_string(good % 10);
          ++good;
          const std::string release = release_of(program, version);
          digest = sha256_of(release);
          signed_text = digest;
          reply.body = HttpBody::of(release);
          break;
        }
      }
      servers[i]->set_reply(std::move(reply));
      offers.push_back(UpdateMetadata{version, servers[i]->url(), digest, signer.sign_hex(signed_text), false});
    }
    run_at_once(updater, offers);
    // Set after the first batch: the libraries are loaded and every server
    // and worker runs by then.
    if (done <= batch) figures("start");
  }
  figures("end");
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    std::fprintf(stderr, "soak: served %-20s %llu\n", kinds[i], static_cast<unsigned long long>(served[i]));
  }
  const auto program_path = real_file_services().current_executable();
  std::string left;
  for (const std::string& name : names_in(program_path->parent_path())) left += " " + name;
  std::fprintf(stderr, "soak: files left:%s\n", left.c_str());
  return 0;
}

int measure_memory(std::uint64_t body_bytes, std::size_t offers, std::uint64_t unlengthed_bytes) {
  const TestSigner signer;
  auto runtime = Runtime::build(2);
  if (!runtime) return 3;
  auto updater = std::make_shared<Updater>(**runtime, signer.public_hex());
  // Bodies are made as they are sent and never held: what this process
  // holds is the Updater's doing.
  HttpServer lengthed(HttpReply{.body = HttpBody::pattern(body_bytes)});
  HttpServer unlengthed(HttpReply{.body = HttpBody::pattern(unlengthed_bytes), .framing = Framing::until_close});
  const std::string good = pattern_sha256_hex(body_bytes);
  std::vector<UpdateMetadata> batch;
  for (std::size_t i = 0; i < offers; ++i) {
    const bool last_unlengthed = unlengthed_bytes > 0 && i + 1 == offers;
    // The first is the good release; the others' digests are wrong.
    const std::string digest = i == 0 ? good : sha256_of("wrong " + std::to_string(i));
    batch.push_back(UpdateMetadata{"2." + std::to_string(i) + ".0", last_unlengthed ? unlengthed.url() : lengthed.url(),
                                   digest, signer.sign_hex(digest), false});
  }
  const auto before = process_figures();
  run_at_once(updater, batch);
  const auto after = process_figures();
  (*runtime)->shutdown();
  if (!before || !after) return 0;
  std::fprintf(stderr, "memory: %zu offers at once, %llu-byte bodies%s: RSS before %s, peak %s (%llu bytes)\n", offers,
               static_cast<unsigned long long>(body_bytes),
               unlengthed_bytes > 0 ? (", one of them " + mib(unlengthed_bytes) + " without a length").c_str() : "",
               mib(before->rss_bytes).c_str(), mib(after->peak_rss_bytes).c_str(),
               static_cast<unsigned long long>(after->peak_rss_bytes));
  return 0;
}

}  // namespace tarvolen::test
