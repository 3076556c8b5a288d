// A program that embeds the update component, as a vendor's own program
// would. The tarvolen command line takes no offers: a program that wants its
// updates builds one Updater at start-up, hands each offer it receives to
// offer_update(), and keeps running until each update task has printed its
// closing line.
//
//   embed_update [--verifying-key HEX] OFFER.json...
//
// Where offers come from is the program's own business (a vendor's update
// service); here each is a JSON file named on the command line, such as
// tarvolen-sign-release prints. The release an offer names takes this
// program's place, with the previous file kept as "<name>.old", and runs at
// the next start; this process goes on as the old one.
//
// Exit status: 0 once every update task has ended, whatever its outcome (its
// [OTA ...] lines say it); 1 when an offer file could not be read (the
// others are still taken); 2 for a usage error.
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "platform/file_services.h"
#include "platform/os.h"
#include "platform/output.h"
#include "platform/runtime.h"
#include "platform/std_streams.h"
#include "update/update.h"

namespace {

using namespace tarvolen;

// One offer file: its record, or nullopt when it holds JSON null (no offer).
Result<std::optional<UpdateMetadata>> read_offer(const std::string& path) {
  auto bytes = real_file_services().read_file(path);
  if (!bytes) return fail("cannot read the offer " + display_path(path), std::move(bytes.error()));
  auto offer = parse_update_metadata(std::string(bytes->begin(), bytes->end()));
  if (!offer) return fail("no offer in " + display_path(path), std::move(offer.error()));
  return offer;
}

// Returns once every update task started so far has ended: the runtime's
// one worker runs tasks in the order they were started, so a task started
// now runs after all of them. Each task's own deadlines bound the wait (the
// download's 120 s, the swap's wait for the update lock).
void wait_for_update_tasks(Runtime& runtime) {
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> all_ended = ended->get_future();
  if (!runtime.spawn([ended](std::stop_token) { ended->set_value(); })) return;
  all_ended.wait();
}

}  // namespace

int main(int argc, char** argv) {
  // As every program of the project starts: DLLs from the system folder
  // only, then standard streams that are open.
  load_libraries_from_system_folder_only();
  prepare_standard_streams();

  std::vector<std::string> args = command_line_args(argc, argv);
  args.erase(args.begin());
  // A real program trusts the key it was built with (update_verifying_key_hex)
  // and takes no such option: whoever starts it would choose what it
  // installs. The example takes one so that it can be tried with a throwaway
  // key, as its test does.
  std::string verifying_key(default_verifying_key_hex());
  if (args.size() >= 2 && args[0] == "--verifying-key") {
    verifying_key = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args[0].starts_with("-")) {
    print_err("usage: embed_update [--verifying-key HEX] OFFER.json...\n");
    return 2;
  }

  // One worker: the tasks run one after another (downloads go one at a time
  // whatever the count), which is what wait_for_update_tasks counts on.
  auto runtime = Runtime::build(1);
  if (!runtime) fatal(full_form(runtime.error()));
  // Once, before any offer arrives; it lives until the program ends.
  auto updater = std::make_shared<Updater>(**runtime, verifying_key);

  int status = 0;
  for (const std::string& path : args) {
    auto offer = read_offer(path);
    if (!offer) {
      print_err("embed_update: " + full_form(offer.error()) + "\n");
      status = 1;
      continue;
    }
    // Returns at once; the download, the checks and the swap run on the
    // worker.
    if (*offer) offer_update(updater, **offer);
  }

  // Shutting down earlier would drop a download at its next wait: a program
  // that ends soon after taking an offer waits for its tasks first.
  wait_for_update_tasks(**runtime);
  (*runtime)->shutdown();
  return status;
}
