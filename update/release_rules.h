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
//      console or the GUI subsystem. It is whole: every loadable segment
//      (ELF PT_LOAD, a PE section's raw data) lies within the file, so a
//      release cut short is not installed to crash. Its interpreter, if it
//      names one, is named by a plain absolute path, and on the system that
//      installs it that path is a regular file (else the program cannot
//      start there). And its subsystem is that of the program in place:
//      whether a program opens a console or windows is its own, and an
//      update does not change it.
//   4. It orders newer than the record of the file now at the program's
//      name: a genuine older release replayed now is a downgrade. When that
//      record cannot be read (the file cannot be read, is malformed, changes
//      meanwhile), the swap is refused; the one exception is a file without a
//      record that the trusted install note names by its digest
//      (version_in_place).
//   5. It is a release of the program in place: its record's program name
//      is the one the record of the file now at the program's name gives
//      (a record without one, and a file without a record, are of
//      "tarvolen"). A genuine release of another of the vendor's programs
//      verifies like any other, and would put that program in this one's
//      place. What cannot be read is refused, as for rule 4.
//
// Every rule fails closed: what cannot be decided is refused.
//
// Callers: download_and_verify applies rules 1 to 3 to the downloaded
// bytes, the interpreter on this system included; swap_in (update_task.h) applies
// the subsystem's part of rule 3, rule 4 and rule 5 under the update lock,
// reading the file in place (check_subsystem_in_place,
// read_version_in_place, read_program_in_place); tarvolen-sign-release
// applies rules 1 to 3 before it signs, for the systems the project releases
// for, without the parts that need the installing system: it has no program
// in place, so a console or a GUI program passes, and it warns of an
// interpreter that is not the usual one.
//
// Tests: tests/update/release_rules_test.cpp for rules 1 to 3 (the subsystem
// in place under wine too) and 5; rule 4 in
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
#include "update/install_dir.h"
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
//    file", "an ELF shared library", "a Windows DLL" ...),
//   "[OTA SECURITY] Signed file v<recorded> is cut short: what it loads
//    reaches byte <n>, but it ends at byte <size>. Update rejected.", or
//   "[OTA SECURITY] Signed file v<recorded> is a program whose interpreter is
//    not named by a plain absolute path. Update rejected."
// These come after the signature check, so they show only what the signed
// file says: never the offer's unsigned version text, which the
// announcement has shown already.
[[nodiscard]] Result<ReleaseRecord> check_release(std::span<const std::uint8_t> release, std::string_view offered,
                                                  std::span<const ProgramKind> systems);

// The same for this program's own system (this_program_kind), where it is
// installed: an ELF release's interpreter must be a regular file here, its
// links followed (files.kind_of_target), else fails with
//   "[OTA SECURITY] Signed file v<recorded> is a program whose interpreter
//    <path> is not on this system. Update rejected."
[[nodiscard]] Result<ReleaseRecord> check_release(std::span<const std::uint8_t> release, std::string_view offered,
                                                  const FileServices& files);

// The interpreter a program's form names, when it names one by a plain
// absolute path (the path rule 3 lets pass).
std::optional<std::string_view> interpreter_name(const ImageForm& form);

// Rule 3's last part, under the update lock: a PE release's subsystem
// (console or GUI) is that of the PE file at `executable`, read through
// `files`, with a version record or without. Fails with
//   "[OTA SECURITY] Signed file v<version> is a <GUI> program, but the
//    program in place is a <console> program. Update rejected.", or
//   "Cannot read the subsystem of the program in place <path>: <why>" (a
//    file that cannot be read, or is no PE file: "it is no Windows program").
// An ELF release has no subsystem, and bytes of neither format (which no
// rule let pass) nothing to compare.
[[nodiscard]] Result<void> check_subsystem_in_place(const FileServices& files, const std::filesystem::path& executable,
                                                    std::span<const std::uint8_t> release, std::string_view version);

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

// Rule 4's reading with its one exception: what the file at `executable`
// is. Its version record's version; for a file without one, the version
// the install note of `lock` names, but only from a lock file no one else
// may write (UpdateLock::trusted_note) and while the file still has the
// digest the note names. Anything else fails, naming the path and the
// cause: read_version_in_place's failures, "Cannot read the program in
// place <path>: <why>" (its digest), or "The program in place <path>
// carries no version record, and no trusted install note names it: a
// downgrade cannot be ruled out". Called under the lock.
[[nodiscard]] Result<std::string> version_in_place(const FileServices& files, const std::filesystem::path& executable,
                                                   const UpdateLock& lock);

// Rule 4: `offered` must order newer than `in_place`; else fails with
// "A newer version (v<in_place>) is already in place".
[[nodiscard]] Result<void> check_newer_than_in_place(std::string_view offered, std::string_view in_place);

// Rule 5's reading: the program the file at `executable` is a release of,
// read as read_version_in_place reads its version; default_release_program
// for a file without a record. Fails as read_version_in_place does.
[[nodiscard]] Result<std::string> read_program_in_place(const FileServices& files,
                                                        const std::filesystem::path& executable);

// Rule 5: `release` (a program `check_release` passed) must be a release of
// `in_place`; else fails with "[OTA SECURITY] Signed file v<version> is a
// release of <program>, not of <in place>, the program in place. Update
// rejected."
[[nodiscard]] Result<void> check_same_program(const ReleaseRecord& release, std::string_view in_place);

// Rule 5 for the release's bytes and the file at `executable`, together.
[[nodiscard]] Result<void> check_same_program_in_place(const FileServices& files,
                                                       const std::filesystem::path& executable,
                                                       std::span<const std::uint8_t> release);

}  // namespace tarvolen
