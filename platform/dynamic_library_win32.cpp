#include <windows.h>

#include "platform/dynamic_library.h"
#include "platform/os.h"
#include "platform/os_win32.h"

namespace tarvolen {

Result<DynamicLibrary> DynamicLibrary::open(const std::string& name) {
  const std::optional<std::wstring> wide = utf8_to_wide(name);
  if (!wide) return fail("cannot load the library " + name, Error("the name is not valid UTF-8"));
  // Only the program's own directory and System32, never the current
  // directory or PATH: a DLL planted there must not run inside a process
  // that replaces its own executable. A path is used as it is.
  HMODULE library =
      LoadLibraryExW(wide->c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) return os_failure("cannot load the library " + name, GetLastError());
  return DynamicLibrary(name, static_cast<void*>(library));
}

Result<void*> DynamicLibrary::symbol(const char* symbol) const {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), symbol);
  if (address == nullptr) {
    return os_failure("cannot find " + std::string(symbol) + " in the library " + name_, GetLastError());
  }
  return reinterpret_cast<void*>(address);
}

}  // namespace tarvolen
