#include "update/install_dir.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/file_services.h"
#include "platform/file_trust.h"
#include "platform/runtime.h"
#include "update/feed.h"  // max_feed_bytes

namespace tarvolen {

namespace fs = std::filesystem;
using Native = fs::path::string_type;

namespace {

// ASCII text in the system's own spelling of names (bytes on POSIX, UTF-16
// on Windows), so that a name is joined and compared as it is, whatever its
// bytes.
Native native(std::string_view ascii) { return Native(ascii.begin(), ascii.end()); }

Native decimal(std::uint64_t value) { return native(std::to_string(value)); }

// The number that `digits` spells in decimal with no leading zero; nullopt
// for anything else.
std::optional<std::uint64_t> read_decimal(const Native& digits) {
  if (digits.empty() || digits.front() == '0' || digits.size() > 20) return std::nullopt;
  std::string text;
  for (const auto c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    text += static_cast<char>(c);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool starts_with(const Native& text, const Native& start) { return text.compare(0, start.size(), start) == 0; }
bool ends_with(const Native& text, const Native& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The program's file name, or "app" where the path has none.
Native program_name(const fs::path& executable) {
  const Native name = executable.filename().native();
  return name.empty() ? native("app") : name;
}

}  // namespace

Result<fs::path> program_to_update(const FileServices& files, const fs::path& program) {
  if (!program.empty()) return program;
  auto executable = files.current_executable();
  if (!executable) return fail("Failed to resolve current running executable path", std::move(executable.error()));
  return executable;
}

fs::path install_directory(const fs::path& executable) {
  return executable.has_relative_path() ? executable.parent_path() : fs::path();
}

fs::path staging_path(const fs::path& directory, std::uint64_t pid) {
  using namespace install_dir_names;
  return directory / (native(staging_prefix) + decimal(pid) + native(temporary_suffix));
}

fs::path kept_backup_path(const fs::path& directory, std::uint64_t pid) {
  using namespace install_dir_names;
  return directory / (native(backup_prefix) + decimal(pid) + native(temporary_suffix));
}

fs::path set_aside_path(const fs::path& directory, std::uint64_t pid, unsigned n) {
  using namespace install_dir_names;
  return directory / (native(backup_prefix) + decimal(pid) + native("_") + decimal(n) + native(temporary_suffix));
}

fs::path backup_path(const fs::path& executable) {
  return executable.parent_path() / (program_name(executable) + native(install_dir_names::backup_suffix));
}

fs::path numbered_backup_path(const fs::path& executable, unsigned n) {
  return executable.parent_path() /
         (program_name(executable) + native(".") + decimal(n) + native(install_dir_names::backup_suffix));
}

fs::path update_lock_path(const fs::path& executable) {
  // A dot name, like the swap's temporary files: out of the way in a listing.
  return executable.parent_path() / (native(".") + program_name(executable) + native(install_dir_names::lock_suffix));
}

fs::path feed_state_path(const fs::path& executable) {
  return executable.parent_path() /
         (native(".") + program_name(executable) + native(install_dir_names::feed_state_suffix));
}

std::optional<std::uint64_t> leftover_owner(const fs::path& name) {
  using namespace install_dir_names;
  const Native& text = name.native();
  const Native staging = native(staging_prefix), backup = native(backup_prefix), tmp = native(temporary_suffix);
  const bool is_staging = starts_with(text, staging);
  if (!is_staging && !starts_with(text, backup)) return std::nullopt;
  const std::size_t prefix = is_staging ? staging.size() : backup.size();
  if (text.size() <= prefix + tmp.size() || !ends_with(text, tmp)) return std::nullopt;
  const Native middle = text.substr(prefix, text.size() - prefix - tmp.size());
  const std::size_t underscore = middle.find('_');
  // "<pid>" for the staging and kept files, "<pid>_<n>" for a set-aside one.
  if (underscore != Native::npos && (is_staging || !read_decimal(middle.substr(underscore + 1)))) return std::nullopt;
  return read_decimal(middle.substr(0, underscore));
}

bool is_numbered_backup(const fs::path& name, const fs::path& executable) {
  const Native& text = name.native();
  const Native stem = program_name(executable) + native("."), suffix = native(install_dir_names::backup_suffix);
  if (text.size() <= stem.size() + suffix.size() || !starts_with(text, stem) || !ends_with(text, suffix)) return false;
  // The number as the swap writes it: decimal, no leading zero.
  return read_decimal(text.substr(stem.size(), text.size() - stem.size() - suffix.size())).has_value();
}

// ---- The folder ------------------------------------------------------------

Result<void> check_install_folder(const fs::path& directory) {
  if (directory.empty()) return {};
  // Escaped where it is printed, as every message is.
  const std::string shown = display_path(directory);
  const auto open = others_may_write(directory);
  // A folder that cannot even be looked at cannot be written in either: the
  // first step in it fails, and says why.
  if (!open) return {};
  if (*open) {
    return fail(ErrorCode::failed_precondition,
                "Refusing to update: the install folder " + shown + " is writable by other users");
  }
  return {};
}

// ---- The lock --------------------------------------------------------------

namespace {

std::string note_text(const InstallNote& note) {
  return fmt::format("version {}\nsha256 {}\n", note.version, note.sha256);
}

std::optional<InstallNote> parse_note(std::string_view text) {
  InstallNote note;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with("version ")) note.version = line.substr(8);
    if (line.starts_with("sha256 ")) note.sha256 = line.substr(7);
  }
  if (note.version.empty() || note.sha256.size() != 64) return std::nullopt;
  return note;
}

std::unexpected<Error> lock_refused(const fs::path& path, std::string_view why) {
  return fail(ErrorCode::failed_precondition, fmt::format("refusing the update lock {}: {}", display_path(path), why));
}

}  // namespace

Error update_lock_held(const fs::path& executable) {
  return Error(ErrorCode::aborted, fmt::format("The update lock {} is held by another process or task",
                                               display_path(update_lock_path(executable))));
}

std::optional<InstallNote> UpdateLock::trusted_note() const {
  // A note is a line or two; anything longer is not ours.
  constexpr std::size_t longest_note = 64 * 1024;
  if (!only_owner_may_write(file_.get())) return std::nullopt;
  auto bytes = read_to_end(file_.get(), longest_note);
  if (!bytes || bytes->size() > longest_note) return std::nullopt;
  return parse_note(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

Result<void> UpdateLock::write_note(const InstallNote& note) const {
  if (note.version.find_first_of("\r\n") != std::string::npos) return fail("a version with a line break is not noted");
  // A link made to the file since it was locked would carry the note into
  // another name's file.
  if (auto fit = check_lock_file(file_.get(), program_); !fit) {
    return fail(ErrorCode::failed_precondition, "refusing to write the update lock: " + fit.error().message);
  }
  const std::string text = note_text(note);
  auto written =
      replace_content(file_.get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

LockResult take_update_lock(const FileServices& files, const fs::path& executable, std::chrono::milliseconds wait,
                            const std::stop_token& stop) {
  if (auto folder = check_install_folder(install_directory(executable)); !folder) {
    return std::unexpected(std::move(folder.error()));
  }
  const fs::path path = update_lock_path(executable);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Why the wait ends now, if it does.
  const auto wait_over = [&]() -> std::optional<Error> {
    if (stop.stop_requested()) return Error(ErrorCode::cancelled, std::string(update_lock_wait_stopped));
    if (std::chrono::steady_clock::now() >= deadline) return update_lock_held(executable);
    return std::nullopt;
  };
  for (;;) {
    auto file = files.open_lock_file(path, executable);
    if (!file) {
      if (file.error().code == ErrorCode::failed_precondition) return lock_refused(path, file.error().message);
      return fail("cannot open the update lock " + display_path(path), std::move(file.error()));
    }
    // Checked before the lock is even tried: the file is not ours to touch.
    if (auto fit = check_lock_file(file->get(), executable); !fit) return lock_refused(path, fit.error().message);
    for (;;) {
      auto taken = files.try_lock_file(*file);
      if (!taken) return fail("cannot lock " + display_path(path), std::move(taken.error()));
      if (*taken) break;
      if (auto over = wait_over()) return std::unexpected(std::move(*over));
      std::this_thread::sleep_for(stop_poll_interval);
    }
    // A file renamed away (or replaced) while we waited on it excludes no
    // one who opens the name now: only the file at the name counts.
    const auto locked = file_identity(file->get());
    const auto named = file_identity(path);
    if (locked && named && *locked == *named) {
      // Links made while we waited count as much as those made before.
      if (auto fit = check_lock_file(file->get(), executable); !fit) return lock_refused(path, fit.error().message);
      return UpdateLock(std::move(*file), executable);
    }
    if (auto over = wait_over()) return std::unexpected(std::move(*over));
  }
}

// ---- The feed state --------------------------------------------------------

namespace {

// The longest package-owner line: its name, two paths and a package in
// hex, and five numbers.
constexpr std::size_t longest_package_owner_line = 64 + 4 * longest_kept_path + 2 * longest_package_name + 5 * 21;

// A state is a few short lines, the feed in hex and the package answers;
// anything longer is not ours.
constexpr std::size_t longest_feed_state =
    4096 + 2 * max_feed_bytes + max_package_owner_answers * longest_package_owner_line;

// A path's bytes as the system spells them (UTF-8 on Windows), and back.
// (A template, so that only this system's branch is compiled.)
template <typename Path>
std::string path_bytes(const Path& path) {
  if constexpr (std::is_same_v<typename Path::value_type, char>) {
    return path.native();
  } else {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }
}
fs::path path_of_bytes(std::string_view bytes) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return fs::path(std::string(bytes));
  } else {
    return fs::path(std::u8string(bytes.begin(), bytes.end()));
  }
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const char c : bytes) {
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 0x0F];
  }
  return hex;
}

bool is_state_field(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string feed_state_text(const FeedState& state) {
  std::string text =
      fmt::format("sequence {}\netag {}\nlast-modified {}\n", state.sequence, state.etag, state.last_modified);
  if (state.not_before) text += fmt::format("not-before {}\n", state.not_before->time_since_epoch().count());
  // Hex: the feed's bytes hold line breaks.
  if (!state.feed.empty()) text += "feed " + to_hex(state.feed) + '\n';
  // "package-owner <path> <resolved> <device> <index> <size> <modified>
  // <changed> <package>": names in hex, times in nanoseconds, "-" for no
  // package.
  for (const PackageOwnerAnswer& answer : state.package_owners) {
    const FileStamp& stamp = answer.stamp;
    text += fmt::format("package-owner {} {} {} {} {} {} {} {}\n", to_hex(path_bytes(answer.path)),
                        to_hex(path_bytes(answer.resolved)), stamp.identity.device, stamp.identity.index, stamp.size,
                        stamp.modified_ns, stamp.changed_ns, answer.package ? to_hex(*answer.package) : "-");
  }
  return text;
}

// The bytes of lower-case hex text; nullopt for anything else.
std::optional<std::string> from_hex(std::string_view hex) {
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = value(hex[i]), low = value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

// The answer a package-owner line's value holds; nullopt for anything else.
std::optional<PackageOwnerAnswer> parse_package_owner(std::string_view value) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t space = value.find(' ', start);
    fields.push_back(value.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (fields.size() != 8) return std::nullopt;
  const auto number = [](std::string_view digits, auto& out) {
    const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return !digits.empty() && error == std::errc() && at == digits.data() + digits.size();
  };
  const auto path = from_hex(fields[0]), resolved = from_hex(fields[1]);
  if (!path || !resolved || path->empty() || resolved->empty() || path->size() > longest_kept_path ||
      resolved->size() > longest_kept_path) {
    return std::nullopt;
  }
  PackageOwnerAnswer answer{path_of_bytes(*path), path_of_bytes(*resolved), {}, std::nullopt};
  FileStamp& stamp = answer.stamp;
  if (!number(fields[2], stamp.identity.device) || !number(fields[3], stamp.identity.index) ||
      !number(fields[4], stamp.size) || !number(fields[5], stamp.modified_ns) || !number(fields[6], stamp.changed_ns)) {
    return std::nullopt;
  }
  if (fields[7] != "-") {
    answer.package = from_hex(fields[7]);
    if (!answer.package || answer.package->empty() || answer.package->size() > longest_package_name) {
      return std::nullopt;
    }
  }
  return answer;
}

// The state the text holds; why not, when it holds none.
Result<FeedState> parse_feed_state(std::string_view text) {
  FeedState state;
  bool sequence = false, etag = false, last_modified = false, not_before = false, feed = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return fail("its last line has no end: it was cut short");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // The value of the line when it is field `name`'s ("<name> <value>").
    const auto value_of = [&line](std::string_view name) -> std::optional<std::string_view> {
      if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ' ') return std::nullopt;
      return line.substr(name.size() + 1);
    };
    const auto once = [](bool& seen) { return !std::exchange(seen, true); };
    if (const auto digits = value_of("sequence")) {
      if (!once(sequence)) return fail("it names the sequence twice");
      const auto [at, error] = std::from_chars(digits->data(), digits->data() + digits->size(), state.sequence);
      if (digits->empty() || error != std::errc() || at != digits->data() + digits->size()) {
        return fail("its sequence is not a number");
      }
    } else if (const auto tag = value_of("etag")) {
      if (!once(etag)) return fail("it names the ETag twice");
      state.etag = *tag;
    } else if (const auto date = value_of("last-modified")) {
      if (!once(last_modified)) return fail("it names the Last-Modified date twice");
      state.last_modified = *date;
    } else if (const auto seconds = value_of("not-before")) {
      if (!once(not_before)) return fail("it names the Retry-After time twice");
      std::int64_t count = 0;
      const auto [at, error] = std::from_chars(seconds->data(), seconds->data() + seconds->size(), count);
      if (error != std::errc() || at != seconds->data() + seconds->size()) {
        return fail("its Retry-After time is not a number");
      }
      state.not_before = std::chrono::sys_seconds(std::chrono::seconds(count));
    } else if (const auto hex = value_of("feed")) {
      if (!once(feed)) return fail("it holds the feed twice");
      auto bytes = from_hex(*hex);
      if (!bytes || bytes->size() > max_feed_bytes) return fail("its feed is not the hex of a feed");
      state.feed = std::move(*bytes);
    } else if (const auto answer = value_of("package-owner")) {
      auto kept = parse_package_owner(*answer);
      if (!kept) return fail("its package-owner line is not one this program writes");
      if (state.package_owners.size() == max_package_owner_answers) {
        return fail(fmt::format("it holds more than {} package-owner lines", max_package_owner_answers));
      }
      state.package_owners.push_back(std::move(*kept));
    } else {
      return fail("it holds a line that is not a field of the feed state");
    }
  }
  // Empty too: a write cut short leaves it so.
  if (!sequence) return fail("it names no sequence");
  return state;
}

Error feed_state_untrusted(const fs::path& path, std::string_view why) {
  return Error(fmt::format("The update feed state {} cannot be trusted ({}); remove it", display_path(path), why));
}

Error feed_state_unreadable(const fs::path& path, Error cause) {
  return Error(fmt::format("The update feed state {} cannot be read; remove it", display_path(path)), std::move(cause));
}

// Opens the state file as the lock file is opened (owner-only, created when
// missing, never through a link), and refuses one unfit to be written.
Result<NativeFile> open_feed_state(const FileServices& files, const fs::path& program, const fs::path& path) {
  auto file = files.open_lock_file(path, program);
  if (!file) {
    if (file.error().code == ErrorCode::failed_precondition) {
      return std::unexpected(feed_state_untrusted(path, file.error().message));
    }
    return std::unexpected(
        feed_state_unreadable(path, Error("cannot open " + display_path(path), std::move(file.error()))));
  }
  if (auto fit = check_lock_file(file->get(), program); !fit) {
    return std::unexpected(feed_state_untrusted(path, fit.error().message));
  }
  return std::move(*file);
}

}  // namespace

Result<std::optional<FeedState>> read_feed_state(const FileServices& files, const fs::path& program) {
  const fs::path path = feed_state_path(program);
  // Only absence means that no feed was accepted yet: anything at the name
  // is opened and judged, and what cannot be believed refuses.
  if (files.kind_of(path) == FileKind::missing) return std::nullopt;
  const auto found = file_identity(path);
  auto file = open_feed_state(files, program, path);
  if (!file) return std::unexpected(std::move(file.error()));
  // The open puts a new file in place of one of ours that others could
  // write (as for the lock file); what that one said is not to be believed.
  const auto opened = file_identity(file->get());
  if (found && opened && *found != *opened) {
    return std::unexpected(feed_state_untrusted(path, "others could write it"));
  }
  if (!only_owner_may_write(file->get())) return std::unexpected(feed_state_untrusted(path, "others may write it"));
  auto bytes = read_to_end(file->get(), longest_feed_state);
  if (!bytes)
    return std::unexpected(feed_state_unreadable(path, fail("cannot read it", std::move(bytes.error())).error()));
  if (bytes->size() > longest_feed_state) {
    return std::unexpected(feed_state_unreadable(path, Error(fmt::format("it is over {} bytes", longest_feed_state))));
  }
  auto state = parse_feed_state(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!state) return std::unexpected(feed_state_unreadable(path, std::move(state.error())));
  return std::optional<FeedState>(std::move(*state));
}

Result<void> write_feed_state(const FileServices& files, const fs::path& program, const FeedState& state) {
  if (!is_state_field(state.etag) || !is_state_field(state.last_modified)) {
    return fail("an ETag or Last-Modified with a control character is not kept");
  }
  const fs::path path = feed_state_path(program);
  auto file = open_feed_state(files, program, path);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::string text = feed_state_text(state);
  auto written =
      replace_content(file->get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!written) return fail("cannot write the update feed state " + display_path(path), std::move(written.error()));
  return {};
}

const PackageOwnerAnswer* kept_package_owner(const FeedState& state, const fs::path& path, const fs::path& resolved,
                                             const FileStamp& stamp) {
  for (const PackageOwnerAnswer& answer : state.package_owners) {
    if (answer.path == path) return answer.resolved == resolved && answer.stamp == stamp ? &answer : nullptr;
  }
  return nullptr;
}

void keep_package_owner(FeedState& state, PackageOwnerAnswer answer) {
  auto& kept = state.package_owners;
  std::erase_if(kept, [&](const PackageOwnerAnswer& old) { return old.path == answer.path; });
  if (answer.path.empty() || answer.resolved.empty() || path_bytes(answer.path).size() > longest_kept_path ||
      path_bytes(answer.resolved).size() > longest_kept_path ||
      (answer.package && (answer.package->empty() || answer.package->size() > longest_package_name))) {
    return;
  }
  if (kept.size() == max_package_owner_answers) kept.erase(kept.begin());
  kept.push_back(std::move(answer));
}

// ---- Clean-up --------------------------------------------------------------

void remove_leftovers(const FileServices& files, const fs::path& directory) {
  const Result<std::vector<fs::path>> names = files.list_directory(directory);
  if (!names) return;
  const std::uint64_t self = files.process_id();
  for (const fs::path& name : *names) {
    const std::optional<std::uint64_t> owner = leftover_owner(name);
    if (owner && (*owner == self || !files.process_running(*owner))) (void)files.remove_leftover(directory / name);
  }
}

void remove_numbered_backups(const FileServices& files, const fs::path& executable, const fs::path& kept) {
  // Only a system that renames a running program away makes them; anything
  // of that shape elsewhere is someone else's.
  if (files.renames_over_running_programs()) return;
  const fs::path directory = executable.parent_path();
  const Result<std::vector<fs::path>> names = files.list_directory(directory);
  if (!names) return;
  for (const fs::path& name : *names) {
    if (directory / name == kept || !is_numbered_backup(name, executable)) continue;
    (void)files.remove_leftover(directory / name);
  }
}

}  // namespace tarvolen
