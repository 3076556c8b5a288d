// The release's rules, in their order; see release_rules.h.
#include "update/release_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "update/update.h"

namespace tarvolen {

namespace {

std::string described(std::span<const ProgramKind> systems) {
  std::string text;
  for (const ProgramKind& system : systems) text += (text.empty() ? "" : " or ") + describe(system);
  return text;
}

// What the file is when it is not a program its system would run, or
// nullopt for a program: an ELF ET_EXEC, or an ET_DYN that is a program (an
// interpreter, or the PIE flag; a library has neither); a PE image marked
// executable, not a DLL, for the console subsystem.
std::optional<std::string> not_a_program(const ProgramKind& kind, const ImageForm& form) {
  if (kind.format == ExecutableFormat::elf) {
    switch (form.elf_type) {
      case 2:  // ET_EXEC
        return std::nullopt;
      case 3:  // ET_DYN
        if (form.elf_interpreter || form.elf_pie) return std::nullopt;
        return "an ELF shared library";
      case 0:
        return "an ELF file of no type";
      case 1:
        return "an ELF object file";
      case 4:
        return "an ELF core file";
      default:
        return fmt::format("an ELF file of type 0x{:x}", form.elf_type);
    }
  }
  constexpr std::uint16_t executable_image = 0x0002, dll = 0x2000, console = 3;
  if ((form.pe_characteristics & dll) != 0) return "a Windows DLL";
  if ((form.pe_characteristics & executable_image) == 0) return "a PE file not marked executable";
  if (form.pe_subsystem != console) {
    return fmt::format("a Windows program for subsystem {}, not the console", form.pe_subsystem);
  }
  return std::nullopt;
}

// Rule 2's comparison: the record's text, exactly, against the offer's,
// one leading "v" of the offer's aside.
bool is_offered_version(std::string_view recorded, std::string_view offered) {
  if (offered.starts_with('v')) offered.remove_prefix(1);
  return recorded == offered;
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
  // 1. A version record, readable.
  auto read = read_release_version(release);
  if (!read) {
    std::string message =
        fmt::format("[OTA SECURITY] Signed file has a version record that cannot be read ({}). Update rejected.",
                    read.error().message);
    return fail(std::move(message), std::move(read.error()));
  }
  if (!*read) {
    return fail(
        std::string("[OTA SECURITY] Signed file carries no version record, so neither its version nor its "
                    "system can be checked. Update rejected."));
  }
  const ReleaseRecord& record = **read;
  // 2. The very version text the offer names, so that what is printed after
  // this (the integrity line, the swap's line, the lock's install note) is signed.
  if (!is_offered_version(record.version, offered)) {
    return fail(
        fmt::format("[OTA SECURITY] Signed file is version v{}, not the version the offer names. Update rejected.",
                    record.version));
  }
  // 3. A program for the system that will run it.
  if (std::find(systems.begin(), systems.end(), record.kind) == systems.end()) {
    return fail(fmt::format("[OTA SECURITY] Signed file is a {} program, but this program runs on {}. Update rejected.",
                            describe(record.kind), described(systems)));
  }
  if (auto what = not_a_program(record.kind, record.form)) {
    return fail(
        fmt::format("[OTA SECURITY] Signed file v{} is {}, not a program. Update rejected.", record.version, *what));
  }
  return std::move(**read);
}

Result<ReleaseRecord> check_release(std::span<const std::uint8_t> release, std::string_view offered) {
  const ProgramKind system = this_program_kind();
  return check_release(release, offered, std::span(&system, 1));
}

namespace {

// The record of the file at `executable`, read piece by piece.
Result<std::optional<ReleaseRecord>> read_record_in_place(const FileServices& files,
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
  return record;
}

}  // namespace

Result<std::optional<std::string>> read_version_in_place(const FileServices& files,
                                                         const std::filesystem::path& executable) {
  auto record = read_record_in_place(files, executable);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*record)->version));
}

Result<std::string> read_program_in_place(const FileServices& files, const std::filesystem::path& executable) {
  auto record = read_record_in_place(files, executable);
  if (!record) return std::unexpected(std::move(record.error()));
  // A file without a record is a release from before records (rule 4's
  // install note may name it): every one of those was of this program.
  if (!*record) return std::string(default_release_program);
  return std::move((*record)->program);
}

Result<void> check_same_program(const ReleaseRecord& release, std::string_view in_place) {
  if (release.program == in_place) return {};
  return fail(fmt::format(
      "[OTA SECURITY] Signed file v{} is a release of {}, not of {}, the program in place. Update rejected.",
      release.version, release.program, shown_text(in_place)));
}

Result<void> check_same_program_in_place(const FileServices& files, const std::filesystem::path& executable,
                                         std::span<const std::uint8_t> release) {
  auto in_place = read_program_in_place(files, executable);
  if (!in_place) return std::unexpected(std::move(in_place.error()));
  auto record = read_release_version(release);
  if (!record || !*record) return fail("[OTA SECURITY] Signed file's version record cannot be read. Update rejected.");
  return check_same_program(**record, *in_place);
}

Result<void> check_newer_than_in_place(std::string_view offered, std::string_view in_place) {
  if (is_newer_version(in_place, offered)) return {};
  return fail(fmt::format("A newer version (v{}) is already in place", shown_text(in_place)));
}

}  // namespace tarvolen
