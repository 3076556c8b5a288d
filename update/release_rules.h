// The rules a downloaded release must pass once its SHA-256 matches the
// offer and the vendor's Ed25519 signature over that digest text verifies.
// They live here, in the order they are checked, and nowhere else:
//
//   1. It carries a version record (update/release_version.h). Every
//      program this project builds does; a file without one says neither
//      which version nor which system it is for, so it is refused, as is
//      one whose record cannot be read.
//   2. Its record's version text is the offered one, exactly (a leading "v"
//      of the offer's aside): the offer's version is not signed, the file
//      is, so a genuine older release relabelled as a newer one is refused,
//      and so is a genuine one offered under its version plus other text.
//      Every line printed after this rule shows the offered version, which
//      is then signed text.
//   3. It is a program for the system that will run it: the format, the
//      class (64-bit) and byte order (little-endian), the OS ABI (System V
//      or GNU) and the machine of an ELF file; the optional header (PE32+)
//      and the machine of a PE file. A file for another system verifies like
//      any other, and would leave a program that no longer starts. And it is
//      a program, not a core file, an object file or a library: an ELF
//      ET_EXEC, or an ET_DYN with PT_INTERP or the DF_1_PIE flag; a PE image
//      marked IMAGE_FILE_EXECUTABLE_IMAGE, without IMAGE_FILE_DLL, for the
//      console subsystem.
//   4. It orders newer than the record of the file now at the program's
//      name: a genuine older release replayed now is a downgrade. When that
//      record cannot be read (the file cannot be read, is malformed, changes
//      meanwhile), the swap is refused; the one exception, a file without a
//      record that the trusted install note names by its digest, is
//      Updater::version_in_place's.
//
// Every rule fails closed: what cannot be decided is refused.
//
// Callers: download_and_verify applies rules 1 to 3 to the downloaded
// bytes; Updater::swap_in applies rule 4 under the update lock, reading the
// file in place through read_version_in_place; tarvolen-sign-release applies
// rules 1 to 3 before it signs, for the systems the project releases for.
//
// Tests: tests/update/release_rules_test.cpp for rules 1 to 3; rule 4 in
// installed_version_test.cpp and end_to_end_test.cpp, and the reading's
// bound in release_version_test.cpp
// (ReleaseVersion.ManyNoteHeadersOverOneLargeRegionAreRefusedAtOnce); the
// signer's use in EndToEnd.SignReleaseRefusesWhatEveryUpdaterWouldRefuse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file_services.h"
#include "platform/program_kind.h"
#include "update/release_version.h"

namespace tarvolen {

// Rules 1 to 3 on a release's bytes, for a program that runs on one of
// `systems`; returns the record. Fails with
//   "[OTA SECURITY] Signed file carries no version record, so neither its
//    version nor its system can be checked. Update rejected.",
//   "[OTA SECURITY] Signed file has a version record that cannot be read
//    (<why>). Update rejected.",
//   "[OTA SECURITY] Signed file is version v<recorded>, not the version the
//    offer names. Update rejected.",
//   "[OTA SECURITY] Signed file is a <kind> program, but this program runs
//    on <kind>. Update rejected.", or
//   "[OTA SECURITY] Signed file v<recorded> is <what it is>, not a program.
//    Update rejected." (<what it is>: "an ELF core file", "an ELF object
//    file", "an ELF shared library", "a Windows DLL" ...)
// These come after the signature check, so they show only what the signed
// file says: never the offer's unsigned version text, which the
// announcement has shown already.
[[nodiscard]] Result<ReleaseRecord> check_release(std::span<const std::uint8_t> release, std::string_view offered,
                                                  std::span<const ProgramKind> systems);

// The same for this program's own system (this_program_kind).
[[nodiscard]] Result<ReleaseRecord> check_release(std::span<const std::uint8_t> release, std::string_view offered);

// The systems the project's releases are for: Windows x86-64 and Linux
// x86-64, the kinds this_program_kind() gives on each.
std::span<const ProgramKind> release_systems();

// Rule 4's reading: the version record of the file at `executable`, read
// piece by piece through `files` (never mapped, so a file shortened
// meanwhile is a failure, not a fault); nullopt for a file without one.
// Fails with "Cannot read the version record of the program in place
// <path>: <why>", the fault as its cause.
[[nodiscard]] Result<std::optional<std::string>> read_version_in_place(const FileServices& files,
                                                                       const std::filesystem::path& executable);

// Rule 4: `offered` must order newer than `in_place`; else fails with
// "A newer version (v<in_place>) is already in place".
[[nodiscard]] Result<void> check_newer_than_in_place(std::string_view offered, std::string_view in_place);

}  // namespace tarvolen
