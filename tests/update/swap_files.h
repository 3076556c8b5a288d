// Files for the swap tests: a temporary directory removed at the end, whole
// file reads and writes, an independent SHA-256, and the built helper and
// tools.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/update/release_files.h"

namespace tarvolen::test {

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file that must be there, such as a built program.
inline std::string bytes_of_file(const std::string& path) { return read_file(path).value(); }

// `mode`: POSIX permission bits; Windows keeps only whether the owner may
// write.
inline void write_file(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0644) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  std::error_code failed;
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode), failed);
  if (!out || failed) throw std::runtime_error("cannot write " + path.string());
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// POSIX permission bits (0 when the file is missing); Windows has none to
// compare.
inline unsigned mode_of(const std::filesystem::path& path) {
  std::error_code failed;
  const auto status = std::filesystem::status(path, failed);
  if (failed || !std::filesystem::exists(status)) return 0;
  return static_cast<unsigned>(status.permissions() & std::filesystem::perms::mask);
}

// Names in the directory, to show that nothing else was left behind.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Lower-case hex SHA-256, computed without the code under test.
inline std::string sha256_of(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256");
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 0x0f];
  }
  return hex;
}

inline std::string swap_helper_path() { return TARVOLEN_SWAP_HELPER; }

// A runnable copy of the helper at `path`; returns its bytes.
inline std::string install_helper(const std::filesystem::path& path) {
  std::string bytes = read_file(swap_helper_path()).value();
  write_file(path, bytes, 0755);
  return bytes;
}

// A different release of the same program: the copy records `version` (of
// the length of the helper's "0.1.0"), and says so in data after the end of
// the image, which is never loaded, so the copy still runs.
inline std::string release_of(const std::string& program, const std::string& version) {
  return with_version_record(program, version) + "\nrelease " + version + "\n";
}

}  // namespace tarvolen::test
