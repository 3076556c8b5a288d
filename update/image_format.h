// The numbers of the ELF and PE formats that the release's record reader
// (release_version.cpp) and the release rules (release_rules.cpp) both
// name, spelt here once. Values from the System V ABI's ELF chapters
// (gABI; DF_1_PIE from the GNU/Linux extensions) and Microsoft's PE
// Format documentation.
//
// Tests: tests/update/release_version_test.cpp and release_rules_test.cpp,
// which build files of each kind.
#pragma once

#include <cstdint>

namespace tarvolen::image_format {

// ELF e_type.
inline constexpr std::uint16_t et_none = 0, et_rel = 1, et_exec = 2, et_dyn = 3, et_core = 4;

// ELF program header p_type.
inline constexpr std::uint64_t pt_load = 1, pt_dynamic = 2, pt_interp = 3, pt_note = 4;

// ELF dynamic tag DT_FLAGS_1, and its flag for a position-independent
// executable.
inline constexpr std::uint64_t dt_flags_1 = 0x6ffffffb;
inline constexpr std::uint64_t df_1_pie = 0x08000000;

// PE COFF header Characteristics.
inline constexpr std::uint16_t image_file_executable_image = 0x0002, image_file_dll = 0x2000;

// PE optional header Subsystem.
inline constexpr std::uint16_t image_subsystem_windows_gui = 2, image_subsystem_windows_cui = 3;

}  // namespace tarvolen::image_format
