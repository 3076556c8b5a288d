#include "apps/tarvolen-update/src/agent.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "apps/tarvolen-update/src/closing_line.h"
#include "apps/tarvolen-update/src/program_path.h"
#include "apps/tarvolen-update/src/progress_line.h"
#include "apps/tarvolen-update/src/retry_after.h"
#include "platform/error.h"
#include "platform/file_services.h"
#include "platform/os.h"
#include "platform/output.h"
#include "platform/package_owner.h"
#include "platform/runtime.h"
#include "platform/std_streams.h"
#include "platform/utf8.h"
#include "tools/command_line.h"
#include "update/feed.h"
#include "update/http_client.h"
#include "update/install_dir.h"
#include "update/release_rules.h"

namespace tarvolen::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view agent_program = "tarvolen-update";

void print(const ClosingLine& line) {
  if (line.stream == StdStream::Out) {
    print_out(line.text);
  } else {
    print_err(line.text);
  }
}

AgentReport failed(std::string_view program, const Error& error) {
  AgentReport report;
  report.program = std::string(program);
  report.failure = shown_error(error);
  return report;
}

AgentReport failed(std::string_view program, std::string text) {
  AgentReport report;
  report.program = std::string(program);
  report.failure = std::move(text);
  return report;
}

// Feed text and version records are outside bytes, though signed: shown
// cut and escaped like every offer's text.
std::string shown(std::string_view text) { return escape_controls(shown_text(text)); }

// The feed this run goes by: the one the server sent, or on a 304 the one
// this install accepted last (read and checked again, since the answer
// only says it has not changed). It is kept, with the answer's validators,
// once it verified and passed the sequence rule: before any download, so a
// rollback is refused even when the update then fails. A report instead
// when the run ends here.
std::expected<Feed, AgentReport> current_feed(const AgentSettings& settings, const FileServices& files,
                                              const fs::path& agent, std::chrono::sys_seconds now) {
  constexpr std::string_view program = "tarvolen";
  auto kept = read_feed_state(files, agent);
  if (!kept) return std::unexpected(failed(program, kept.error()));
  FeedState state = kept->value_or(FeedState{});
  if (auto held = held_back_by_retry_after(state.not_before, now)) return std::unexpected(failed(program, *held));

  // The validators go out only with a feed they vouch for: a kept feed that
  // expired (or no longer verifies) is fetched whole.
  const bool kept_feed_holds =
      !state.feed.empty() && read_signed_feed(state.feed, settings.verifying_key_hex, now).has_value();
  DocumentRequest request;
  request.url = settings.feed_url;
  request.max_bytes = max_feed_bytes;
  if (kept_feed_holds) {
    if (!state.etag.empty()) request.if_none_match = state.etag;
    if (!state.last_modified.empty()) request.if_modified_since = state.last_modified;
  }
  auto fetched = fetch_document(settings.client, request);
  if (!fetched) return std::unexpected(failed(program, fetched.error()));

  if (fetched->status == 429 || fetched->status == 503) {
    const std::string answered = shown_url(settings.feed_url) + " answered " + http_status_text(fetched->status);
    if (!fetched->retry_after) return std::unexpected(failed(program, escape_controls(answered)));
    state.not_before = retry_not_before(now, *fetched->retry_after);
    const std::string line = retry_after_line(fetched->status, *fetched->retry_after, *state.not_before);
    if (auto written = write_feed_state(files, agent, state); !written) {
      return std::unexpected(failed(program, Error(line, written.error())));
    }
    return std::unexpected(failed(program, line));
  }

  std::string bytes;
  if (fetched->status == 304) {
    // Never asked conditionally without a feed to fall back on: a 304 out
    // of turn says nothing about any feed.
    if (!kept_feed_holds) {
      return std::unexpected(failed(
          program, escape_controls(shown_url(settings.feed_url) +
                                   " answered 304 Not Modified to a request that named no feed this install keeps")));
    }
    bytes = state.feed;
    if (fetched->etag) state.etag = *fetched->etag;
    if (fetched->last_modified) state.last_modified = *fetched->last_modified;
  } else {
    bytes = std::move(fetched->body);
    state.etag = fetched->etag.value_or("");
    state.last_modified = fetched->last_modified.value_or("");
  }

  auto feed = read_signed_feed(bytes, settings.verifying_key_hex, now);
  if (!feed) return std::unexpected(failed(program, feed.error()));
  const std::optional<std::uint64_t> last_accepted =
      *kept ? std::optional<std::uint64_t>(state.sequence) : std::nullopt;
  if (auto in_order = check_feed_sequence(*feed, last_accepted); !in_order) {
    return std::unexpected(failed(program, in_order.error()));
  }
  state.sequence = feed->sequence;
  state.not_before.reset();
  state.feed = std::move(bytes);
  // Validators that cannot be kept are dropped: the next ask is then plain.
  if (!write_feed_state(files, agent, state)) {
    state.etag.clear(), state.last_modified.clear();
    if (auto written = write_feed_state(files, agent, state); !written) {
      return std::unexpected(failed(program, written.error()));
    }
  }
  return std::move(*feed);
}

