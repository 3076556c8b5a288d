#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdlib>

#include "platform/os.h"
#include "platform/win32_text.h"

namespace tarvolen {

std::optional<std::string> env_var(const char* name) {
  auto wide_name = utf8_to_wide(name);
  if (!wide_name) return std::nullopt;
  DWORD needed = GetEnvironmentVariableW(wide_name->c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  DWORD got = GetEnvironmentVariableW(wide_name->c_str(), value.data(), needed);
  if (got >= needed) return std::nullopt;
  value.resize(got);
  return wide_to_utf8(value);  // nullopt for unpaired surrogates
}

std::vector<std::string> command_line_args(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    // An argument that is not valid Unicode is passed on lossily converted.
    args.push_back(wide_to_utf8(wide[i]).value_or(std::string("\xEF\xBF\xBD")));
  }
  LocalFree(wide);
  return args;
}

}  // namespace tarvolen
