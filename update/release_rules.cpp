// The release's rules, in their order; see release_rules.h.
#include "update/release_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "update/crypto_functions.h"
#include "update/image_format.h"
#include "update/install_dir.h"
#include "update/update.h"
#include "update/verify.h"
#include "update/version.h"

namespace tarvolen {

namespace {

std::string described(std::span<const ProgramKind> systems) {
  std::string text;
  for (const ProgramKind& system : systems) text += (text.empty() ? "" : " or ") + describe(system);
  return text;
}

using namespace image_format;

// Whether the file is a program its system would run; when it is not, fails
// (failed_precondition) with what it is instead: a program is an ELF ET_EXEC, or an ET_DYN that is a program (an
// interpreter, or the PIE flag; a library has neither); a PE image marked
// executable, not a DLL, for the console or the GUI subsystem (which of the
// two is the program in place's to say: check_subsystem_in_place).
Result<void> check_is_program(const ProgramKind& kind, const ImageForm& form) {
  const auto is = [](std::string what) { return fail(ErrorCode::failed_precondition, std::move(what)); };
  if (kind.format == ExecutableFormat::elf) {
    switch (form.elf_type) {
      case et_exec:
        return {};
      case et_dyn:
        if (form.elf_interpreter || form.elf_pie) return {};
        return is("an ELF shared library");
      case et_none:
        return is("an ELF file of no type");
      case et_rel:
        return is("an ELF object file");
      case et_core:
        return is("an ELF core file");
      default:
        return is(fmt::format("an ELF file of type 0x{:x}", form.elf_type));
    }
  }
  if ((form.pe_characteristics & image_file_dll) != 0) return is("a Windows DLL");
  if ((form.pe_characteristics & image_file_executable_image) == 0) return is("a PE file not marked executable");
  if (form.pe_subsystem != image_subsystem_windows_cui && form.pe_subsystem != image_subsystem_windows_gui) {
    return is(
        fmt::format("a Windows program for subsystem {}, neither a console nor a GUI program", form.pe_subsystem));
  }
  return {};
}

// The name a well-formed PT_INTERP holds: an absolute path of plain bytes
// (letters, digits, "/._+-") and one NUL; nullopt for anything else, which a
// loader might read otherwise than this check does.
std::optional<std::string_view> plain_interpreter(std::string_view bytes) {
  if (!bytes.ends_with('\0')) return std::nullopt;
  bytes.remove_suffix(1);
  const bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '+' || c == '-';
  });
  if (!plain || !bytes.starts_with('/')) return std::nullopt;
  return bytes;
}

// What cannot be read of the file in place refuses the swap, naming the
// path and the cause: "Cannot read <what> <path>: <why>".
std::unexpected<Error> cannot_read_in_place(std::string_view what, const std::filesystem::path& executable,
                                            Error cause) {
  std::string message = fmt::format("Cannot read {} {}: {}", what, display_path(executable), cause.message);
  return fail(std::move(message), std::move(cause));
}

std::string subsystem_name(std::uint16_t subsystem) {
  if (subsystem == image_subsystem_windows_cui) return "console";
  if (subsystem == image_subsystem_windows_gui) return "GUI";
  return fmt::format("subsystem {}", subsystem);
}

// Rule 2's comparison: the record's text, exactly, against the offer's,
// one leading "v" of the offer's aside.
bool is_offered_version(std::string_view recorded, std::string_view offered) {
  return recorded == version_without_v_prefix(offered, VPrefix::one);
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
  if (auto program = check_is_program(record.kind, record.form); !program) {
    return fail(ErrorCode::failed_precondition,
                fmt::format("[OTA SECURITY] Signed file v{} is {}, not a program. Update rejected.", record.version,
                            program.error().message));
  }
  // Whole: a loader maps every loadable segment's bytes from the file.
  if (record.form.loaded_end > release.size()) {
    return fail(fmt::format(
        "[OTA SECURITY] Signed file v{} is cut short: what it loads reaches byte {}, but it ends at byte {}. "
        "Update rejected.",
        record.version, record.form.loaded_end, release.size()));
  }
  if (record.form.elf_interpreter && !plain_interpreter(*record.form.elf_interpreter)) {
    return fail(fmt::format(
        "[OTA SECURITY] Signed file v{} is a program whose interpreter is not named by a plain absolute path. "
        "Update rejected.",
        record.version));
  }
  return std::move(**read);
}

