// Test helper for the binary swap. Tests copy it into a temporary directory
// and run it from there, so the executable it replaces is a disposable copy.
//
//   swap_helper identify
//       prints "swap helper ran": shows that the file at a path starts
//   swap_helper apply <release-file> <sha256> [kill-before|kill-after <step>]
//       apply_update on itself with the file's bytes; with a kill point the
//       process is killed at that step (SIGKILL, or TerminateProcess) (the tests' crash seam: it lives
//       here, never in the product)
//   swap_helper offer <key-hex> <offer-file>...
//       an Updater with that verifying key takes each offer through
//       offer_update; exits once every task it started has ended
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fault_file_services.h"
#include "platform/error.h"
#include "platform/output.h"
#include "platform/runtime.h"
#include "support/system.h"
#include "update/update.h"

namespace {

using namespace tarvolen;

bool read_whole(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

int usage() {
  std::fputs(
      "usage: swap_helper identify | apply <release-file> <sha256> [kill-before|kill-after <step>] | offer <key-hex> "
      "<offer-file>...\n",
      stderr);
  return 2;
}

int apply(int argc, char** argv) {
  if (argc != 4 && argc != 6) return usage();
  std::string release;
  if (!read_whole(argv[2], release)) return usage();
  test::FaultFileServices files;
  if (argc == 6) {
    const std::string_view when = argv[4];
    const auto step = test::file_step_named(argv[5]);
    if (!step || (when != "kill-before" && when != "kill-after")) return usage();
    auto kill_at = [target = *step](test::FileStep s) {
      if (s == target) test::kill_current_process();
    };
    if (when == "kill-before") {
      files.before = [kill_at](test::FileStep s) -> std::optional<Error> {
        kill_at(s);
        return std::nullopt;
      };
    } else {
      files.after = kill_at;
    }
  }
  Result<void> done = apply_update(files, std::vector<std::uint8_t>(release.begin(), release.end()), argv[3]);
  if (!done) {
    std::fprintf(stderr, "%s\n", full_form(done.error()).c_str());
    return 1;
  }
  return 0;
}

int offer(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::size_t offers = static_cast<std::size_t>(argc - 3);
  // One worker per offer, so the tasks run side by side.
  auto runtime = Runtime::build(offers);
  if (!runtime) return 3;
  auto updater = std::make_shared<Updater>(**runtime, argv[2]);
  for (int i = 3; i < argc; ++i) {
    std::string json;
    if (!read_whole(argv[i], json)) return usage();
    auto read = parse_update_metadata(json);
    if (!read || !*read) {
      std::fprintf(stderr, "swap_helper: no offer in %s\n", argv[i]);
      return 2;
    }
    offer_update(updater, **read);
  }

  // Tasks start in order: one marker per worker, queued behind the update
  // tasks, can all be running at once only when every update task has ended.
  std::mutex mutex;
  std::condition_variable_any changed;
  std::size_t arrived = 0;
  for (std::size_t i = 0; i < offers; ++i) {
    (*runtime)->spawn([&](std::stop_token stop) {
      std::unique_lock lock(mutex);
      ++arrived;
      changed.notify_all();
      changed.wait(lock, stop, [&] { return arrived == offers; });
    });
  }
  bool finished;
  {
    std::unique_lock lock(mutex);
    // Bounded only against a hang: a download has its own 120-second limit.
    finished = changed.wait_for(lock, std::chrono::seconds(200), [&] { return arrived == offers; });
  }
  (*runtime)->shutdown();
  return finished ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view mode = argv[1];
  if (mode == "identify") {
    print_out("swap helper ran\n");  // the bytes unchanged, as the product writes (no CRLF on Windows)
    return 0;
  }
  if (mode == "apply") return apply(argc, argv);
  if (mode == "offer") return offer(argc, argv);
  return usage();
}
