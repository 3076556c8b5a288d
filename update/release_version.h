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

namespace tarvolen {

// The version text the executable records, or nullopt for bytes that are not
// a PE or ELF file, or one without a well-formed record. Reads only inside
// `executable`, whatever its contents.
std::optional<std::string> read_release_version(std::span<const std::uint8_t> executable);

// Succeeds when the bytes carry no record, or one whose version orders equal
// to `offered` (is_same_version). Otherwise fails with
// "[OTA SECURITY] Signed file is version v<recorded> but the offer says
// v<offered>. Update rejected."
[[nodiscard]] Result<void> check_release_version(std::span<const std::uint8_t> executable, std::string_view offered);

}  // namespace tarvolen