Result<ReleaseRecord> check_release(std::span<const std::uint8_t> release, std::string_view offered,
                                    const FileServices& files) {
  const ProgramKind system = this_program_kind();
  auto checked = check_release(release, offered, std::span(&system, 1));
  if (!checked || !checked->form.elf_interpreter) return checked;
  // The interpreter must be here, as the loader will look for it: a regular
  // file once its links are followed.
  const std::string_view interpreter = *plain_interpreter(*checked->form.elf_interpreter);
  if (files.kind_of_target(std::filesystem::path(interpreter)) != FileKind::regular) {
    return fail(fmt::format(
        "[OTA SECURITY] Signed file v{} is a program whose interpreter {} is not on this system. Update rejected.",
        checked->version, shown_text(interpreter)));
  }
  return checked;
}

std::optional<std::string_view> interpreter_name(const ImageForm& form) {
  if (!form.elf_interpreter) return std::nullopt;
  return plain_interpreter(*form.elf_interpreter);
}

Result<void> check_subsystem_in_place(const FileServices& files, const std::filesystem::path& executable,
                                      std::span<const std::uint8_t> release, std::string_view version) {
  // Only a PE file has a subsystem; bytes that are no program came from a
  // caller that applied no rules, and have none to compare.
  auto released = read_program_image(release);
  if (!released) {
    std::string message = "Cannot read the subsystem of the release: " + released.error().message;
    return fail(std::move(message), std::move(released.error()));
  }
  if (!*released || (*released)->kind.format != ExecutableFormat::pe) return {};
  auto cannot = [&executable](Error cause) {
    return cannot_read_in_place("the subsystem of the program in place", executable, std::move(cause));
  };
  auto file = files.open_reader(executable);
  if (!file) return cannot(std::move(file.error()));
  auto in_place = read_program_image(**file);
  if (!in_place) return cannot(std::move(in_place.error()));
  if (!*in_place || (*in_place)->kind.format != ExecutableFormat::pe) return cannot(Error("it is no Windows program"));
  const std::uint16_t wanted = (*in_place)->form.pe_subsystem, offered = (*released)->form.pe_subsystem;
  if (wanted == offered) return {};
  return fail(fmt::format(
      "[OTA SECURITY] Signed file v{} is a {} program, but the program in place is a {} program. Update rejected.",
      shown_text(version_without_v_prefix(version, VPrefix::one)), subsystem_name(offered), subsystem_name(wanted)));
}

namespace {

// The record of the file at `executable`, read piece by piece.
Result<std::optional<ReleaseRecord>> read_record_in_place(const FileServices& files,
                                                          const std::filesystem::path& executable) {
  auto cannot = [&executable](Error cause) {
    return cannot_read_in_place("the version record of the program in place", executable, std::move(cause));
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

namespace {

// The digest text of the file at `path`, read through `files` a piece at a
// time: it may be as large as a release.
Result<std::string> digest_of_file(const FileServices& files, const std::filesystem::path& path) {
  auto file = files.open_reader(path);
  if (!file) return std::unexpected(std::move(file.error()));
  Sha256Stream sha256(crypto_library());
  std::vector<std::uint8_t> chunk(1 << 20);
  for (std::uint64_t at = 0; at < (*file)->size();) {
    const std::span<std::uint8_t> piece(
        chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), (*file)->size() - at)));
    if (auto read = (*file)->read_at(at, piece); !read) return std::unexpected(std::move(read.error()));
    sha256.update(piece);
    at += piece.size();
  }
  return sha256.finish();
}

}  // namespace

Result<std::string> version_in_place(const FileServices& files, const std::filesystem::path& executable,
                                     const UpdateLock& lock) {
  // The version record of the file at the program's name, signed when that
  // release was made, so a genuine older release replayed now is a
  // downgrade. A record that cannot be read refuses the swap.
  auto recorded = read_version_in_place(files, executable);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  if (*recorded) return std::move(**recorded);
  // The one exception: only a file without a record leaves the question to
  // the lock's install note, and the note counts only from a lock file that
  // no one else can have written, and only while the executable is still
  // the file it describes (a copy put there by hand since then makes it
  // stale).
  if (const std::optional<InstallNote> note = lock.trusted_note()) {
    auto digest = digest_of_file(files, executable);
    if (!digest) return cannot_read_in_place("the program in place", executable, std::move(digest.error()));
    if (digest_text_matches(note->sha256, *digest)) return note->version;
  }
  return fail(
      fmt::format("The program in place {} carries no version record, and no trusted install note "
                  "names it: a downgrade cannot be ruled out",
                  display_path(executable)));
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
