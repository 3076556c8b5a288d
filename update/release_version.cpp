// Reading the version record of a PE or ELF executable; see release_version.h.
#include "update/release_version.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "update/update.h"

namespace tarvolen {

namespace {

// Bounds-checked little- or big-endian reads; every offset comes from the
// file, so every read is checked against its end.
class Bytes {
 public:
  Bytes(std::span<const std::uint8_t> bytes, bool big_endian = false) : bytes_(bytes), big_endian_(big_endian) {}

  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  std::optional<std::uint64_t> uint(std::uint64_t offset, unsigned width) const {
    if (!has(offset, width)) return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      const std::uint8_t b = bytes_[static_cast<std::size_t>(offset + (big_endian_ ? i : width - 1 - i))];
      value = (value << 8) | b;
    }
    return value;
  }
  std::span<const std::uint8_t> slice(std::uint64_t offset, std::uint64_t length) const {
    return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool big_endian_;
};

// A version text as project(VERSION) can write it: digits and dots, short.
bool is_version_text(std::string_view text) {
  return !text.empty() && text.size() <= 64 && text.front() >= '0' && text.front() <= '9' &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// ---- PE: the RT_VERSION resource's VS_FIXEDFILEINFO ---------------------------

constexpr std::uint32_t rt_version = 16;
constexpr std::uint32_t fixed_file_info_signature = 0xFEEF04BD;

struct PeSection {
  std::uint64_t address, raw_size, raw_offset;
};

Machine pe_machine(std::uint64_t code) {
  switch (code) {
    case 0x8664:
      return Machine::x86_64;
    case 0x014C:
      return Machine::x86;
    case 0xAA64:
      return Machine::arm64;
    case 0x01C4:
      return Machine::arm;
    default:
      return Machine::other;
  }
}

Machine elf_machine(std::uint64_t code) {
  switch (code) {
    case 62:
      return Machine::x86_64;
    case 3:
      return Machine::x86;
    case 183:
      return Machine::arm64;
    case 40:
      return Machine::arm;
    default:
      return Machine::other;
  }
}

// What the headers say: the machine, the resource directory's address, and
// the section table that maps addresses to file offsets.
struct PeImage {
  std::uint64_t machine = 0;
  std::uint64_t resource_rva = 0;
  std::vector<PeSection> sections;

  // The file offset of `length` bytes at address `rva`, when one section
  // holds them all and the file has them.
  std::optional<std::uint64_t> file_offset(const Bytes& file, std::uint64_t rva, std::uint64_t length) const {
    for (const PeSection& s : sections) {
      if (rva >= s.address && rva - s.address <= s.raw_size && length <= s.raw_size - (rva - s.address)) {
        const std::uint64_t offset = s.raw_offset + (rva - s.address);
        if (file.has(offset, length)) return offset;
      }
    }
    return std::nullopt;
  }
};

// The COFF header, the optional header (PE32 or PE32+) and the section
// table; nullopt for anything but a PE image with a resource directory.
std::optional<PeImage> read_pe_headers(const Bytes& file) {
  const auto pe = file.uint(0x3C, 4);
  if (!pe || file.uint(*pe, 4) != 0x00004550) return std::nullopt;  // "PE\0\0"
  const std::uint64_t coff = *pe + 4;
  const auto machine = file.uint(coff, 2);
  const auto sections = file.uint(coff + 2, 2);
  const auto optional_size = file.uint(coff + 16, 2);
  if (!machine || !sections || !optional_size) return std::nullopt;
  const std::uint64_t optional = coff + 20;
  const auto magic = file.uint(optional, 2);
  std::uint64_t directories = 0, directory_count_at = 0;
  if (magic == 0x10b) {  // PE32
    directory_count_at = optional + 92, directories = optional + 96;
  } else if (magic == 0x20b) {  // PE32+
    directory_count_at = optional + 108, directories = optional + 112;
  } else {
    return std::nullopt;
  }
  const auto directory_count = file.uint(directory_count_at, 4);
  if (!directory_count || *directory_count < 3) return std::nullopt;
  const auto resource_rva = file.uint(directories + 2 * 8, 4);
  if (!resource_rva || *resource_rva == 0) return std::nullopt;

  PeImage image{*machine, *resource_rva, {}};
  for (std::uint64_t i = 0; i < *sections; ++i) {
    const std::uint64_t header = optional + *optional_size + i * 40;
    const auto address = file.uint(header + 12, 4), raw_size = file.uint(header + 16, 4),
               raw_offset = file.uint(header + 20, 4);
    if (!address || !raw_size || !raw_offset) return std::nullopt;
    image.sections.push_back({*address, *raw_size, *raw_offset});
  }
  return image;
}

// One entry of a resource directory at `directory` (an offset from the
// tree's root at file offset `root`): the one with `id`, or the first when
// nullopt.
struct ResourceEntry {
  bool is_directory;
  std::uint64_t offset;  // from the tree's root
};

std::optional<ResourceEntry> resource_entry(const Bytes& file, std::uint64_t root, std::uint64_t directory,
                                            std::optional<std::uint32_t> id) {
  const auto named = file.uint(root + directory + 12, 2), ids = file.uint(root + directory + 14, 2);
  if (!named || !ids) return std::nullopt;
  for (std::uint64_t i = 0; i < *named + *ids; ++i) {
    const std::uint64_t at = root + directory + 16 + i * 8;
    const auto name = file.uint(at, 4), target = file.uint(at + 4, 4);
    if (!name || !target) return std::nullopt;
    if (id && (*name & 0x80000000u || *name != *id)) continue;
    return ResourceEntry{(*target & 0x80000000u) != 0, *target & 0x7FFFFFFFu};
  }
  return std::nullopt;
}

// The file offset and size of the first RT_VERSION resource: type, then
// name, then language, as the resource tree nests them.
std::optional<std::pair<std::uint64_t, std::uint64_t>> find_version_resource(const Bytes& file, const PeImage& image) {
  const auto root = image.file_offset(file, image.resource_rva, 16);
  if (!root) return std::nullopt;
  const auto type = resource_entry(file, *root, 0, rt_version);
  if (!type || !type->is_directory) return std::nullopt;
  const auto name = resource_entry(file, *root, type->offset, std::nullopt);
  if (!name || !name->is_directory) return std::nullopt;
  const auto language = resource_entry(file, *root, name->offset, std::nullopt);
  if (!language || language->is_directory) return std::nullopt;
  const auto data_rva = file.uint(*root + language->offset, 4), data_size = file.uint(*root + language->offset + 4, 4);
  if (!data_rva || !data_size) return std::nullopt;
  const auto data = image.file_offset(file, *data_rva, *data_size);
  if (!data) return std::nullopt;
  return std::pair{*data, *data_size};
}

// The file version of the VS_VERSIONINFO at `data`: length, value length,
// type, the key "VS_VERSION_INFO" in UTF-16 with its NUL, padding to 4
// bytes, then VS_FIXEDFILEINFO.
std::optional<std::string> read_fixed_file_version(const Bytes& file, std::uint64_t data, std::uint64_t size) {
  constexpr std::string_view key = "VS_VERSION_INFO";
  constexpr std::uint64_t fixed = 6 + (key.size() + 1) * 2 + 2;
  if (size < fixed + 52 || file.uint(data + 2, 2) < 52) return std::nullopt;
  for (std::size_t i = 0; i <= key.size(); ++i) {
    const char expected = i < key.size() ? key[i] : '\0';
    if (file.uint(data + 6 + i * 2, 2) != static_cast<std::uint8_t>(expected)) return std::nullopt;
  }
  if (file.uint(data + fixed, 4) != fixed_file_info_signature) return std::nullopt;
  const auto high = file.uint(data + fixed + 8, 4), low = file.uint(data + fixed + 12, 4);
  if (!high || !low) return std::nullopt;
  std::string text = fmt::format("{}.{}.{}", *high >> 16, *high & 0xFFFF, *low >> 16);
  if ((*low & 0xFFFF) != 0) text += fmt::format(".{}", *low & 0xFFFF);
  return text;
}

std::optional<ReleaseRecord> read_pe_version(const Bytes& file) {
  const std::optional<PeImage> image = read_pe_headers(file);
  if (!image) return std::nullopt;
  const auto resource = find_version_resource(file, *image);
  if (!resource) return std::nullopt;
  std::optional<std::string> version = read_fixed_file_version(file, resource->first, resource->second);
  if (!version) return std::nullopt;
  return ReleaseRecord{std::move(*version),
                       {ExecutableFormat::pe, pe_machine(image->machine), static_cast<std::uint32_t>(image->machine)}};
}

// ---- ELF: the "Tarvolen" note in a PT_NOTE segment --------------------------

constexpr std::uint64_t pt_note = 4;
constexpr std::uint64_t note_type_release_version = 1;

std::optional<ReleaseRecord> read_elf_version(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 16) return std::nullopt;
  const bool wide = bytes[4] == 2;
  if ((bytes[4] != 1 && bytes[4] != 2) || (bytes[5] != 1 && bytes[5] != 2)) return std::nullopt;
  const Bytes file(bytes, bytes[5] == 2);
  const auto table = file.uint(wide ? 32 : 28, wide ? 8 : 4);
  const auto entry_size = file.uint(wide ? 54 : 42, 2), entries = file.uint(wide ? 56 : 44, 2);
  const auto machine = file.uint(18, 2);
  if (!table || !entry_size || !entries || !machine || *entry_size < (wide ? 56u : 32u)) return std::nullopt;

  constexpr std::string_view owner = "Tarvolen";
  for (std::uint64_t i = 0; i < *entries; ++i) {
    const std::uint64_t header = *table + i * *entry_size;
    const auto type = file.uint(header, 4);
    const auto offset = file.uint(header + (wide ? 8 : 4), wide ? 8 : 4);
    const auto size = file.uint(header + (wide ? 32 : 16), wide ? 8 : 4);
    const auto align = file.uint(header + (wide ? 48 : 28), wide ? 8 : 4);
    if (!type || !offset || !size || !align) return std::nullopt;
    if (*type != pt_note || !file.has(*offset, *size)) continue;
    const std::uint64_t step = *align == 8 ? 8 : 4;
    auto padded = [step](std::uint64_t n) { return (n + step - 1) / step * step; };
    const Bytes notes(file.slice(*offset, *size), bytes[5] == 2);
    for (std::uint64_t at = 0; notes.has(at, 12);) {
      const std::uint64_t name_size = *notes.uint(at, 4), desc_size = *notes.uint(at + 4, 4);
      const std::uint64_t note_type = *notes.uint(at + 8, 4);
      const std::uint64_t name_at = at + 12, desc_at = name_at + padded(name_size);
      if (!notes.has(name_at, padded(name_size)) || !notes.has(desc_at, desc_size)) break;
      const auto name = notes.slice(name_at, name_size);
      const auto desc = notes.slice(desc_at, desc_size);
      if (note_type == note_type_release_version && name_size == owner.size() + 1 &&
          std::equal(owner.begin(), owner.end(), name.begin()) && name.back() == 0 && !desc.empty() &&
          desc.back() == 0) {
        const std::string text(desc.begin(), desc.end() - 1);
        if (is_version_text(text)) {
          return ReleaseRecord{text,
                               {ExecutableFormat::elf, elf_machine(*machine), static_cast<std::uint32_t>(*machine)}};
        }
      }
      at = desc_at + padded(desc_size);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ReleaseRecord> read_release_version(std::span<const std::uint8_t> executable) {
  if (executable.size() >= 2 && executable[0] == 'M' && executable[1] == 'Z') {
    return read_pe_version(Bytes(executable));
  }
  if (executable.size() >= 4 && executable[0] == 0x7F && executable[1] == 'E' && executable[2] == 'L' &&
      executable[3] == 'F') {
    return read_elf_version(executable);
  }
  return std::nullopt;
}

Result<void> check_release_version(std::span<const std::uint8_t> executable, std::string_view offered) {
  const auto recorded = read_release_version(executable);
  if (!recorded || is_same_version(recorded->version, offered)) return {};
  return fail(fmt::format("[OTA SECURITY] Signed file is version v{} but the offer says v{}. Update rejected.",
                          recorded->version, escape_controls(offered)));
}

Result<void> check_release_kind(std::span<const std::uint8_t> executable, const ProgramKind& running) {
  const auto recorded = read_release_version(executable);
  if (!recorded || recorded->kind == running) return {};
  return fail(fmt::format("[OTA SECURITY] Signed file is a {} program, but this program runs on {}. Update rejected.",
                          describe(recorded->kind), describe(running)));
}

}  // namespace tarvolen
