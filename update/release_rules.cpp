// The release's rules, in their order; see release_rules.h.
#include "update/release_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "update/update.h"

namespace tarvolen {

namespace {

std::string described(std::span<const ProgramKind> systems) {
  std::string text;
  for (const ProgramKind& system : systems) text += (text.empty() ? "" : " or ") + describe(system);
  return text;
}

}  // namespace

std::span<const ProgramKind> release_systems() {
  static constexpr std::array<ProgramKind, 2> systems = {
      ProgramKind{ExecutableFormat::pe, Machine::x86_64},
      ProgramKind{ExecutableFormat::elf, Machine::x86_64},
  };
  return systems;
}

Result<ReleaseRecord> check_release(std::span<const std::uint8_t> release, std::string_view offered,
                                    std::span<const ProgramKind> systems) {
  const std::string shown_offer = shown_text(offered);
  // 1. A version record, readable.
  auto read = read_release_version(release);
  if (!read) {
    std::string message =
        fmt::format("[OTA SECURITY] Signed file v{} has a version record that cannot be read ({}). Update rejected.",
                    shown_offer, read.error().message);
    return fail(std::move(message), std::move(read.error()));
  }
  if (!*read) {
    return fail(
        fmt::format("[OTA SECURITY] Signed file v{} carries no version record, so neither its version nor its "
                    "system can be checked. Update rejected.",
                    shown_offer));
  }
  const ReleaseRecord& record = **read;
  // 2. The version the offer names.
  if (!is_same_version(record.version, offered)) {
    return fail(fmt::format("[OTA SECURITY] Signed file is version v{} but the offer says v{}. Update rejected.",
                            record.version, shown_offer));
  }
  // 3. A program for the system that will run it.
  if (std::find(systems.begin(), systems.end(), record.kind) == systems.end()) {
    return fail(fmt::format("[OTA SECURITY] Signed file is a {} program, but this program runs on {}. Update rejected.",
                            describe(record.kind), described(systems)));
  }
  return std::move(**read);
}

Result<ReleaseRecord> check_release(std::span<const std::uint8_t> release, std::string_view offered) {
  const ProgramKind system = this_program_kind();
  return check_release(release, offered, std::span(&system, 1));
}

Result<std::optional<std::string>> read_version_in_place(const FileServices& files,
                                                         const std::filesystem::path& executable) {
  auto cannot = [&executable](Error cause) {
    std::string message = fmt::format("Cannot read the version record of the program in place {}: {}",
                                      display_path(executable), cause.message);
    return fail(std::move(message), std::move(cause));
  };
  auto file = files.open_reader(executable);
  if (!file) return cannot(std::move(file.error()));
  auto record = read_release_version(**file);
  if (!record) return cannot(std::move(record.error()));
  if (!*record) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*record)->version));
}

Result<void> check_newer_than_in_place(std::string_view offered, std::string_view in_place) {
  if (is_newer_version(in_place, offered)) return {};
  return fail(fmt::format("A newer version (v{}) is already in place", shown_text(in_place)));
}

}  // namespace tarvolen
