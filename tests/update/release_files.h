// Release files made in memory for the tests: a minimal ELF executable
// whose version record (and machine) the test chooses.
#pragma once

#include <cstdint>
#include <string>

namespace tarvolen::test {

// A little-endian ELF64 file: its header, one program header and, at
// offset 120, the segment's bytes.
struct ElfNote {
  std::uint16_t machine = 0x3E;    // x86-64
  std::uint32_t segment_type = 4;  // PT_NOTE
  std::string owner = std::string("Tarvolen\0", 9);
  std::uint32_t type = 1;
  std::string desc = std::string("2.5.0\0", 6);
  std::uint64_t size_shortfall = 0;  // the segment ends this many bytes before the note does
};
inline std::string elf_file(const ElfNote& n) {
  auto put = [](std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  auto padded = [](std::string text) {
    text.resize((text.size() + 3) / 4 * 4, '\0');
    return text;
  };
  std::string note;
  put(note, n.owner.size(), 4), put(note, n.desc.size(), 4), put(note, n.type, 4);
  note += padded(n.owner) + padded(n.desc);

  std::string file = {'\x7f', 'E', 'L', 'F', 2, 1, 1};  // 64-bit, little-endian, version 1
  file.resize(16, '\0');
  put(file, 2, 2), put(file, n.machine, 2), put(file, 1, 4);             // type, machine, version
  put(file, 0, 8), put(file, 64, 8), put(file, 0, 8);                    // entry, program headers, section headers
  put(file, 0, 4), put(file, 64, 2), put(file, 56, 2), put(file, 1, 2);  // flags, sizes, one program header
  put(file, 64, 2), put(file, 0, 2), put(file, 0, 2);
  put(file, n.segment_type, 4), put(file, 4, 4);        // type, flags
  put(file, 120, 8), put(file, 0, 8), put(file, 0, 8);  // offset, addresses
  put(file, note.size() - n.size_shortfall, 8), put(file, note.size(), 8), put(file, 4, 8);
  return file + note;
}

// A Linux x86-64 release file that records `version`.
inline std::string marked_release(const std::string& version) {
  return elf_file({.desc = version + std::string(1, '\0')});
}

}  // namespace tarvolen::test