// dpkg's answers about the programs, kept in the feed state by the file
// each was about (PackageOwnerAnswer says why that is sound), so that a run
// with the same files does not ask dpkg again.
struct PackageOwners {
  // The state as read at the start; nullopt when it cannot be read (every
  // program is then asked about, as without a state, and nothing is kept).
  std::optional<FeedState> state;
  bool state_exists = false;
  bool changed = false;  // an answer was asked for and is not kept yet
};

PackageOwners read_package_owners(const FileServices& files, const fs::path& agent) {
  PackageOwners owners;
  auto kept = read_feed_state(files, agent);
  if (!kept) return owners;
  owners.state_exists = kept->has_value();
  owners.state = kept->value_or(FeedState{});
  return owners;
}

// package_owning, answered from what `owners` keeps when the file is the
// one it was asked about. A name that is itself a link is always asked:
// its own stamp is not the file's. The stamp is read before dpkg is asked,
// so a file unpacked meanwhile has another and is asked about next time.
Result<std::optional<std::string>> package_owning_kept(PackageOwners& owners, const fs::path& path) {
  const auto stamp = file_stamp(path);
  const auto resolved = resolved_path(path);
  const bool keepable = owners.state && stamp && resolved && [&] {
    const auto target = file_stamp(*resolved);
    return target && *target == *stamp;
  }();
  if (keepable) {
    if (const PackageOwnerAnswer* kept = kept_package_owner(*owners.state, path, *resolved, *stamp)) {
      return kept->package;
    }
  }
  Result<std::optional<std::string>> asked = package_owning(path);
  if (asked && keepable) {
    keep_package_owner(*owners.state, {path, *resolved, *stamp, *asked});
    owners.changed = true;
  }
  return asked;
}

// Writes the answers asked for into the feed state; into an existing one
// only, unless `may_create`: a packaged install never gets a file made
// beside it. A failure is no fault of the run: the next one asks again.
void keep_package_owners(const FileServices& files, const fs::path& agent, PackageOwners& owners, bool may_create) {
  if (!owners.changed || !owners.state || (!owners.state_exists && !may_create)) return;
  // The feed's part as it is now: a step of this run may have changed it.
  auto now = read_feed_state(files, agent);
  if (!now) return;
  FeedState state = now->value_or(FeedState{});
  state.package_owners = owners.state->package_owners;
  if (write_feed_state(files, agent, state)) owners.changed = false, owners.state_exists = true;
}

// What one run updates with: made on the first update, shared by both.
struct Updating {
  std::unique_ptr<Runtime> runtime;
  std::shared_ptr<Updater> updater;
};

// The program at `path` against its entry in `feed`: the version in place
// first, and only a newer offer is downloaded (or, with `check_only`,
// reported).
AgentReport update_program(const AgentSettings& settings, const FileServices& files, Updating& updating,
                           const FeedEntry& entry, const fs::path& path, bool check_only) {
  const std::string program = shown(entry.program);
  auto in_place = read_version_in_place(files, path);
  if (!in_place) return failed(program, in_place.error());
  if (!*in_place) {
    return failed(program, escape_controls(display_path(path)) +
                               " has no version record: which release is in place cannot be told");
  }
  const UpdateMetadata& offer = entry.offer;
  AgentReport report;
  report.program = program;
  if (!is_newer_version(**in_place, offer.version_available)) {
    report.decision = AgentDecision::current;
    report.version = shown(**in_place);
    return report;
  }
  if (check_only) {
    report.decision = AgentDecision::available;
    report.version = shown(offer.version_available);
    report.previous = shown(**in_place);
    return report;
  }

  if (!updating.runtime) {
    auto runtime = Runtime::build();
    if (!runtime) return failed(program, runtime.error());
    updating.runtime = std::move(*runtime);
    updating.updater = std::make_shared<Updater>(*updating.runtime, settings.verifying_key_hex, settings.client, files);
  }
  ProgressLine line = ProgressLine::on_standard_error();
  UpdateOptions options;
  options.program = path;
  // Blanked as the last byte arrives: the component's lines come next.
  options.on_progress = [&line](const DownloadProgress& p) {
    line.show(p.received, p.total);
    if (p.total && p.received >= *p.total) line.clear();
  };
  const UpdateOutcome outcome = start_update(updating.updater, offer, std::move(options)).get();
  line.clear();
  switch (outcome.status) {
    case UpdateStatus::updated:
      report.decision = AgentDecision::updated;
      report.version = shown(outcome.version);
      if (outcome.previous_version) report.previous = shown(*outcome.previous_version);
      return report;
    case UpdateStatus::not_newer:
      report.decision = AgentDecision::current;
      report.version = shown(outcome.previous_version.value_or(**in_place));
      return report;
    case UpdateStatus::refused:
    case UpdateStatus::failed:
    case UpdateStatus::cancelled:
      break;
  }
  return failed(program, outcome.error ? *outcome.error : Error(std::string(update_status_name(outcome.status))));
}

