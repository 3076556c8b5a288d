// Release files made in memory for the tests: minimal ELF and PE
// executables whose version records and headers the test chooses, and a
// way to give a built program another version record.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/program_kind.h"

namespace tarvolen::test {

// A segment of an ELF file besides the notes: its type and its bytes.
struct ElfSegment {
  std::uint32_t type;
  std::string content;
};

// An ELF file: its header, `note_headers` program headers that all point at
// one note segment, one program header for each of `segments`, then the
// note segment: one note, and a second "Tarvolen" note when `second_desc`
// is given; then the other segments' bytes.
struct ElfNote {
  std::uint16_t elf_type = 2;      // ET_EXEC
  std::uint16_t machine = 0x3E;    // x86-64
  std::uint32_t segment_type = 4;  // PT_NOTE
  std::string owner = std::string("Tarvolen\0", 9);
  std::uint32_t type = 1;
  std::string desc = std::string("2.5.0\0", 6);
  std::uint64_t size_shortfall = 0;  // the segment ends this many bytes before the notes do
  bool wide = true;                  // ELFCLASS64
  bool big_endian = false;           // ELFDATA2MSB
  std::uint8_t os_abi = 0;           // System V
  std::optional<std::string> second_desc = std::nullopt;
  std::uint32_t note_headers = 1;
  std::vector<ElfSegment> segments = {};
  // Descriptions of "Tarvolen" notes of type 2 (the program's name) after
  // the others, each as given (its NUL included).
  std::vector<std::string> program_descs = {};
};

inline void put_number(std::string& out, std::uint64_t value, int width, bool big_endian = false) {
  for (int i = 0; i < width; ++i) {
    const int shift = 8 * (big_endian ? width - 1 - i : i);
    // Fields wider than the value (zero padding) take zero bytes: shifting
    // by 64 or more is undefined.
    out += static_cast<char>(shift < 64 ? (value >> shift) & 0xFF : 0);
  }
}

// The bytes of a dynamic section: (tag, value) pairs and DT_NULL, 64-bit.
inline std::string elf_dynamic(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries) {
  std::string out;
  for (const auto& [tag, value] : entries) put_number(out, tag, 8), put_number(out, value, 8);
  return out + std::string(16, '\0');
}

inline std::string elf_file(const ElfNote& n) {
  auto put = [&n](std::string& out, std::uint64_t value, int width) { put_number(out, value, width, n.big_endian); };
  auto padded = [](std::string text) {
    text.resize((text.size() + 3) / 4 * 4, '\0');
    return text;
  };
  auto note_of = [&](const std::string& owner, std::uint32_t type, const std::string& desc) {
    std::string note;
    put(note, owner.size(), 4), put(note, desc.size(), 4), put(note, type, 4);
    return note + padded(owner) + padded(desc);
  };
  std::string notes = note_of(n.owner, n.type, n.desc);
  if (n.second_desc) notes += note_of(std::string("Tarvolen\0", 9), 1, *n.second_desc);
  for (const std::string& program : n.program_descs) notes += note_of(std::string("Tarvolen\0", 9), 2, program);

  const int word = n.wide ? 8 : 4;
  const std::uint64_t header_size = n.wide ? 64 : 52, entry_size = n.wide ? 56 : 32;
  const std::uint64_t headers = n.note_headers + n.segments.size();
  const std::uint64_t segment = header_size + entry_size * headers;
  std::string file = {'\x7f',
                      'E',
                      'L',
                      'F',
                      static_cast<char>(n.wide ? 2 : 1),
                      static_cast<char>(n.big_endian ? 2 : 1),
                      1,
                      static_cast<char>(n.os_abi)};
  file.resize(16, '\0');
  put(file, n.elf_type, 2), put(file, n.machine, 2), put(file, 1, 4);    // type, machine, version
  put(file, 0, word), put(file, header_size, word), put(file, 0, word);  // entry, program headers, sections
  put(file, 0, 4), put(file, header_size, 2), put(file, entry_size, 2);  // flags, sizes
  put(file, headers, 2), put(file, 64, 2), put(file, 0, 2), put(file, 0, 2);
  for (std::uint32_t i = 0; i < n.note_headers; ++i) {
    const std::uint64_t size = notes.size() - n.size_shortfall;
    if (n.wide) {
      put(file, n.segment_type, 4), put(file, 4, 4);            // type, flags
      put(file, segment, 8), put(file, 0, 8), put(file, 0, 8);  // offset, addresses
      put(file, size, 8), put(file, size, 8), put(file, 4, 8);  // sizes, alignment
    } else {
      put(file, n.segment_type, 4), put(file, segment, 4), put(file, 0, 4), put(file, 0, 4);
      put(file, size, 4), put(file, size, 4), put(file, 4, 4), put(file, 4, 4);  // sizes, flags, alignment
    }
  }
  std::uint64_t at = segment + notes.size();
  std::string rest;
  for (const ElfSegment& extra : n.segments) {
    const std::uint64_t size = extra.content.size();
    if (n.wide) {
      put(file, extra.type, 4), put(file, 4, 4), put(file, at, 8), put(file, 0, 8), put(file, 0, 8);
      put(file, size, 8), put(file, size, 8), put(file, 8, 8);
    } else {
      put(file, extra.type, 4), put(file, at, 4), put(file, 0, 4), put(file, 0, 4);
      put(file, size, 4), put(file, size, 4), put(file, 4, 4), put(file, 4, 4);
    }
    at += size;
    rest += extra.content;
  }
  return file + notes + rest;
}

// A Linux x86-64 release file that records `version`.
inline std::string marked_release(const std::string& version) {
  return elf_file({.desc = version + std::string(1, '\0')});
}

// A PE file with one section holding a resource tree: one RT_VERSION
// resource under one name, with a language for each of `versions`.
struct PeVersions {
  std::uint16_t machine = 0x8664;  // x86-64
  bool wide = true;                // PE32+
  std::vector<std::string> versions = {"2.5.0"};
  std::uint16_t characteristics = 0x22;  // IMAGE_FILE_EXECUTABLE_IMAGE, LARGE_ADDRESS_AWARE
  std::uint16_t subsystem = 3;           // the console
  std::uint32_t raw_size_extra = 0;      // the section claims this many raw bytes past the file's end
  // The InternalName each language's string table gives, by language; none
  // past the end of the list, or where it holds nullopt.
  std::vector<std::optional<std::string>> programs = {};
};

// A VS_VERSIONINFO block: its length, value length, type, UTF-16 key with
// its NUL and padding, `value`, padding, then `children`.
inline std::string version_block(std::string_view key, std::uint16_t value_length, std::uint16_t type,
                                 const std::string& value, const std::string& children) {
  std::string out(6, '\0');
  for (char c : key) out += std::string{c, '\0'};
  out += std::string(2, '\0');
  out.resize((out.size() + 3) / 4 * 4, '\0');
  out += value;
  if (!children.empty()) out.resize((out.size() + 3) / 4 * 4, '\0');
  out += children;
  std::string head;
  put_number(head, out.size(), 2), put_number(head, value_length, 2), put_number(head, type, 2);
  return out.replace(0, 6, head);
}

// A StringFileInfo block whose one table gives `program` as InternalName.
inline std::string string_file_info(const std::string& program) {
  std::string text;
  for (char c : program) text += std::string{c, '\0'};
  text += std::string(2, '\0');
  const std::string name = version_block("InternalName", static_cast<std::uint16_t>(program.size() + 1), 1, text, "");
  const std::string table = version_block("040904b0", 0, 1, "", name);
  return version_block("StringFileInfo", 0, 1, "", table);
}

inline std::uint64_t version_number(std::string_view text, int piece) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (c == '.') {
      if (piece-- == 0) return value;
      value = 0;
    } else {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  return piece == 0 ? value : 0;
}

inline std::string pe_file(const PeVersions& p) {
  auto put = [](std::string& out, std::uint64_t value, int width) { put_number(out, value, width); };
  constexpr std::uint64_t section_rva = 0x1000, section_offset = 0x200;
  // One VS_VERSIONINFO per language: 92 bytes, then its string table when
  // the language names a program.
  std::vector<std::string> blobs;
  for (std::size_t i = 0; i < p.versions.size(); ++i) {
    const std::string& version = p.versions[i];
    std::string fixed;
    put(fixed, 0xFEEF04BD, 4), put(fixed, 0x10000, 4);
    put(fixed, version_number(version, 0) << 16 | version_number(version, 1), 4);
    put(fixed, version_number(version, 2) << 16 | version_number(version, 3), 4);
    fixed.resize(52, '\0');
    const bool named = i < p.programs.size() && p.programs[i];
    blobs.push_back(version_block("VS_VERSION_INFO", 52, 0, fixed, named ? string_file_info(*p.programs[i]) : ""));
  }
  // The resource section: three directories, the data entries, then the
  // blobs.
  const std::uint64_t languages = p.versions.size();
  const std::uint64_t name_dir = 24, language_dir = 48, entries = language_dir + 16 + 8 * languages;
  const std::uint64_t infos = entries + 16 * languages;
  std::string section;
  put(section, 0, 12), put(section, 0, 2), put(section, 1, 2);  // root: one id entry
  put(section, 16, 4), put(section, 0x80000000u | name_dir, 4);
  put(section, 0, 12), put(section, 0, 2), put(section, 1, 2);  // name
  put(section, 1, 4), put(section, 0x80000000u | language_dir, 4);
  put(section, 0, 12), put(section, 0, 2), put(section, languages, 2);  // languages
  for (std::uint64_t i = 0; i < languages; ++i) put(section, 0x409 + i, 4), put(section, entries + 16 * i, 4);
  std::uint64_t blob_at = infos;
  for (const std::string& blob : blobs) {
    put(section, section_rva + blob_at, 4), put(section, blob.size(), 4), put(section, 0, 8);
    blob_at += (blob.size() + 3) / 4 * 4;
  }
  for (const std::string& blob : blobs) {
    section += blob;
    section.resize((section.size() + 3) / 4 * 4, '\0');
  }

  std::string file = "MZ";
  file.resize(0x3C, '\0');
  put(file, 0x40, 4);
  file += std::string("PE\0\0", 4);
  const std::uint64_t optional_size = p.wide ? 240 : 224;
  put(file, p.machine, 2), put(file, 1, 2), put(file, 0, 12), put(file, optional_size, 2),
      put(file, p.characteristics, 2);
  std::string optional;
  put(optional, p.wide ? 0x20b : 0x10b, 2);
  optional.resize(68, '\0');
  put(optional, p.subsystem, 2);
  optional.resize(p.wide ? 108 : 92, '\0');
  put(optional, 16, 4);                                                                   // data directories
  put(optional, 0, 16), put(optional, section_rva, 4), put(optional, section.size(), 4);  // the third: resources
  optional.resize(optional_size, '\0');
  file += optional;
  file += std::string(".rsrc\0\0\0", 8);
  put(file, section.size(), 4), put(file, section_rva, 4), put(file, section.size() + p.raw_size_extra, 4);
  put(file, section_offset, 4);
  put(file, 0, 16);
  file.resize(section_offset, '\0');
  return file + section;
}

// `program` (a built ELF or PE program with a version record) recording
// `version` instead: the ELF note's text is replaced (the same length), or
// the PE resource's file and product versions. Throws when the program has
// not exactly one record to change.
inline std::string with_version_record(std::string program, const std::string& version) {
  const std::string note = std::string("\x09\0\0\0", 4) + std::string(1, static_cast<char>(version.size() + 1)) +
                           std::string("\0\0\0\x01\0\0\0Tarvolen\0\0\0\0", 19);
  std::string key;
  for (char c : std::string_view("VS_VERSION_INFO", 16)) key += std::string{c, '\0'};
  const bool elf = program.starts_with(
      "\x7f"
      "ELF");
  const std::string& marker = elf ? note : key;
  const std::size_t at = program.find(marker);
  if (at == std::string::npos || program.find(marker, at + 1) != std::string::npos) {
    throw std::runtime_error("the program has not exactly one version record of that length");
  }
  if (elf) {
    program.replace(at + marker.size(), version.size() + 1, version + std::string(1, '\0'));
  } else {
    std::size_t fixed = at + marker.size();
    while (fixed % 4 != 0) ++fixed;
    std::string numbers;
    const std::uint64_t high = version_number(version, 0) << 16 | version_number(version, 1);
    const std::uint64_t low = version_number(version, 2) << 16 | version_number(version, 3);
    put_number(numbers, high, 4), put_number(numbers, low, 4), put_number(numbers, high, 4),
        put_number(numbers, low, 4);
    program.replace(fixed + 8, numbers.size(), numbers);
  }
  return program;
}

// A version that orders above `version` and is written as long (a version
// record's text is replaced in place): its last digit below 9 counts up.
inline std::string newer_version_of(std::string version) {
  for (auto digit = version.rbegin(); digit != version.rend(); ++digit) {
    if (*digit >= '0' && *digit < '9') {
      ++*digit;
      return version;
    }
  }
  throw std::runtime_error("no version as long as " + version + " orders above it");
}

// A release file for the system running the tests, recording `version`.
inline std::string release_for_this_system(const std::string& version) {
  if (this_program_kind().format == ExecutableFormat::pe) return pe_file({.versions = {version}});
  return marked_release(version);
}

}  // namespace tarvolen::test
