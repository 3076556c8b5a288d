// A shared library opened while the program runs, for a dependency that only
// a rarely taken path needs: linking it instead would make every start-up
// pay for mapping it and everything it depends on.
//
// A library once opened stays loaded until the process ends: addresses
// taken from it stay valid however they are shared, and a detached worker
// may still be running its code while the process exits.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/error.h"

namespace tarvolen {

// Called first thing by every program: from then on a library loaded by
// name, by the program or by a system library on its behalf (a TLS or proxy
// look-up loads several during a download), comes from the system folder
// only. On Windows the system DLLs that are not KnownDLLs are delay-loaded
// (cmake/delay_load.cmake) and go through the same rule, so a DLL planted
// beside the executable, as in a Downloads folder, never runs. Elsewhere the
// loader never searches the program's folder: nothing to do.
void load_libraries_from_system_folder_only();

class DynamicLibrary {
 public:
  // Opens `name` the way the system's loader finds libraries (a bare file
  // name is searched for; a path is used as it is), resolving all of its
  // own symbols now and keeping them out of the global namespace. Where a
  // bare name is searched: on Windows only the program's directory and
  // System32, never the current directory or PATH; elsewhere the system
  // loader's own order (LD_LIBRARY_PATH, where an empty entry is the current
  // directory, then the loader's cache and default folders), which is in the
  // hands of whoever sets the program's environment. The error names the
  // library, with the loader's description as its cause.
  [[nodiscard]] static Result<DynamicLibrary> open(const std::string& name);

  const std::string& name() const { return name_; }

  // The address of the exported `symbol`; the error names the symbol and
  // the library.
  [[nodiscard]] Result<void*> symbol(const char* symbol) const;

  // A function by its exported name, as the caller's function pointer type
  // (which must match the function's real type: nothing can check it).
  template <class FunctionPointer>
  [[nodiscard]] Result<FunctionPointer> function(const char* symbol_name) const {
    static_assert(std::is_function_v<std::remove_pointer_t<FunctionPointer>>, "a function pointer type");
    auto address = symbol(symbol_name);
    if (!address) return std::unexpected(std::move(address.error()));
    return reinterpret_cast<FunctionPointer>(*address);
  }

  // For filling a table of many functions and checking once at the end:
  // sets `slot` to the function `symbol_name`, or records the fault in
  // `missing`. Does nothing once `missing` holds a fault, so the first one
  // is kept.
  template <class FunctionPointer>
  void find_function(FunctionPointer& slot, const char* symbol_name, std::optional<Error>& missing) const {
    if (missing) return;
    auto found = function<FunctionPointer>(symbol_name);
    if (found) {
      slot = *found;
    } else {
      missing = std::move(found.error());
    }
  }

 private:
  DynamicLibrary(std::string name, void* handle) : name_(std::move(name)), handle_(handle) {}

  std::string name_;
  void* handle_;  // the system's handle (dlopen's, or the HMODULE)
};

}  // namespace tarvolen
