// A program that embeds the update component, as a vendor's own program
// would. The tarvolen command line takes no offers: a program that wants its
// updates builds one Updater at start-up, hands each offer it receives to
// start_update(), and waits for the tasks (Runtime::wait_for_tasks) before
// it shuts its runtime down; each outcome says how the update ended.
//
//   embed_update [--verifying-key HEX] OFFER.json...
//
// Where offers come from is the program's own business (a vendor's update
// service); here each is a JSON file named on the command line, such as
// tarvolen-sign-release prints. The release an offer names takes this
// program's place, with the previous file kept as "<name>.old", and runs at
// the next start; this process goes on as the old one.
//
// Beside the update's own [OTA ...] lines, each update that did not end in
// an update or as "not newer" gets one more line on standard error,
// "embed_update: update to v<version> <status>: " and its error with every
// cause (shown_error).
//
// Exit status: 0 when every update was installed or was not newer; 1 when
// an offer file could not be read (the others are still taken) or an
// update was refused, failed or did not end in time; 2 for a usage error.
#include <fmt/format.h>

#include <chrono>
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
#include "platform/utf8.h"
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

// How long the program waits for its updates before it gives up on them:
// longer than any one can take (the download's 120 s deadline, the swap's
// wait for the update lock, the verification), only a bound against a hang.
constexpr std::chrono::minutes update_wait_bound{10};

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

  // One worker: the tasks run one after another (downloads go one at a
  // time whatever the count).
  auto runtime = Runtime::build(1);
  if (!runtime) fatal(shown_error(runtime.error()));
  // Once, before any offer arrives; it lives until the program ends.
  auto updater = std::make_shared<Updater>(**runtime, verifying_key);

  int status = 0;
  std::vector<std::shared_future<UpdateOutcome>> updates;
  for (const std::string& path : args) {
    auto offer = read_offer(path);
    if (!offer) {
      // The reader's message quotes the file's bytes ("last read: ...").
      print_err("embed_update: " + shown_error(offer.error()) + "\n");
      status = 1;
      continue;
    }
    // Returns at once; the download, the checks and the swap run on the
    // worker.
    if (*offer) updates.push_back(start_update(updater, std::move(**offer)));
  }

  // Shutting down earlier would drop a download at its next wait: a program
  // that ends soon after taking an offer waits for its tasks first. Those
  // still running past the bound are cancelled by the shutdown.
  if (!(*runtime)->wait_for_tasks(update_wait_bound)) {
    print_err(fmt::format("embed_update: the updates did not end within {} minutes\n", update_wait_bound.count()));
    status = 1;
  }
  (*runtime)->shutdown();

  for (const std::shared_future<UpdateOutcome>& update : updates) {
    const UpdateOutcome& outcome = update.get();
    if (outcome.status == UpdateStatus::updated || outcome.status == UpdateStatus::not_newer) continue;
    print_err(fmt::format("embed_update: update to v{} {}: {}\n", escape_controls(shown_text(outcome.version)),
                          update_status_name(outcome.status),
                          outcome.error ? shown_error(*outcome.error) : std::string("(no cause given)")));
    status = 1;
  }
  return status;
}