// Prints the report's line at once, before the next step's lines; gives the
// run's status so far: a failure outweighs an available update, which
// outweighs nothing to do.
int finish(const AgentReport& report, int status_so_far = exit_current) {
  const ClosingLine line = closing_line(report);
  print(line);
  if (status_so_far == exit_failed || line.status == exit_current) return status_so_far;
  return line.status;
}

}  // namespace

AgentSettings built_in_agent_settings() {
  return {std::string(default_verifying_key_hex()), std::string(default_feed_url()), make_http_client()};
}

int run_agent(const AgentSettings& settings, const std::vector<std::string>& args) {
  CLI::App app("Updates tarvolen, then itself, from the vendor's signed feed.", "tarvolen-update");
  tools::add_standard_flags(app);
  bool check_only = false;
  std::optional<std::string> program_arg;
  app.add_flag("--check", check_only,
               "Only report: exit 100 when a newer release is offered, 0 when the program is current");
  app.add_option("--program", program_arg, "The program to update (default: tarvolen in this program's folder)")
      ->type_name("PATH");
  if (auto ended = tools::parse_tool_command_line(app, args)) return *ended;

  const FileServices& files = real_file_services();
  Result<fs::path> agent = files.current_executable();
  if (!agent) return finish(failed("tarvolen", Error("cannot find this program's own path", agent.error())));
  std::optional<fs::path> given;
  if (program_arg) given = fs::path(*program_arg);
  Result<fs::path> program = program_to_update(files, given, *agent);
  if (!program) return finish(failed("tarvolen", program.error()));

  // Asked first, whatever the feed says: a packaged program is apt's.
  PackageOwners owners = read_package_owners(files, *agent);
  Result<std::optional<std::string>> owner = package_owning_kept(owners, *program);
  if (!owner) return finish(failed("tarvolen", owner.error()));
  if (*owner) {
    // Only into a state there is: a run for a packaged program makes no file.
    keep_package_owners(files, *agent, owners, false);
    AgentReport report;
    report.decision = AgentDecision::package_managed;
    report.path = escape_controls(display_path(*program));
    report.package = escape_controls(**owner);
    return finish(report);
  }
  if (settings.feed_url.empty()) {
    AgentReport report;
    report.decision = AgentDecision::no_update_service;
    return finish(report);
  }
  // A state with no feed accepted yet says no more than none (sequence 0
  // refuses no feed), so one may be made for the answer: the run writes one
  // anyway once a feed verifies.
  keep_package_owners(files, *agent, owners, true);

  // One feed state for the install, beside the agent, whichever programs
  // the feed names.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto feed = current_feed(settings, files, *agent, now);
  if (!feed) return finish(feed.error());

  int status = exit_current;
  Updating updating;
  // The program's entry is the one its own version record names.
  auto name = read_program_in_place(files, *program);
  if (!name) {
    status = finish(failed("tarvolen", name.error()), status);
  } else if (const FeedEntry* entry = find_feed_entry(*feed, *name, this_system_name())) {
    status = finish(update_program(settings, files, updating, *entry, *program, check_only), status);
  } else {
    status = finish(failed(shown(*name), fmt::format("the update feed names no release of {} for {}", shown(*name),
                                                     this_system_name())),
                    status);
  }

  // Then the agent itself, last, when the feed names a newer one; never one
  // that a package manager installed, and only its own lines when it has
  // something to say.
  if (*program != *agent) {
    if (const FeedEntry* entry = find_feed_entry(*feed, agent_program, this_system_name())) {
      Result<std::optional<std::string>> agent_owner = package_owning_kept(owners, *agent);
      keep_package_owners(files, *agent, owners, false);
      if (!agent_owner) {
        status = finish(failed(agent_program, agent_owner.error()), status);
      } else if (!*agent_owner) {
        AgentReport self = update_program(settings, files, updating, *entry, *agent, check_only);
        if (self.decision != AgentDecision::current) status = finish(self, status);
      }
    }
  }
  return status;
}

}  // namespace tarvolen::agent
