// A fresh directory for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarvolen::test {

class TempDir {
 public:
  TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    std::filesystem::path made;
    // A new name each try: create_directory is false when the name exists.
    for (int tries = 0; made.empty(); ++tries) {
      if (tries == 100) throw std::runtime_error("cannot make a temporary directory in " + base.string());
      const std::filesystem::path candidate = base / ("tarvolen-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) made = candidate;
    }
    std::filesystem::permissions(made, std::filesystem::perms::owner_all);
    // Canonical, as the system reports a running executable's path.
    path_ = std::filesystem::canonical(made);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarvolen::test
