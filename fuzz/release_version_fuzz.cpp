// Feeds arbitrary bytes to the version record reader, which reads the file
// in place and every release the signer is given, and checks what must hold
// for any input:
// - it never crashes or reads outside the bytes (the sanitizers), and ends
//   soon whatever the headers claim (libFuzzer's time limit per input);
// - a record it returns holds a version text (digits and dots) and names a
//   format that agrees with the file's first bytes, and its form (what the
//   loader would make of the file: program, core file, object, library)
//   holds only that format's fields;
// - the same bytes read in pieces through a FileReader give the same answer;
// - the image read without the record (as the program in place's subsystem
//   is) is the record's kind and form, and an interpreter's name is capped.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "update/release_version.h"

namespace {

using namespace tarvolen;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// The bytes, read through the FileReader interface one read at a time, as
// the file in place is read.
class PieceReader final : public FileReader {
 public:
  explicit PieceReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    require(offset <= bytes_.size() && out.size() <= bytes_.size() - offset);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes_[offset + i];
    return {};
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto read = read_release_version(bytes);
  const auto again = read_release_version(PieceReader(bytes));
  require(read.has_value() == again.has_value());
  if (!read) {
    require(!read.error().message.empty() && read.error().message == again.error().message);
    return 0;
  }
  require(read->has_value() == again->has_value());
  if (!*read) return 0;
  const ReleaseRecord& record = **read;
  require(record.version == (*again)->version && record.kind == (*again)->kind && record.form == (*again)->form);
  require(!record.version.empty() && record.version.size() <= 64);
  for (char c : record.version) require((c >= '0' && c <= '9') || c == '.');
  require(size >= 4);
  require(record.kind.format == ExecutableFormat::pe ? data[0] == 'M' && data[1] == 'Z' : data[0] == 0x7F);
  if (record.kind.format == ExecutableFormat::pe) {
    require(record.form.elf_type == 0 && !record.form.elf_interpreter && !record.form.elf_pie);
  } else {
    require(record.form.pe_characteristics == 0 && record.form.pe_subsystem == 0);
    require(!record.form.elf_pie || (record.form.elf_type == 3 && !record.form.elf_interpreter));
    require(!record.form.elf_interpreter || record.form.elf_interpreter->size() <= max_interpreter_bytes);
  }
  const auto image = read_program_image(bytes);
  require(image && *image && (*image)->kind == record.kind && (*image)->form == record.form);
  return 0;
}
