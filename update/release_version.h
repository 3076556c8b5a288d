// The version a release executable carries inside itself, read from its
// bytes. The signature covers the file, so this version is signed too, while
// an offer's version_available is not: the download compares them, and a
// genuine older release relabelled as a newer one is refused.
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
// Both are made by cmake/version_record.cmake from project(VERSION).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/program_kind.h"

namespace tarvolen {

// What a marked release file says of itself: its version, and the kind of
// program it is (PE or ELF, and the machine named in its header).
struct ReleaseRecord {
  std::string version;
  ProgramKind kind;
};

// The record of the executable, or nullopt for bytes that are not a PE or
// ELF file, or one without a well-formed version record. Reads only inside
// `executable`, whatever its contents.
std::optional<ReleaseRecord> read_release_version(std::span<const std::uint8_t> executable);

// Succeeds when the bytes carry no record, or one made for the system and
// machine this program runs on (this_program_kind). Otherwise fails with
// "[OTA SECURITY] Signed file is a <kind> program, but this program runs on
// <kind>. Update rejected.": a file for another system verifies like any
// other, and would leave a program that no longer starts.
[[nodiscard]] Result<void> check_release_kind(std::span<const std::uint8_t> executable,
                                              const ProgramKind& running = this_program_kind());

// Succeeds when the bytes carry no record, or one whose version orders equal
// to `offered` (is_same_version). Otherwise fails with
// "[OTA SECURITY] Signed file is version v<recorded> but the offer says
// v<offered>. Update rejected."
[[nodiscard]] Result<void> check_release_version(std::span<const std::uint8_t> executable, std::string_view offered);

}  // namespace tarvolen
