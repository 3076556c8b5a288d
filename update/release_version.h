// The version a release executable carries inside itself, read from its
// bytes. The signature covers the file, so this version is signed too, while
// an offer's version_available is not: the release's rules
// (update/release_rules.h) compare them, and a genuine older release
// relabelled as a newer one is refused.
//
// The record is found by the executable's own structure, never by searching
// for a marker, so a program that merely contains the search key (this
// reader, for one) is not mistaken for a marked file:
//   - PE (Windows): the VERSIONINFO resource (RT_VERSION), its
//     VS_FIXEDFILEINFO file version "major.minor.patch" (".build" when that
//     is not 0);
//   - ELF (Linux): a note in a PT_NOTE segment with owner "Tarvolen" and type
//     1 whose description is the version text and a NUL
//     (cmake/version_record/version_note.c writes it).
// The record also names the program the release is of:
//   - PE: the "InternalName" string of the VERSIONINFO's string table
//     (every table that names one must name the same);
//   - ELF: a second "Tarvolen" note, type 2, whose description is the
//     program name and a NUL.
// A record without one (every release made before programs were named)
// is of default_release_program, "tarvolen".
// Both are made by cmake/version_record.cmake from project(VERSION).
//
// The reader reads only the headers it walks and the record, piece by piece,
// so its cost is bounded by the file's size whatever the headers claim: it
// walks at most max_note_segments note segments and max_notes notes, and at
// most max_resource_entries resource directory entries and
// max_version_resources version resources; and, only for an ELF ET_DYN file
// without PT_INTERP, at most max_dynamic_entries entries of its dynamic
// section for DT_FLAGS_1, and at most max_interpreter_bytes of its
// interpreter's name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file_services.h"
#include "platform/program_kind.h"

namespace tarvolen {

// What the headers tell a loader the file is: a program, or something else
// in the same format (a core dump, an object file, a library); and what the
// loader needs besides the headers: the bytes its segments map, and the
// interpreter it starts.
struct ImageForm {
  std::uint16_t elf_type = 0;  // e_type (update/image_format.h: et_exec, et_dyn ...)
  // The first PT_INTERP segment's bytes, as the file has them (its name and
  // a NUL, when well formed; at most max_interpreter_bytes): the loader runs
  // the file as a program, started by that interpreter.
  std::optional<std::string> elf_interpreter;
  bool elf_pie = false;                  // DT_FLAGS_1 holds DF_1_PIE
  std::uint16_t pe_characteristics = 0;  // the COFF header's (image_format.h)
  std::uint16_t pe_subsystem = 0;        // the optional header's (image_format.h)
  // Where the last byte that the loader maps from the file lies: the
  // largest end (offset plus file size) of an ELF PT_LOAD segment or a PE
  // section's raw data, saturated at the largest number. A file shorter than
  // this has been cut.
  std::uint64_t loaded_end = 0;

  bool operator==(const ImageForm&) const = default;
};

// The program a record without a program name is of.
inline constexpr std::string_view default_release_program = "tarvolen";

// Whether `name` may be a recorded program name: 1 to 64 characters of
// lower-case ASCII letters, digits, '-', '_' and '.', starting with a
// letter or digit.
bool is_program_name(std::string_view name);

// What a marked release file says of itself: its version, the kind of
// program it is (format, class, byte order, OS ABI and machine), its
// form, and the program it is a release of.
struct ReleaseRecord {
  std::string version;
  ProgramKind kind;
  ImageForm form;
  std::string program = std::string(default_release_program);
};

inline constexpr unsigned max_dynamic_entries = 4096;
inline constexpr unsigned max_interpreter_bytes = 4097;  // a path of PATH_MAX (4096) bytes and one more

inline constexpr unsigned max_note_segments = 16;
inline constexpr unsigned max_notes = 256;
inline constexpr unsigned max_resource_entries = 1024;
inline constexpr unsigned max_version_resources = 16;

// The record of an executable read through `file`:
//   - the record, when the file has exactly one (or version resources that
//     all say the same);
//   - nullopt for bytes that are not a PE or ELF file, or a well-formed one
//     without a record;
//   - a failure that says why when the reader cannot decide: a header that
//     points outside the file, a record that holds no version text, two
//     records (two notes, or version resources that disagree), more notes or
//     resources than the caps above, or a read that fails (a file shortened
//     meanwhile).
[[nodiscard]] Result<std::optional<ReleaseRecord>> read_release_version(const FileReader& file);

// The same for bytes in memory.
[[nodiscard]] Result<std::optional<ReleaseRecord>> read_release_version(std::span<const std::uint8_t> executable);

// What a PE or ELF file is, with a version record or without one: its kind
// and form as read_release_version reads them (its record is not looked
// for). nullopt for bytes of neither format; a failure as above when a
// header points outside the file or a read fails.
struct ProgramImage {
  ProgramKind kind;
  ImageForm form;
};
[[nodiscard]] Result<std::optional<ProgramImage>> read_program_image(const FileReader& file);
[[nodiscard]] Result<std::optional<ProgramImage>> read_program_image(std::span<const std::uint8_t> executable);

}  // namespace tarvolen
