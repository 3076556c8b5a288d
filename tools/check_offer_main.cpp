// tarvolen-check-offer --verifying-key <hex> <offer.json> <release-file>
// tarvolen-check-offer --verifying-key <hex> <feed.json> [<release-file>...]
// tarvolen-check-offer -V | --version
//
// Checks a signed offer against the release file it names, as every updater
// would: the offer reads with the updater's own reader, its download URL
// passes the URL policy, its sha256 text is the file's digest as given, its
// signature over that text verifies with the key, and the file passes the
// release's rules (update/release_rules.h) for a system the project
// releases for; an offer that names its program and system (as
// tarvolen-sign-release prints them) must name the file's own.
//
// A feed (docs/feed.md) is checked as the agent reads it: its size, the
// signature with the key, its reading and its expiry; then each release
// file given is checked as above against the feed's entry for its program
// and system, which must be there.
//
// Prints "ok" with exit 0 when all hold; otherwise exit 1 and why. The
// release script checks everything it publishes with it.
//
// Tests: tests/tools/sign_feed_main_test.cpp (with the feed signer); the checks
// themselves are the updater's, which have theirs.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "platform/file_services.h"
#include "platform/os.h"
#include "platform/output.h"
#include "platform/std_streams.h"
#include "tools/command_line.h"
#include "tools/release_signing.h"
#include "update/download.h"
#include "update/feed.h"
#include "update/release_rules.h"
#include "update/update.h"
#include "update/url.h"
#include "update/verify.h"

namespace {

using namespace tarvolen;

// `offer` (read from `where`) against the release file at `release_path`.
Result<void> check_offer_for_file(const std::string& key_hex, const std::string& where, const UpdateMetadata& offer,
                                  const std::optional<FeedEntry>& names, const std::string& release_path) {
  if (!is_allowed_download_url(offer.download_url)) {
    return fail(fmt::format("{}: the updater refuses the download URL {}", where, shown_url(offer.download_url)));
  }
  auto release = tools::read_release_file(release_path, max_update_bytes);
  if (!release) return std::unexpected(release.error());
  // As the swap compares it: the text as the offer gives it.
  if (!digest_text_matches(offer.sha256, release->sha256_hex)) {
    return fail(fmt::format("{} names the digest {}, but {} has the digest {}", where, shown_text(offer.sha256),
                            release_path, release->sha256_hex));
  }
  if (!offer.signature_hex) return fail(where + " carries no signature");
  const std::vector<std::uint8_t> message(offer.sha256.begin(), offer.sha256.end());
  if (auto verified = verify_ed25519_signature(key_hex, message, *offer.signature_hex); !verified) {
    return fail(where + "'s signature does not verify with the key " + key_hex, std::move(verified.error()));
  }
  auto checked = check_release(release->bytes, offer.version_available, release_systems());
  if (!checked)
    return fail(fmt::format("{} would be refused by every updater", release_path), std::move(checked.error()));
  if (names) {
    const auto system = system_name_of(checked->kind);
    if (checked->program != names->program || system != names->system) {
      return fail(fmt::format("{} names {} on {}, but {} is {} for {}", where, names->program, names->system,
                              release_path, checked->program, system.value_or("another system")));
    }
  }
  return {};
}

Result<std::string> read_document(const std::string& path) {
  auto file = real_file_services().open_reader(path);
  if (!file) return fail("cannot read " + path, std::move(file.error()));
  // Past the feed's cap the agent stops reading, and no offer is that long.
  const std::uint64_t size = std::min<std::uint64_t>((*file)->size(), max_feed_bytes + 1);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (auto read = (*file)->read_at(0, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()}); !read) {
    return fail("cannot read " + path, std::move(read.error()));
  }
  return text;
}

Result<void> check_offer(const std::string& key_hex, const std::string& offer_path, const std::string& text,
                         const std::string& release_path) {
  auto read = parse_update_metadata(text);
  if (!read) return fail(offer_path + " is no offer the updater reads", std::move(read.error()));
  if (!*read) return fail(offer_path + " is null: no offer");
  // An offer that names its program and system is held to them.
  std::optional<FeedEntry> names;
  if (text.find("\"program\"") != std::string::npos || text.find("\"system\"") != std::string::npos) {
    auto entry = parse_feed_entry(text);
    if (!entry) return fail(offer_path + " is no offer tarvolen-sign-release printed", std::move(entry.error()));
    names = std::move(*entry);
  }
  return check_offer_for_file(key_hex, offer_path, **read, names, release_path);
}

Result<void> check_feed(const std::string& key_hex, const std::string& feed_path, const std::string& text,
                        const std::vector<std::string>& release_paths) {
  auto feed = read_signed_feed(text, key_hex, std::chrono::system_clock::now());
  if (!feed) return fail(feed_path + " would be refused by every client", std::move(feed.error()));
  for (const std::string& release_path : release_paths) {
    auto release = tools::read_release_file(release_path, max_update_bytes);
    if (!release) return std::unexpected(release.error());
    auto record = read_release_version(release->bytes);
    if (!record || !*record) return fail(release_path + " carries no version record the updaters can read");
    const auto system = system_name_of((*record)->kind);
    const FeedEntry* entry = system ? find_feed_entry(*feed, (*record)->program, *system) : nullptr;
    if (!entry) {
      return fail(fmt::format("{} names no release of {} on {}, what {} is", feed_path, (*record)->program,
                              system.value_or("its system"), release_path));
    }
    const std::string where = fmt::format("{}'s release of {} on {}", feed_path, entry->program, entry->system);
    if (auto checked = check_offer_for_file(key_hex, where, entry->offer, *entry, release_path); !checked) {
      return checked;
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  load_libraries_from_system_folder_only();
  prepare_standard_streams();
  CLI::App app("Checks a signed Tarvolen update offer or feed against its release files, as the updater would.",
               "tarvolen-check-offer");
  std::string key_hex;
  std::string document_path;
  std::vector<std::string> release_paths;
  tools::add_standard_flags(app);
  app.add_option("--verifying-key", key_hex, "The Ed25519 public key the programs trust, as 64 hex digits")->required();
  app.add_option("offer-or-feed", document_path, "The offer or the feed (JSON)")->required();
  app.add_option("release-file", release_paths, "The executables it is for (an offer: exactly one)");
  if (auto ended = tools::parse_tool_command_line(app, command_line_args(argc, argv))) return *ended;

  auto text = read_document(document_path);
  Result<void> checked = text ? Result<void>() : Result<void>(std::unexpected(text.error()));
  if (text) {
    // A feed's envelope is the one document with a "feed" key at its top.
    const bool is_feed = text->find("\"feed\"") != std::string::npos && !parse_update_metadata(*text);
    if (is_feed) {
      checked = check_feed(key_hex, document_path, *text, release_paths);
    } else if (release_paths.size() != 1) {
      return tools::usage_error(app, "an offer is checked against exactly one release-file");
    } else {
      checked = check_offer(key_hex, document_path, *text, release_paths.front());
    }
  }
  if (!checked) {
    print_err(fmt::format("tarvolen-check-offer: {}\n", shown_message(checked.error().message)));
    for (const Error* cause = checked.error().cause.get(); cause; cause = cause->cause.get()) {
      print_err(fmt::format("    {}\n", shown_message(cause->message)));
    }
    return 1;
  }
  print_out("ok\n");
  return 0;
}
