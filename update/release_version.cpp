// Reading the version record of a PE or ELF executable; see release_version.h.
#include "update/release_version.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "update/image_format.h"

namespace tarvolen {

namespace {

// Bytes in memory as a FileReader.
class MemoryReader final : public FileReader {
 public:
  explicit MemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return fail("read past the end");
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return {};
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Reads that check every offset against the file's end: every offset comes
// from the file, so each is hostile until checked. `what` names the
// structure in the failure.
class Source {
 public:
  Source(const FileReader& file, bool big_endian = false) : file_(file), big_endian_(big_endian) {}

  std::uint64_t size() const { return file_.size(); }
  bool has(std::uint64_t offset, std::uint64_t length) const { return offset <= size() && length <= size() - offset; }

  Result<std::vector<std::uint8_t>> bytes(std::uint64_t offset, std::uint64_t length, std::string_view what) const {
    if (!has(offset, length)) {
      return fail(fmt::format("the {} ({} bytes at offset {}) lies outside the file of {} bytes", what, length, offset,
                              size()));
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
    if (auto read = file_.read_at(offset, out); !read) {
      std::string message = fmt::format("cannot read the {}: {}", what, read.error().message);
      return fail(std::move(message), std::move(read.error()));
    }
    return out;
  }

  // An unsigned number of `width` bytes at `at` in `bytes`, in the file's
  // byte order; the caller has checked that they are there.
  std::uint64_t number(std::span<const std::uint8_t> bytes, std::size_t at, unsigned width) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = (value << 8) | bytes[at + (big_endian_ ? i : width - 1 - i)];
    return value;
  }

