// Test helper for the binary swap. Tests copy it into a temporary directory
// and run it from there, so the executable it replaces is a disposable copy.
//
//   swap_helper identify
//       prints "swap helper ran": shows that the file at a path starts
//   swap_helper apply <release-file> <sha256> [kill-before|kill-after <step>[#<n>]]
//       removes the leftovers beside itself, then apply_update on itself with
//       the file's bytes, as one update does; with a kill point the process
//       is killed at that step (its n-th call, the first by default:
//       SIGKILL, or TerminateProcess): the tests' crash seam, which lives
//       here, never in the product
//   swap_helper apply-each <release-file> <sha256> [<release-file> <sha256>]...
//       the same for each release in turn, all in this one process; stops
//       at the first failure
//   swap_helper offer <key-hex> <offer-file>...
//       an Updater with that verifying key takes each offer through
//       offer_update; exits once every task it started has ended. With
//       TARVOLEN_TEST_CA_FILE set, its client trusts that CA file instead of
//       the system's store (a test's own web server); the product has no
//       such setting
//   swap_helper tasks <key-hex> <offer-file>...
//       one Updater runs run_update_task for each offer in turn on the main
//       thread: concurrent downloads that end in exactly this order
//   swap_helper pid
//       prints its process id and exits, leaving an id no process has
//   swap_helper serve <dir> | soak <count> <seed> | memory <bytes> <offers> [<unlengthed bytes>]
//       the scripts' long runs (update_rig.h)
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "platform/file_services.h"
#include "platform/os.h"
#include "platform/output.h"
#include "platform/runtime.h"
#include "tests/support/system.h"
#include "tests/update/fault_file_services.h"
#include "tests/update/update_rig.h"
#include "update/http_client.h"
#include "update/install_dir.h"
#include "update/swap.h"
#include "update/update.h"
#include "update/update_task.h"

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
      "usage: swap_helper identify | pid | apply <release-file> <sha256> [kill-before|kill-after <step>] | "
      "apply-each (<release-file> <sha256>)... | "
      "offer|tasks <key-hex> <offer-file>...\n",
      stderr);
  return 2;
}

// One update as the task makes it, without its lock: the clean-up, then the
// swap.
Result<void> update_once(const FileServices& files, const std::string& release, const std::string& sha256) {
  if (auto executable = files.current_executable()) remove_leftovers(files, install_directory(*executable));
  return apply_update(files, std::vector<std::uint8_t>(release.begin(), release.end()), sha256);
}

int apply(int argc, char** argv) {
  if (argc != 4 && argc != 6) return usage();
  std::string release;
  if (!read_whole(argv[2], release)) return usage();
  test::FaultFileServices files;
  if (argc == 6) {
    const std::string_view when = argv[4];
    const std::string_view point = argv[5];
    const std::size_t hash = point.find('#');
    const auto step = test::file_step_named(point.substr(0, hash));
    const int nth = hash == std::string_view::npos ? 1 : std::atoi(std::string(point.substr(hash + 1)).c_str());
    if (!step || nth < 1 || (when != "kill-before" && when != "kill-after")) return usage();
    auto kill_at = [target = *step, left = std::make_shared<int>(nth)](test::FileStep s) {
      if (s == target && --*left == 0) test::kill_current_process();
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
  Result<void> done = update_once(files, release, argv[3]);
  if (!done) {
    std::fprintf(stderr, "%s\n", full_form(done.error()).c_str());
    return 1;
  }
  return 0;
}

int apply_each(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) return usage();
  for (int i = 2; i < argc; i += 2) {
    std::string release;
    if (!read_whole(argv[i], release)) return usage();
    Result<void> done = update_once(real_file_services(), release, argv[i + 1]);
    if (!done) {
      std::fprintf(stderr, "%s\n", full_form(done.error()).c_str());
      return 1;
    }
  }
  return 0;
}

std::optional<UpdateMetadata> read_offer(const char* path) {
  std::string json;
  if (!read_whole(path, json)) return std::nullopt;
  auto read = parse_update_metadata(json);
  if (!read || !*read) return std::nullopt;
  return **read;
}

int tasks(int argc, char** argv) {
  if (argc < 4) return usage();
  auto runtime = Runtime::build(1);
  if (!runtime) return 3;
  auto updater = std::make_shared<Updater>(**runtime, argv[2]);
  for (int i = 3; i < argc; ++i) {
    std::optional<UpdateMetadata> offer = read_offer(argv[i]);
    if (!offer) return usage();
    run_update_task(updater, std::move(*offer), std::stop_token());
  }
  (*runtime)->shutdown();
  return 0;
}

int offer(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::size_t offers = static_cast<std::size_t>(argc - 3);
  // One worker per offer, so the tasks run side by side.
  auto runtime = Runtime::build(offers);
  if (!runtime) return 3;
  HttpClient client = make_http_client();
  client.ca_file = env_var("TARVOLEN_TEST_CA_FILE");
  auto updater = std::make_shared<Updater>(**runtime, argv[2], client);
  for (int i = 3; i < argc; ++i) {
    std::optional<UpdateMetadata> read = read_offer(argv[i]);
    if (!read) return usage();
    offer_update(updater, *read);
  }

  // Tasks start in order: one marker per worker, queued behind the update
  // tasks, can all be running at once only when every update task has ended.
  std::mutex mutex;
  std::condition_variable_any changed;
  std::size_t arrived = 0;
  bool giving_up = false;  // no std::stop_callback: its deregistration can hang under wine
  for (std::size_t i = 0; i < offers; ++i) {
    auto started = (*runtime)->spawn([&](std::stop_token) {
      std::unique_lock lock(mutex);
      ++arrived;
      changed.notify_all();
      changed.wait(lock, [&] { return arrived == offers || giving_up; });
    });
    if (!started) return 3;
  }
  bool finished;
  {
    std::unique_lock lock(mutex);
    // Bounded only against a hang: a download has its own 120-second limit.
    finished = changed.wait_for(lock, std::chrono::seconds(200), [&] { return arrived == offers; });
    giving_up = true;
  }
  changed.notify_all();
  (*runtime)->shutdown();
  return finished ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  // As the shipped programs start: its downloads show which DLLs theirs load.
  tarvolen::load_libraries_from_system_folder_only();
  // As tarvolen's main: each swap replaces the file this process started from.
  tarvolen::keep_executable_path();
  if (argc < 2) return usage();
  const std::string_view mode = argv[1];
  // Through the program's own writer: the same bytes on every system.
  if (mode == "identify") {
    print_out("swap helper ran\n");
    return 0;
  }
  if (mode == "apply") return apply(argc, argv);
  if (mode == "apply-each") return apply_each(argc, argv);
  if (mode == "offer") return offer(argc, argv);
  if (mode == "tasks") return tasks(argc, argv);
  if (mode == "serve" && argc == 3) return test::serve_releases(argv[2]);
  if (mode == "soak" && argc == 4) return test::soak(std::stoull(argv[2]), std::stoull(argv[3]));
  if (mode == "memory" && (argc == 4 || argc == 5)) {
    return test::measure_memory(std::stoull(argv[2]), std::stoull(argv[3]), argc == 5 ? std::stoull(argv[4]) : 0);
  }
  if (mode == "pid") {
    print_out(std::to_string(real_file_services().process_id()) + "\n");
    return 0;
  }
  return usage();
}
