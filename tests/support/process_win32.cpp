#include <windows.h>

#include <cwchar>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/support/child_environment.h"
#include "tests/support/process.h"
#include "tests/support/system.h"

namespace tarvolen::test {

namespace {

// Lenient conversions: a test may hand a child bytes that are not UTF-8 on
// purpose; they arrive as U+FFFD.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// One argument as CommandLineToArgvW reads it back: quoted when it is empty
// or holds white space or a quote; backslashes are literal except in a run
// before a quote, where each needs its double.
void append_argument(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    line += c;
    backslashes = 0;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
  // The program name is read up to the next quote, without escapes; a path
  // cannot hold a quote.
  std::wstring line = L"\"" + widen(program) + L"\"";
  for (const std::string& arg : args) {
    line += L' ';
    append_argument(line, widen(arg));
  }
  return line;
}

std::wstring environment_block(const ProcessOptions& options) {
  std::vector<std::string> inherited;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      inherited.push_back(narrow(entry));
    }
    FreeEnvironmentStringsW(block);
  }
  std::wstring out;
  for (const std::string& entry : child_environment(inherited, options.env, NameCase::ignored)) {
    out += widen(entry);
    out += L'\0';
  }
  out += L'\0';  // the block ends with an empty entry (and is never empty itself)
  return out;
}

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")");
}

// A pipe whose write end the child inherits; the read end stays here.
struct Pipe {
  Handle read;
  Handle write;
};

Pipe make_pipe() {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) fail("CreatePipe");
  Pipe pipe{Handle(r), Handle(w)};
  if (!SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) fail("SetHandleInformation");
  return pipe;
}

std::string read_until_closed(HANDLE h) {
  std::string text;
  char buffer[65536];
  DWORD n = 0;
  // Fails with ERROR_BROKEN_PIPE once every write end is closed.
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  return text;
}

// The file of a DLL as the load event names it: the full path of its
// handle, or else the name the event points to in the child's memory.
std::string loaded_file(HANDLE process, const LOAD_DLL_DEBUG_INFO& load) {
  wchar_t path[32768];
  if (load.hFile != nullptr) {
    const DWORD n = GetFinalPathNameByHandleW(load.hFile, path, std::size(path), FILE_NAME_NORMALIZED);
    if (n > 0 && n < std::size(path)) {
      std::wstring_view text(path, n);
      if (text.starts_with(L"\\\\?\\")) text.remove_prefix(4);
      return narrow(text);
    }
  }
  void* name = nullptr;
  SIZE_T got = 0;
  if (load.lpImageName != nullptr && load.fUnicode &&
      ReadProcessMemory(process, load.lpImageName, &name, sizeof name, &got) && name != nullptr) {
    std::wstring text(MAX_PATH, L'\0');
    if (ReadProcessMemory(process, name, text.data(), text.size() * sizeof(wchar_t), &got)) {
      return narrow(text.substr(0, text.find(L'\0')));
    }
  }
  return "(unnamed)";
}

// Serves the child's debug events until it ends, recording each DLL load.
// Exceptions go back to the child unhandled, so it meets them as it would
// alone; only the initial breakpoint is the debugger's own.
std::vector<std::string> watch_library_loads(HANDLE process) {
  std::vector<std::string> loaded;
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, INFINITE)) fail("WaitForDebugEvent");
    DWORD reply = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        loaded.push_back(loaded_file(process, event.u.LoadDll));
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) reply = DBG_EXCEPTION_NOT_HANDLED;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, reply);
    if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) return loaded;
  }
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  if (options.stdout_pty || options.stderr_pty) throw std::runtime_error("pseudo-terminals exist only on POSIX");

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_input(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (null_input.get() == INVALID_HANDLE_VALUE) fail("CreateFileW(NUL)");
  Pipe err = make_pipe();
  Pipe out;
  if (!options.close_stdout) out = make_pipe();
  if (options.stdout_closed_pipe) out.read.reset();  // the reader is gone before the child writes

  // The child inherits exactly its standard handles, not whatever else this
  // process holds (the test server's sockets, another child's pipes).
  std::vector<HANDLE> inherited{null_input.get(), err.write.get()};
  if (out.write) inherited.push_back(out.write.get());
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) fail("InitializeProcThreadAttributeList");
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)> attribute_guard(
      attributes, &DeleteProcThreadAttributeList);
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    fail("UpdateProcThreadAttribute");
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input.get();
  startup.StartupInfo.hStdOutput = out.write.get();  // null when closed: the child has no standard output
  startup.StartupInfo.hStdError = err.write.get();
  startup.lpAttributeList = attributes;

  const std::wstring application = widen(program);
  std::wstring line = command_line(program, args);
  std::wstring environment = environment_block(options);
  const std::wstring directory = widen(options.working_dir);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                          (options.list_loaded_libraries ? DEBUG_ONLY_THIS_PROCESS : 0),
                      environment.data(), directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo,
                      &info)) {
    ProcessResult not_started;
    not_started.status = 127;
    not_started.err = "cannot start " + program + " (error " + std::to_string(GetLastError()) + ")\n";
    return not_started;
  }
  Handle process(info.hProcess);
  CloseHandle(info.hThread);
  // Only the child holds the write ends now, so the reads end when it does.
  err.write.reset();
  out.write.reset();
  null_input.reset();

  ProcessResult result;
  std::thread err_reader([&] { result.err = read_until_closed(err.read.get()); });
  if (options.list_loaded_libraries) {
    // The debug events come only to the thread that started the child.
    std::thread out_reader([&] {
      if (out.read) result.out = read_until_closed(out.read.get());
    });
    result.loaded_libraries = watch_library_loads(process.get());
    out_reader.join();
  } else if (out.read) {
    result.out = read_until_closed(out.read.get());
  }
  err_reader.join();
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  if (code == windows_kill_exit_code) {
    result.term_signal = kill_signal;
  } else {
    result.status = static_cast<int>(code);
  }
  return result;
}

}  // namespace tarvolen::test
