// Writes the seed corpus of release_version_fuzz: small ELF and PE files
// from the tests' own builders (tests/update/release_files.h), one per form
// the reader knows. Run from the top of the tree when the forms change:
//   g++ -std=c++2b -I. fuzz/make_release_seeds.cpp platform/program_kind.cpp \
//       -o /tmp/make_release_seeds &&
//   /tmp/make_release_seeds fuzz/release_corpus
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/update/release_files.h"

int main(int argc, char** argv) {
  using namespace tarvolen::test;
  if (argc != 2) {
    std::cerr << "usage: make_release_seeds <directory>\n";
    return 2;
  }
  const std::string two(std::string("2.5.0\0", 6));
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"elf64le", elf_file({})},
      {"elf32le", elf_file({.wide = false})},
      {"elf64be", elf_file({.big_endian = true})},
      {"elf32be", elf_file({.wide = false, .big_endian = true})},
      {"elf_freebsd", elf_file({.os_abi = 9})},
      {"elf_two_notes", elf_file({.second_desc = two})},
      {"elf_two_headers", elf_file({.note_headers = 2})},
      {"pe32plus_x64", pe_file({})},
      {"pe32_x86", pe_file({.machine = 0x14C, .wide = false})},
      {"pe32plus_arm64", pe_file({.machine = 0xAA64})},
      {"pe_two_languages", pe_file({.versions = {"2.5.0", "9.9.9"}})},
      // What the loader makes of the file: programs, and what is not one.
      {"elf_core", elf_file({.elf_type = 4})},
      {"elf_object", elf_file({.elf_type = 1})},
      {"elf_pie", elf_file({.elf_type = 3, .segments = {{3, std::string("/lib64/ld-linux-x86-64.so.2\0", 28)}}})},
      {"elf_static_pie", elf_file({.elf_type = 3, .segments = {{2, elf_dynamic({{0x6ffffffb, 0x08000001}})}}})},
      {"elf_library", elf_file({.elf_type = 3, .segments = {{2, elf_dynamic({{0x6ffffffb, 0x1}})}}})},
      {"pe_dll", pe_file({.characteristics = 0x2022})},
      {"pe_gui", pe_file({.subsystem = 2})},
      {"pe_unmarked_gui", pe_file({.versions = {}, .subsystem = 2})},
      // What the loader needs besides the headers: the bytes it maps, and an interpreter.
      {"elf_load", elf_file({.segments = {{1, std::string(64, 'x')}}})},
      {"elf_load_cut", elf_file({.segments = {{1, std::string(64, 'x')}}}).substr(0, 200)},
      {"elf_interp_odd", elf_file({.elf_type = 3, .segments = {{3, std::string("ld.so\n", 6)}}})},
      {"pe_section_past_end", pe_file({.raw_size_extra = 4096})},
  };
  for (const auto& [name, bytes] : seeds) {
    std::ofstream(std::string(argv[1]) + "/" + name, std::ios::binary) << bytes;
  }
  return 0;
}
