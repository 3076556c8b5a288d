// Test helper: feeds offers to an Updater in a process of its own, so that a
// test can read exactly what the intake and the update task print.
//
//   offer_driver offer <json>...   offer_update for each offer, then wait for
//                                  the tasks it started and shut down
//   offer_driver task <json>       run_update_task on the main thread
//   offer_driver stalled           offer_update for an offer whose server
//                                  accepts the connection and never answers,
//                                  then shut the runtime down mid-download
//
// One worker thread runs the tasks in the order they were started, so a last
// marker task shows that every task before it has ended.
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/dynamic_library.h"
#include "platform/os.h"
#include "platform/runtime.h"
#include "tests/support/http_server.h"
#include "update/update.h"
#include "update/update_task.h"

namespace {

using namespace tarvolen;

// Offers a download from a loopback server that never answers and shuts the
// runtime down once the download's request has arrived.
int shut_down_mid_download(Runtime& runtime, const std::shared_ptr<Updater>& updater) {
  test::HttpServer server({.send_head = false, .ending = test::Ending::stall});
  UpdateMetadata offer;
  offer.version_available = "0.2.0";
  offer.download_url = server.url("/tarvolen.exe");
  offer.sha256 = std::string(64, '0');
  offer_update(updater, offer);

  if (!server.wait_for_requests(1, std::chrono::seconds(60))) return 4;
  runtime.shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the shipped programs start: its downloads show which DLLs theirs load.
  tarvolen::load_libraries_from_system_folder_only();
  // As tarvolen's main: each swap replaces the file this process started from.
  tarvolen::keep_executable_path();
  if (argc < 2) {
    std::fputs("usage: offer_driver offer <json>... | offer_driver task <json>\n", stderr);
    return 2;
  }
  auto runtime = Runtime::build(1);
  if (!runtime) return 3;
  auto updater = std::make_shared<Updater>(**runtime);

  const std::string_view mode = argv[1];
  if (mode == "stalled") return shut_down_mid_download(**runtime, updater);
  for (int i = 2; i < argc; ++i) {
    auto read = parse_update_metadata(argv[i]);
    if (!read || !*read) {
      std::fprintf(stderr, "offer_driver: no offer in %s\n", argv[i]);
      return 2;
    }
    if (mode == "task") {
      std::stop_source never_stopped;
      run_update_task(updater, **read, never_stopped.get_token());
    } else {
      offer_update(updater, **read);
    }
  }

  std::promise<void> drained;
  if (!(*runtime)->spawn([&drained](std::stop_token) { drained.set_value(); })) return 3;
  if (drained.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) return 4;
  (*runtime)->shutdown();
  return 0;
}
