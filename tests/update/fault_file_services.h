// FileServices for tests: the real services, with the executable and the
// process id optionally pointed elsewhere, and hooks around every step that
// can fail it, change the files first, or end the process there.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/file_services.h"

namespace tarvolen::test {

enum class FileStep {
  current_executable,
  write_file,
  copy_access,
  remove_file,
  rename_replace,
  copy_file,
  link_file,
  sync_directory,
  read_file,
  open_lock_file,
  remove_leftover,
  list_directory,
  open_reader,
  rename_new,
};

inline constexpr std::string_view file_step_names[] = {
    "current_executable", "write_file",     "copy_access",    "remove_file", "rename_replace",
    "copy_file",          "link_file",      "sync_directory", "read_file",   "open_lock_file",
    "remove_leftover",    "list_directory", "open_reader",    "rename_new",
};

// Matches the whole name, case included, and turns its index into the step: "keep_backup" is found
// at index 5, which is FileStep::keep_backup. An unknown name gives nullopt rather than some
// default step.
inline std::optional<FileStep> file_step_named(std::string_view name) {
  for (std::size_t i = 0; i < std::size(file_step_names); ++i) {
    if (file_step_names[i] == name) return static_cast<FileStep>(i);
  }
  return std::nullopt;
}

class FaultFileServices final : public FileServices {
 public:
  std::optional<std::filesystem::path> executable;  // nullopt: the real one
  std::optional<std::uint64_t> pid;                 // nullopt: the real one
  std::function<bool(std::uint64_t)> running;       // empty: the real test
  // Runs before a step; an Error fails the step without doing it.
  std::function<std::optional<Error>(FileStep)> before;
  // Runs after a step that succeeded.
  std::function<void(FileStep)> after;

  Result<std::filesystem::path> current_executable() const override {
    return run(FileStep::current_executable, [&]() -> Result<std::filesystem::path> {
      if (executable) return *executable;
      return real().current_executable();
    });
  }
  std::uint64_t process_id() const override { return pid ? *pid : real().process_id(); }
  bool process_running(std::uint64_t id) const override { return running ? running(id) : real().process_running(id); }
  Result<FileIdentity> write_file(const std::filesystem::path& path,
                                  std::span<const std::uint8_t> bytes) const override {
    return run(FileStep::write_file, [&] { return real().write_file(path, bytes); });
  }
  bool renames_over_running_programs() const override { return real().renames_over_running_programs(); }
  Result<FileIdentity> copy_file(const std::filesystem::path& source,
                                 const std::filesystem::path& target) const override {
    return run(FileStep::copy_file, [&] { return real().copy_file(source, target); });
  }
  Result<void> copy_access(const std::filesystem::path& source, const std::filesystem::path& target,
                           const FileIdentity& written) const override {
    return run(FileStep::copy_access, [&] { return real().copy_access(source, target, written); });
  }
  bool has_set_id(const std::filesystem::path& path) const override { return real().has_set_id(path); }
  Result<void> link_file(const std::filesystem::path& from, const std::filesystem::path& to) const override {
    return run(FileStep::link_file, [&] { return real().link_file(from, to); });
  }
  Result<void> remove_file(const std::filesystem::path& path) const override {
    return run(FileStep::remove_file, [&] { return real().remove_file(path); });
  }
  Result<void> remove_leftover(const std::filesystem::path& path) const override {
    return run(FileStep::remove_leftover, [&] { return real().remove_leftover(path); });
  }
  Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) const override {
    return run(FileStep::rename_replace, [&] { return real().rename_replace(from, to); });
  }
  Result<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) const override {
    return run(FileStep::rename_new, [&] { return real().rename_new(from, to); });
  }
  FileKind kind_of(const std::filesystem::path& path) const override { return real().kind_of(path); }
  Result<void> sync_directory(const std::filesystem::path& directory) const override {
    return run(FileStep::sync_directory, [&] { return real().sync_directory(directory); });
  }
  Result<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& directory) const override {
    return run(FileStep::list_directory, [&] { return real().list_directory(directory); });
  }
  Result<std::unique_ptr<FileReader>> open_reader(const std::filesystem::path& path) const override {
    return run(FileStep::open_reader, [&] { return real().open_reader(path); });
  }
  Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) const override {
    return run(FileStep::read_file, [&] { return real().read_file(path); });
  }
  Result<NativeFile> open_lock_file(const std::filesystem::path& path,
                                    const std::filesystem::path& program) const override {
    // An injected failure is one the system gave for the lock file.
    if (before && before(FileStep::open_lock_file)) return os_failure(5);
    auto result = real().open_lock_file(path, program);
    if (result && after) after(FileStep::open_lock_file);
    return result;
  }
  Result<bool> try_lock_file(const NativeFile& file) const override { return real().try_lock_file(file); }

 private:
  // Calls the real object makes on itself stay there, so a service built from several others
  // passes only its own step to the hooks.
  static const FileServices& real() { return real_file_services(); }

  // Wraps one operation in the hooks. The return type is the operation's own, so the same code
  // serves Result<void> and results with a value, and an injected Error converts to either.
  template <class F>
  auto run(FileStep step, F&& operation) const -> decltype(operation()) {
    if (before) {
      if (std::optional<Error> injected = before(step)) return std::unexpected(std::move(*injected));
    }
    auto result = operation();
    // The result is fixed by now, so the hook can change only what later calls find. After
    // read_file the bytes are already in memory, but after open_reader the caller has yet to read:
    // a file cut to 30 bytes here fails the read of its 64-byte header.
    if (result && after) after(step);
    return result;
  }
};

}  // namespace tarvolen::test
