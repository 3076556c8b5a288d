#include <windows.h>

#include "dynamic_library.h"
#include "win32_text.h"

namespace tarvolen {

namespace {

// The system's description, in the same form as the other services' errors.
Error os_error(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD len =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (len != 0 && buffer != nullptr) {
    text = wide_to_utf8(std::wstring_view(buffer, len)).value_or("");
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (text.empty()) text = "error";
  return Error(text + " (os error " + std::to_string(code) + ")");
}

}  // namespace

Result<DynamicLibrary> DynamicLibrary::open(const std::string& name) {
  const std::optional<std::wstring> wide = utf8_to_wide(name);
  if (!wide) return fail("cannot load the library " + name, Error("the name is not valid UTF-8"));
  HMODULE library = LoadLibraryW(wide->c_str());
  if (library == nullptr) return fail("cannot load the library " + name, os_error(GetLastError()));
  return DynamicLibrary(name, static_cast<void*>(library));
}

Result<void*> DynamicLibrary::symbol(const char* symbol) const {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), symbol);
  if (address == nullptr) {
    return fail("cannot find " + std::string(symbol) + " in the library " + name_, os_error(GetLastError()));
  }
  return reinterpret_cast<void*>(address);
}

}  // namespace tarvolen
