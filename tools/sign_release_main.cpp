// tarvolen-sign-release --key <private-key-file> --release-version <v>
//                       --url <url> [--program <name>] [--mandatory] <release-file>
// tarvolen-sign-release -V | --version
//
// Prints the update offer for one release file: its SHA-256 digest text and
// the Ed25519 signature over exactly that text, as the JSON record that the
// updater reads, with the program it is of and the system it is for (which
// the updater's offer reader skips, and a feed carries: docs/feed.md). Only
// a file that records its own version (every program this project builds
// does) is signed, under that version only, and only as the program it
// records.
//
// Tests: tests/tools/command_line_test.cpp (ToolCommandLine.*) and
// tests/update/end_to_end_test.cpp (EndToEnd.SignRelease*).
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "platform/os.h"
#include "platform/output.h"
#include "platform/std_streams.h"
#include "tools/command_line.h"
#include "tools/release_signing.h"
#include "update/download.h"
#include "update/feed.h"
#include "update/release_rules.h"
#include "update/update.h"
#include "update/verify.h"

namespace {

tarvolen::Result<std::string> make_offer(const std::string& key_path, const std::string& version,
                                         const std::string& url, const std::string& program, bool mandatory,
                                         const std::string& release_path) {
  using namespace tarvolen;
  if (!is_program_name(program)) {
    return fail("--program " + program + " is not a program name (lower-case letters, digits, '-', '_', '.')");
  }
  // Refuse what every updater would refuse, rather than publish it.
  if (!is_allowed_download_url(url)) {
    return fail("the updater refuses this download URL (https:// only, plain http:// to loopback for tests): " + url);
  }
  // The size first: a file above the limit is not read at all.
  auto release = tools::read_release_file(release_path, max_update_bytes);
  if (!release) return std::unexpected(release.error());
  // The updaters' own rules (update/release_rules.h): only a file that
  // records its version and system is signed, under that version only, and
  // only a program for a system the project releases for.
  auto checked = check_release(release->bytes, version, release_systems());
  if (!checked) {
    return fail(fmt::format("{} would be refused by every updater, so it is not signed", release_path),
                std::move(checked.error()));
  }
  // The updaters refuse one program's release in place of another's.
  if (checked->program != program) {
    return fail(fmt::format("{} is a release of {}, not of {} (--program): it is not signed", release_path,
                            checked->program, program));
  }
  const std::optional<std::string_view> system = system_name_of(checked->kind);
  if (!system) return fail(release_path + " is for no system a feed names, so it is not signed");
  if (auto warning = tools::unusual_interpreter_warning(release_path, *checked)) print_err(*warning + "\n");
  // The signature covers the digest text exactly as the offer carries it.
  auto signature = tools::sign_with_key_file(key_path, release->sha256_hex);
  if (!signature) return std::unexpected(signature.error());

  nlohmann::ordered_json offer;
  offer["version_available"] = version;
  offer["download_url"] = url;
  offer["sha256"] = release->sha256_hex;
  offer["signature_hex"] = *signature;
  offer["mandatory"] = mandatory;
  offer["program"] = program;
  offer["system"] = *system;
  return offer.dump(2) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  tarvolen::load_libraries_from_system_folder_only();
  tarvolen::prepare_standard_streams();
  CLI::App app("Signs a Tarvolen release file and prints its update offer as JSON.", "tarvolen-sign-release");
  std::string key_path;
  std::string version;
  std::string url;
  bool mandatory = false;
  std::string program(tarvolen::default_release_program);
  std::string release_path;
  tarvolen::tools::add_standard_flags(app);
  app.add_option("--key", key_path, "Private key file made by tarvolen-keygen")->required();
  app.add_option("--release-version", version, "Version of the release, e.g. 1.0.0; the one the file records")
      ->required();
  app.add_option("--url", url, "Where the release file will be served (https://)")->required();
  app.add_option("--program", program, "The program the file is a release of; the one it records")
      ->capture_default_str();
  app.add_flag("--mandatory", mandatory, "Mark the offer mandatory");
  app.add_option("release-file", release_path, "The new executable")->required();
  // Before --version printed the tool's own version, it took the release's.
  const std::vector<tarvolen::tools::RenamedOption> renamed = {
      {"--version", "--release-version", "the release's version"}};
  if (auto ended = tarvolen::tools::parse_tool_command_line(app, tarvolen::command_line_args(argc, argv), renamed)) {
    return *ended;
  }

  auto offer = make_offer(key_path, version, url, program, mandatory, release_path);
  if (!offer) {
    tarvolen::tools::print_tool_failure(offer.error());
    return 1;
  }
  tarvolen::print_out(*offer);
  return 0;
}
