#include <windows.h>

#include "support/system.h"

namespace tarvolen::test {

bool running_on_windows() { return true; }

bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool has_pseudo_terminals() { return false; }

void kill_current_process() {
  TerminateProcess(GetCurrentProcess(), windows_kill_exit_code);
  ExitProcess(windows_kill_exit_code);  // not reached
}

}  // namespace tarvolen::test
