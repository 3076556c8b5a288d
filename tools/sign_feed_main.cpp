// tarvolen-sign-feed --key <private-key-file> [--sequence <n>] [--expires <time>] <offer.json>...
// tarvolen-sign-feed -V | --version
//
// Prints the signed update feed (docs/feed.md) that names the releases in
// the offers tarvolen-sign-release printed, one per program and system.
// The sequence defaults to the current Unix time, so that each feed a
// vendor signs orders after the last without anyone keeping count; the
// expiry (RFC 3339 UTC) defaults to 30 days from now. Whatever every client
// would refuse (an offer that does not read or carries no program, system
// or signature, a download URL the updater refuses, two offers for one
// program and system, an expiry already past) is refused here rather than
// published.
//
// Tests: tests/tools/sign_feed_main_test.cpp; the reader's in
// tests/update/feed_test.cpp.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "platform/file_services.h"
#include "platform/os.h"
#include "platform/output.h"
#include "platform/std_streams.h"
#include "platform/utf8.h"
#include "tools/command_line.h"
#include "tools/release_signing.h"
#include "update/feed.h"
#include "update/update.h"

namespace {

using namespace tarvolen;

Result<FeedEntry> read_offer_file(const std::string& path) {
  auto file = real_file_services().open_reader(path);
  if (!file) return fail("cannot read " + path, std::move(file.error()));
  // An offer is a few hundred bytes; a feed holds them all within its cap.
  if ((*file)->size() > max_feed_bytes) return fail(fmt::format("{} is over 64 KiB: it is no offer", path));
  std::string text(static_cast<std::size_t>((*file)->size()), '\0');
  if (auto read = (*file)->read_at(0, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()}); !read) {
    return fail("cannot read " + path, std::move(read.error()));
  }
  auto entry = parse_feed_entry(text);
  if (!entry) return fail(path + " is no offer tarvolen-sign-release printed", std::move(entry.error()));
  if (!is_allowed_download_url(entry->offer.download_url)) {
    return fail(fmt::format("{}: the updater refuses the download URL {}", path, shown_url(entry->offer.download_url)));
  }
  return entry;
}

Result<std::string> make_feed(const std::string& key_path, std::uint64_t sequence, std::chrono::sys_seconds expires,
                              const std::vector<std::string>& offer_paths, std::chrono::sys_seconds now) {
  if (expires <= now) {
    return fail(fmt::format("the feed would have expired already: --expires {} is not after now ({})",
                            format_feed_time(expires), format_feed_time(now)));
  }
  Feed feed{sequence, expires, {}};
  for (const std::string& path : offer_paths) {
    auto entry = read_offer_file(path);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (const FeedEntry* earlier = find_feed_entry(feed, entry->program, entry->system)) {
      return fail(fmt::format("{} is a second offer for {} on {} (v{} is there already)", path, entry->program,
                              entry->system, shown_text(earlier->offer.version_available)));
    }
    feed.entries.push_back(std::move(*entry));
  }
  const std::string payload = feed_payload_text(feed);
  // What every client will read, read here first.
  if (auto reread = parse_feed_payload(payload); !reread) return std::unexpected(std::move(reread.error()));
  const std::string signed_text = std::string(feed_signing_context) + payload;
  auto signature = tools::sign_with_key_file(key_path, signed_text);
  if (!signature) return std::unexpected(std::move(signature.error()));
  const std::string document = feed_envelope_text(payload, *signature);
  if (document.size() > max_feed_bytes) {
    return fail(fmt::format("the feed is {} bytes, over the clients' limit of 64 KiB", document.size()));
  }
  return document;
}

}  // namespace

int main(int argc, char** argv) {
  load_libraries_from_system_folder_only();
  prepare_standard_streams();
  CLI::App app("Signs the Tarvolen update feed that names the current releases, and prints it.", "tarvolen-sign-feed");
  std::string key_path;
  std::string sequence_text;
  std::string expires_text;
  std::vector<std::string> offer_paths;
  tools::add_standard_flags(app);
  app.add_option("--key", key_path, "Private key file made by tarvolen-keygen")->required();
  app.add_option("--sequence", sequence_text, "The feed's sequence number (default: the current Unix time)");
  app.add_option("--expires", expires_text, "When the feed expires, RFC 3339 UTC (default: 30 days from now)");
  app.add_option("offer", offer_paths, "Offers printed by tarvolen-sign-release")->required();
  if (auto ended = tools::parse_tool_command_line(app, command_line_args(argc, argv))) return *ended;

  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::chrono::sys_seconds expires = now + std::chrono::days(30);
  if (!expires_text.empty()) {
    const auto parsed = parse_feed_time(expires_text);
    if (!parsed) {
      return tools::usage_error(app, "--expires " + escape_controls(expires_text) +
                                         " is not an RFC 3339 UTC time such as 2027-02-01T00:00:00Z");
    }
    expires = *parsed;
  }
  auto feed_sequence = static_cast<std::uint64_t>(now.time_since_epoch().count());
  if (!sequence_text.empty()) {
    // Digits only: a sign or a wrap to the largest number would lock every
    // install out of every later feed.
    const char* end = sequence_text.data() + sequence_text.size();
    const auto [at, error] = std::from_chars(sequence_text.data(), end, feed_sequence);
    if (error != std::errc() || at != end || sequence_text.front() == '+') {
      return tools::usage_error(app, "--sequence " + escape_controls(sequence_text) +
                                         " is not a whole number from 0 to 18446744073709551615");
    }
  }
  auto feed = make_feed(key_path, feed_sequence, expires, offer_paths, now);
  if (!feed) {
    tools::print_tool_failure(feed.error());
    return 1;
  }
  print_out(*feed);
  return 0;
}
