#include <windows.h>
// After windows.h, whose types it uses.
#include <delayimp.h>

#include "platform/dynamic_library.h"
#include "platform/os.h"
#include "platform/os_win32.h"

namespace {

// The delay-load helper's hook: it loads each delay-loaded DLL itself, from
// System32 alone, so the rule holds even for a call made before main.
FARPROC WINAPI load_delayed_from_system_folder(unsigned note, PDelayLoadInfo info) {
  if (note != dliNotePreLoadLibrary) return nullptr;
  return reinterpret_cast<FARPROC>(LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace

// mingw-w64's __delayLoadHelper2 calls this hook, which its own library
// otherwise leaves empty.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = load_delayed_from_system_folder;
}

namespace tarvolen {

void load_libraries_from_system_folder_only() {
  // The default search of every later LoadLibrary without flags, and of the
  // DLLs that a library so loaded imports in turn: System32 only, never the
  // executable's folder or the current directory.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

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
