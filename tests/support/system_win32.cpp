#include <windows.h>

#include "support/system.h"

namespace tarvolen::test {

bool running_on_windows() { return true; }

bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool has_pseudo_terminals() { return false; }

std::string closed_pipe_error_text() {
  // As the program words system errors: the wide text in UTF-8.
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, ERROR_NO_DATA, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text(WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), static_cast<int>(text.size()), nullptr,
                      nullptr);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text + " (os error " + std::to_string(ERROR_NO_DATA) + ")";
}

void kill_current_process() {
  TerminateProcess(GetCurrentProcess(), windows_kill_exit_code);
  ExitProcess(windows_kill_exit_code);  // not reached
}

}  // namespace tarvolen::test