 private:
  const FileReader& file_;
  bool big_endian_;
};

std::unexpected<Error> malformed(std::string what) { return fail(std::move(what)); }

// What one reading found: the kind and form, and the record's version when
// it was looked for and is there.
struct Image {
  ProgramKind kind;
  ImageForm form;
  std::optional<std::string> version;
  std::optional<std::string> program;  // the record's program name, when it names one
};

// The end of `size` bytes at `offset`, saturated rather than wrapped: a
// header may claim any numbers.
std::uint64_t end_of(std::uint64_t offset, std::uint64_t size) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return size > most - offset ? most : offset + size;
}

// A version text as project(VERSION) can write it: digits and dots, short.
bool is_version_text(std::string_view text) {
  return !text.empty() && text.size() <= 64 && text.front() >= '0' && text.front() <= '9' &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The program name a record may hold, as text; why not, when it is not one.
Result<std::string> program_name_text(std::string text) {
  if (!is_program_name(text)) return malformed("the version record's program name is not a program name");
  return text;
}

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

// ---- PE: the RT_VERSION resources' VS_FIXEDFILEINFO ---------------------------

constexpr std::uint32_t rt_version = 16;
constexpr std::uint32_t fixed_file_info_signature = 0xFEEF04BD;
constexpr std::uint64_t max_pe_sections = 96;  // the most the Windows loader accepts

struct PeSection {
  std::uint64_t address, raw_size, raw_offset;
};

// The sections that map resource addresses to file offsets.
struct PeImage {
  std::vector<PeSection> sections;

  // The file offset of `length` bytes at address `rva`, when one section
  // holds them all.
  Result<std::uint64_t> file_offset(const Source& file, std::uint64_t rva, std::uint64_t length,
                                    std::string_view what) const {
    for (const PeSection& s : sections) {
      if (rva >= s.address && rva - s.address <= s.raw_size && length <= s.raw_size - (rva - s.address)) {
        const std::uint64_t offset = s.raw_offset + (rva - s.address);
        if (file.has(offset, length)) return offset;
      }
    }
    return malformed(fmt::format("the {} (address 0x{:x}) lies in no section of the file", what, rva));
  }
};

// The program name in a VS_VERSIONINFO's string tables: the "InternalName"
// string of each StringFileInfo table, all of which must agree. The
// resource is read whole (at most 65,535 bytes: its length is a 16-bit
// field) and walked in memory, each block's length checked against the one
// that holds it, so the walk ends within the bytes it read.
class VersionStrings {
 public:
  VersionStrings(const Source& file, std::span<const std::uint8_t> info) : file_(file), info_(info) {}

  Result<std::optional<std::string>> program(std::size_t children, std::size_t end) {
    for (auto at = children; at + 6 <= end;) {
      auto block = read_block(at, end);
      if (!block) return std::unexpected(std::move(block.error()));
      if (block->key == u"StringFileInfo") {
        for (auto table_at = block->children; table_at + 6 <= block->end;) {
          auto table = read_block(table_at, block->end);
          if (!table) return std::unexpected(std::move(table.error()));
          if (auto found = table_program(*table); !found) return std::unexpected(std::move(found.error()));
          table_at = aligned(table->end);
        }
      }
      at = aligned(block->end);
    }
    return program_;
  }

 private:
  struct Block {
    std::u16string key;
    std::size_t value, children, end;  // offsets in the resource
  };

  static std::size_t aligned(std::size_t n) { return (n + 3) / 4 * 4; }

  // The block at `at`, which must end by `end`: its length, value length,
  // type, NUL-terminated UTF-16 key, padding, value, padding, children.
  Result<Block> read_block(std::size_t at, std::size_t end) const {
    const std::size_t length = file_.number(info_, at, 2);
    if (length < 6 || length > end - at) return malformed("a version resource block overruns the one that holds it");
    const std::size_t value_length = file_.number(info_, at + 2, 2), type = file_.number(info_, at + 4, 2);
    Block block{{}, 0, 0, at + length};
    std::size_t key_at = at + 6;
    for (;; key_at += 2) {
      if (key_at + 2 > block.end) return malformed("a version resource block's key has no end");
      const auto unit = static_cast<char16_t>(file_.number(info_, key_at, 2));
      if (unit == 0) break;
      block.key += unit;
    }
    block.value = aligned(key_at + 2);
    // A text value's length counts UTF-16 units, a binary one's bytes.
    const std::size_t value_bytes = type == 1 ? value_length * 2 : value_length;
    block.children = std::min(block.end, aligned(block.value + value_bytes));
    return block;
  }

  Result<void> table_program(const Block& table) {
    for (auto at = table.children; at + 6 <= table.end;) {
      auto entry = read_block(at, table.end);
      if (!entry) return std::unexpected(std::move(entry.error()));
      if (entry->key == u"InternalName") {
        std::string text;
        for (std::size_t i = entry->value; i + 2 <= entry->end; i += 2) {
          const std::uint64_t unit = file_.number(info_, i, 2);
          if (unit == 0) break;
          // A name is ASCII; anything else is no program name.
          text += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        auto name = program_name_text(std::move(text));
        if (!name) return std::unexpected(std::move(name.error()));
        if (program_ && *program_ != *name) {
          return malformed(fmt::format("two program names that disagree ({} and {})", *program_, *name));
        }
        program_ = std::move(*name);
      }
      at = aligned(entry->end);
    }
    return {};
  }

  const Source& file_;
  std::span<const std::uint8_t> info_;
  std::optional<std::string> program_;
};

// What one version resource records.
struct PeVersion {
  std::string version;
  std::optional<std::string> program;
  bool operator==(const PeVersion&) const = default;
};

// The walk of the resource tree: type, then name, then language. Every
// entry read counts against max_resource_entries, so a tree whose
// directories all point at one another still ends soon.
class ResourceWalk {
 public:
  ResourceWalk(const Source& file, const PeImage& image, std::uint64_t root)
      : file_(file), image_(image), root_(root) {}

  // The file versions (and program names) of every RT_VERSION resource.
  Result<std::vector<PeVersion>> versions() {
    auto types = entries(0);
    if (!types) return std::unexpected(std::move(types.error()));
    std::vector<PeVersion> found;
    for (const Entry& type : *types) {
      if (type.named || type.id != rt_version) continue;
      if (!type.directory) return malformed("the version resource type is no directory");
      auto names = entries(type.offset);
      if (!names) return std::unexpected(std::move(names.error()));
      for (const Entry& name : *names) {
        if (!name.directory) return malformed("a version resource name is no directory");
        auto languages = entries(name.offset);
        if (!languages) return std::unexpected(std::move(languages.error()));
        for (const Entry& language : *languages) {
          if (language.directory) return malformed("a version resource language is a directory");
          if (found.size() == max_version_resources) {
            return malformed(fmt::format("more than {} version resources", max_version_resources));
          }
          auto version = read_version(language.offset);
          if (!version) return std::unexpected(std::move(version.error()));
          found.push_back(std::move(*version));
        }
      }
    }
    return found;
  }

 private:
  struct Entry {
    bool named;
    std::uint32_t id;
    bool directory;
    std::uint64_t offset;  // from the tree's root
  };

  // The entries of the directory at `directory` (an offset from the root).
  Result<std::vector<Entry>> entries(std::uint64_t directory) {
    auto head = file_.bytes(root_ + directory, 16, "resource directory");
    if (!head) return std::unexpected(std::move(head.error()));
    const std::uint64_t count = file_.number(*head, 12, 2) + file_.number(*head, 14, 2);
    walked_ += count;
    if (walked_ > max_resource_entries) {
      return malformed(fmt::format("more than {} resource directory entries", max_resource_entries));
    }
    auto table = file_.bytes(root_ + directory + 16, count * 8, "resource directory entries");
    if (!table) return std::unexpected(std::move(table.error()));
    std::vector<Entry> out;
    for (std::size_t i = 0; i < count; ++i) {
      const auto name = static_cast<std::uint32_t>(file_.number(*table, i * 8, 4));
      const auto target = static_cast<std::uint32_t>(file_.number(*table, i * 8 + 4, 4));
      out.push_back({(name & 0x80000000u) != 0, name, (target & 0x80000000u) != 0, target & 0x7FFFFFFFu});
    }
    return out;
  }

  // The file version of the VS_VERSIONINFO that the data entry at `entry`
  // points to: length, value length, type, the key "VS_VERSION_INFO" in
  // UTF-16 with its NUL, padding to 4 bytes, then VS_FIXEDFILEINFO; then
  // the program name from its string tables.
  Result<PeVersion> read_version(std::uint64_t entry) {
    auto data_entry = file_.bytes(root_ + entry, 8, "version resource entry");
    if (!data_entry) return std::unexpected(std::move(data_entry.error()));
    const std::uint64_t rva = file_.number(*data_entry, 0, 4), size = file_.number(*data_entry, 4, 4);
    constexpr std::string_view key = "VS_VERSION_INFO";
    constexpr std::size_t fixed = 6 + (key.size() + 1) * 2 + 2;
    constexpr std::size_t needed = fixed + 52;
    if (size < needed) return malformed("a version resource is too short to hold a file version");
    auto offset = image_.file_offset(file_, rva, size, "version resource");
    if (!offset) return std::unexpected(std::move(offset.error()));
    auto info = file_.bytes(*offset, needed, "version resource");
    if (!info) return std::unexpected(std::move(info.error()));
    bool keyed = file_.number(*info, 2, 2) >= 52;
    for (std::size_t i = 0; i <= key.size(); ++i) {
      const char expected = i < key.size() ? key[i] : '\0';
      keyed = keyed && file_.number(*info, 6 + i * 2, 2) == static_cast<std::uint8_t>(expected);
    }
    if (!keyed || file_.number(*info, fixed, 4) != fixed_file_info_signature) {
      return malformed("a version resource holds no VS_FIXEDFILEINFO");
    }
    const std::uint64_t high = file_.number(*info, fixed + 8, 4), low = file_.number(*info, fixed + 12, 4);
    std::string text = fmt::format("{}.{}.{}", high >> 16, high & 0xFFFF, low >> 16);
    if ((low & 0xFFFF) != 0) text += fmt::format(".{}", low & 0xFFFF);

    // The blocks after the fixed part, within the length the root block
    // gives itself (and the resource holds).
    const std::uint64_t root_length = file_.number(*info, 0, 2);
    if (root_length < needed || root_length > size) return malformed("a version resource's length overruns it");
    auto whole = file_.bytes(*offset, root_length, "version resource");
    if (!whole) return std::unexpected(std::move(whole.error()));
    VersionStrings strings(file_, *whole);
    auto program = strings.program(needed, static_cast<std::size_t>(root_length));
    if (!program) return std::unexpected(std::move(program.error()));
    return PeVersion{std::move(text), std::move(*program)};
  }

  const Source& file_;
  const PeImage& image_;
  std::uint64_t root_;
  std::uint64_t walked_ = 0;
};

Result<Image> read_pe_image(const FileReader& reader, bool with_record) {
  const Source file(reader);
  auto dos = file.bytes(0, 0x40, "DOS header");
  if (!dos) return std::unexpected(std::move(dos.error()));
  const std::uint64_t pe = file.number(*dos, 0x3C, 4);
  auto headers = file.bytes(pe, 4 + 20 + 2, "PE header");
  if (!headers) return std::unexpected(std::move(headers.error()));
  if (file.number(*headers, 0, 4) != 0x00004550) return malformed("no PE signature");  // "PE\0\0"
  const std::uint64_t machine = file.number(*headers, 4, 2);
  const std::uint64_t section_count = file.number(*headers, 6, 2);
  const std::uint64_t optional_size = file.number(*headers, 20, 2);
  const std::uint64_t optional = pe + 24;
  const std::uint64_t magic = file.number(*headers, 24, 2);
  if (magic != 0x10b && magic != 0x20b) return malformed(fmt::format("optional header magic 0x{:x}", magic));
  const bool wide = magic == 0x20b;  // PE32+
  if (section_count > max_pe_sections) return malformed(fmt::format("{} sections", section_count));

  Image found{{ExecutableFormat::pe, pe_machine(machine), static_cast<std::uint32_t>(machine), wide}, {}, {}, {}};
  ImageForm& form = found.form;
  form.pe_characteristics = static_cast<std::uint16_t>(file.number(*headers, 22, 2));
  // The subsystem lies at offset 68 in both forms of the optional header.
  if (optional_size >= 70) {
    auto subsystem = file.bytes(optional + 68, 2, "subsystem");
    if (!subsystem) return std::unexpected(std::move(subsystem.error()));
    form.pe_subsystem = static_cast<std::uint16_t>(file.number(*subsystem, 0, 2));
  }
  // The sections: where resource addresses lie in the file, and the bytes
  // the loader maps (raw data of no size maps none).
  PeImage image;
  auto table = file.bytes(optional + optional_size, section_count * 40, "section table");
  if (!table) return std::unexpected(std::move(table.error()));
  for (std::size_t i = 0; i < section_count; ++i) {
    const PeSection section{file.number(*table, i * 40 + 12, 4), file.number(*table, i * 40 + 16, 4),
                            file.number(*table, i * 40 + 20, 4)};
    if (section.raw_size != 0) {
      form.loaded_end = std::max(form.loaded_end, end_of(section.raw_offset, section.raw_size));
    }
    image.sections.push_back(section);
  }
  if (!with_record) return found;
  // The count of data directories, and the resource directory (the third).
  const std::uint64_t directories = optional + (wide ? 112 : 96);
  if (optional_size < (wide ? 112u : 96u) + 3 * 8) return found;
  auto directory_count = file.bytes(directories - 4, 4 + 3 * 8, "data directories");
  if (!directory_count) return std::unexpected(std::move(directory_count.error()));
  const std::uint64_t resource_rva = file.number(*directory_count, 4 + 2 * 8, 4);
  if (file.number(*directory_count, 0, 4) < 3 || resource_rva == 0) return found;

  auto root = image.file_offset(file, resource_rva, 16, "resource directory");
  if (!root) return std::unexpected(std::move(root.error()));
  ResourceWalk walk(file, image, *root);
  auto versions = walk.versions();
  if (!versions) return std::unexpected(std::move(versions.error()));
  if (versions->empty()) return found;
  for (const PeVersion& other : *versions) {
    if (other.version != versions->front().version) {
      return malformed(
          fmt::format("two version resources that disagree ({} and {})", versions->front().version, other.version));
    }
    if (other.program != versions->front().program) {
      return malformed(fmt::format("two version resources that disagree on the program ({} and {})",
                                   versions->front().program.value_or(std::string(default_release_program)),
                                   other.program.value_or(std::string(default_release_program))));
    }
  }
  found.version = versions->front().version;
  found.program = versions->front().program;
  return found;
}

// ---- ELF: the "Tarvolen" note in a PT_NOTE segment --------------------------

using image_format::df_1_pie, image_format::dt_flags_1, image_format::et_dyn;
using image_format::pt_dynamic, image_format::pt_interp, image_format::pt_load, image_format::pt_note;

// Whether the dynamic section of `size` bytes at `offset` sets DF_1_PIE in
// DT_FLAGS_1: the mark a linker puts on a position-independent program, as
// opposed to a library, when the program has no interpreter (static-pie).
Result<bool> dynamic_pie_flag(const Source& file, bool wide, std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t entry = wide ? 16 : 8, word = wide ? 8 : 4;
  const std::uint64_t count = size / entry;
  if (count > max_dynamic_entries) return malformed(fmt::format("more than {} dynamic entries", max_dynamic_entries));
  auto table = file.bytes(offset, count * entry, "dynamic section");
  if (!table) return std::unexpected(std::move(table.error()));
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t tag = file.number(*table, i * entry, static_cast<unsigned>(word));
    if (tag == 0) break;  // DT_NULL ends the table
    if (tag == dt_flags_1) {
      return (file.number(*table, i * entry + word, static_cast<unsigned>(word)) & df_1_pie) != 0;
    }
  }
  return false;
}
constexpr std::uint64_t note_type_release_version = 1;
constexpr std::uint64_t note_type_program_name = 2;
constexpr std::string_view note_owner{"Tarvolen\0", 9};

// The walk of the note segments: every note counts against max_notes, and
// only a note named "Tarvolen" of the record's type has its description
// read.
class NoteWalk {
 public:
  explicit NoteWalk(const Source& file) : file_(file) {}

  // Adds the records in the segment of `size` bytes at `offset`.
  Result<void> segment(std::uint64_t offset, std::uint64_t size, std::uint64_t align) {
    // Names and descriptions start at offsets aligned as the segment is (4
    // bytes, or 8 for the GNU property notes).
    const std::uint64_t step = align == 8 ? 8 : 4;
    const auto aligned = [step](std::uint64_t n) { return (n + step - 1) / step * step; };
    if (!file_.has(offset, size)) return malformed("a note segment lies outside the file");
    for (std::uint64_t at = 0; size - at >= 12;) {
      if (++notes_ > max_notes) return malformed(fmt::format("more than {} notes", max_notes));
      auto head = file_.bytes(offset + at, 12, "note header");
      if (!head) return std::unexpected(std::move(head.error()));
      const std::uint64_t name_size = file_.number(*head, 0, 4), desc_size = file_.number(*head, 4, 4);
      const std::uint64_t type = file_.number(*head, 8, 4);
      const std::uint64_t name_at = at + 12, desc_at = aligned(name_at + name_size);
      if (desc_at > size || desc_size > size - desc_at) return malformed("a note runs past the end of its segment");
      if (name_size == note_owner.size() && (type == note_type_release_version || type == note_type_program_name)) {
        auto name = file_.bytes(offset + name_at, name_size, "note name");
        if (!name) return std::unexpected(std::move(name.error()));
        if (std::equal(note_owner.begin(), note_owner.end(), name->begin())) {
          auto added = type == note_type_release_version ? record(offset + desc_at, desc_size)
                                                         : program_record(offset + desc_at, desc_size);
          if (!added) return added;
        }
      }
      at = std::min(aligned(desc_at + desc_size), size);
    }
    return {};
  }

  const std::optional<std::string>& version() const { return version_; }
  const std::optional<std::string>& program() const { return program_; }

 private:
  Result<void> program_record(std::uint64_t offset, std::uint64_t size) {
    if (program_ && offset == program_at_) return {};
    if (program_) return malformed("two program name records");
    if (size < 2 || size > 65) return malformed("the version record's program name is not a program name");
    auto desc = file_.bytes(offset, size, "program name record");
    if (!desc) return std::unexpected(std::move(desc.error()));
    if (desc->back() != 0) return malformed("the version record's program name is not a program name");
    auto name = program_name_text(std::string(desc->begin(), desc->end() - 1));
    if (!name) return std::unexpected(std::move(name.error()));
    program_ = std::move(*name);
    program_at_ = offset;
    return {};
  }

  Result<void> record(std::uint64_t offset, std::uint64_t size) {
    // One note reached through two program headers over the same bytes is
    // still one record.
    if (version_ && offset == record_at_) return {};
    if (version_) return malformed("two version records");
    if (size == 0 || size > 65) return malformed("the version record holds no version text");
    auto desc = file_.bytes(offset, size, "version record");
    if (!desc) return std::unexpected(std::move(desc.error()));
    const std::string text(desc->begin(), desc->end() - 1);
    if (desc->back() != 0 || !is_version_text(text)) return malformed("the version record holds no version text");
    version_ = text;
    record_at_ = offset;
    return {};
  }

  const Source& file_;
  std::uint64_t notes_ = 0;
  std::optional<std::string> version_;
  std::uint64_t record_at_ = 0;
  std::optional<std::string> program_;
  std::uint64_t program_at_ = 0;
};

Result<Image> read_elf_image(const FileReader& reader, bool with_record) {
  auto ident = Source(reader).bytes(0, 16, "ELF identification");
  if (!ident) return std::unexpected(std::move(ident.error()));
  const std::uint8_t elf_class = (*ident)[4], encoding = (*ident)[5];
  if (elf_class != 1 && elf_class != 2) return malformed(fmt::format("ELF class {}", elf_class));
  if (encoding != 1 && encoding != 2) return malformed(fmt::format("ELF data encoding {}", encoding));
  const bool wide = elf_class == 2, big_endian = encoding == 2;
  const Source file(reader, big_endian);
  auto header = file.bytes(0, wide ? 64 : 52, "ELF header");
  if (!header) return std::unexpected(std::move(header.error()));
  const std::uint64_t machine = file.number(*header, 18, 2);
  const std::uint64_t table = file.number(*header, wide ? 32 : 28, wide ? 8 : 4);
  const std::uint64_t entry_size = file.number(*header, wide ? 54 : 42, 2);
  const std::uint64_t entries = file.number(*header, wide ? 56 : 44, 2);
  Image found{
      {ExecutableFormat::elf, elf_machine(machine), static_cast<std::uint32_t>(machine), wide, big_endian, (*ident)[7]},
      {},
      {},
      {}};
  ImageForm& form = found.form;
  form.elf_type = static_cast<std::uint16_t>(file.number(*header, 16, 2));
  if (entries == 0) return found;
  const std::uint64_t expected_size = wide ? 56 : 32;
  if (entry_size != expected_size) return malformed(fmt::format("program headers of {} bytes", entry_size));

  // The table is read once: at most 65,535 entries, and within the file.
  auto headers = file.bytes(table, entries * entry_size, "program header table");
  if (!headers) return std::unexpected(std::move(headers.error()));
  NoteWalk notes(file);
  unsigned segments = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> dynamic, interpreter;  // offset, size
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = i * entry_size;
    const std::uint64_t type = file.number(*headers, at, 4);
    const std::uint64_t file_offset = file.number(*headers, at + (wide ? 8 : 4), wide ? 8 : 4);
    const std::uint64_t file_size = file.number(*headers, at + (wide ? 32 : 16), wide ? 8 : 4);
    if (type == pt_load && file_size != 0) form.loaded_end = std::max(form.loaded_end, end_of(file_offset, file_size));
    // The loader starts the first interpreter named (Linux reads no other).
    if (type == pt_interp && !interpreter) interpreter = {file_offset, file_size};
    if (type == pt_dynamic && !dynamic) dynamic = {file_offset, file_size};
    if (type != pt_note || !with_record) continue;
    if (++segments > max_note_segments) return malformed(fmt::format("more than {} note segments", max_note_segments));
    const std::uint64_t offset = file.number(*headers, at + (wide ? 8 : 4), wide ? 8 : 4);
    const std::uint64_t size = file.number(*headers, at + (wide ? 32 : 16), wide ? 8 : 4);
    const std::uint64_t align = file.number(*headers, at + (wide ? 48 : 28), wide ? 8 : 4);
    if (auto walked = notes.segment(offset, size, align); !walked) return std::unexpected(std::move(walked.error()));
  }
  if (interpreter) {
    // A longer name than the cap is read as far as the cap: its bytes then
    // hold no name a loader takes, which the release's rules refuse.
    auto name = file.bytes(interpreter->first, std::min<std::uint64_t>(interpreter->second, max_interpreter_bytes),
                           "program interpreter's name");
    if (!name) return std::unexpected(std::move(name.error()));
    form.elf_interpreter = std::string(name->begin(), name->end());
  }
  if (with_record && !notes.version()) {
    if (notes.program()) return malformed("a program name without a version record");
    return found;
  }
  if (form.elf_type == et_dyn && !form.elf_interpreter && dynamic) {
    auto pie = dynamic_pie_flag(file, wide, dynamic->first, dynamic->second);
    if (!pie) return std::unexpected(std::move(pie.error()));
    form.elf_pie = *pie;
  }
  found.version = notes.version();
  found.program = notes.program();
  return found;
}

// The image of a PE or ELF file, its record looked for when `with_record`;
// nullopt for bytes of neither format.
Result<std::optional<Image>> read_image(const FileReader& file, bool with_record) {
  std::array<std::uint8_t, 4> magic{};
  if (file.size() >= magic.size()) {
    if (auto read = file.read_at(0, magic); !read) {
      std::string message = "cannot read the executable's header: " + read.error().message;
      return fail(std::move(message), std::move(read.error()));
    }
  }
  const bool pe = magic[0] == 'M' && magic[1] == 'Z';
  const bool elf = magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
  if (!pe && !elf) return std::optional<Image>();
  auto image = pe ? read_pe_image(file, with_record) : read_elf_image(file, with_record);
  if (!image) return std::unexpected(std::move(image.error()));
  return std::optional<Image>(std::move(*image));
}

}  // namespace

bool is_program_name(std::string_view name) {
  const auto letter_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  return !name.empty() && name.size() <= 64 && letter_or_digit(name.front()) &&
         std::all_of(name.begin(), name.end(),
                     [&](char c) { return letter_or_digit(c) || c == '-' || c == '_' || c == '.'; });
}

Result<std::optional<ReleaseRecord>> read_release_version(const FileReader& file) {
  auto image = read_image(file, true);
  if (!image) return std::unexpected(std::move(image.error()));
  if (!*image || !(*image)->version) return std::optional<ReleaseRecord>();
  ReleaseRecord record{std::move(*(*image)->version), (*image)->kind, std::move((*image)->form)};
  if ((*image)->program) record.program = std::move(*(*image)->program);
  return record;
}

Result<std::optional<ProgramImage>> read_program_image(const FileReader& file) {
  auto image = read_image(file, false);
  if (!image) return std::unexpected(std::move(image.error()));
  if (!*image) return std::optional<ProgramImage>();
  return ProgramImage{(*image)->kind, std::move((*image)->form)};
}

Result<std::optional<ReleaseRecord>> read_release_version(std::span<const std::uint8_t> executable) {
  return read_release_version(MemoryReader(executable));
}

Result<std::optional<ProgramImage>> read_program_image(std::span<const std::uint8_t> executable) {
  return read_program_image(MemoryReader(executable));
}

}  // namespace tarvolen
