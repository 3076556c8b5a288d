#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "tests/support/proxy_settings.h"

namespace tarvolen::test {

namespace {

constexpr const char* proxy_variable_names[] = {"https_proxy", "http_proxy", "all_proxy", "no_proxy"};

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::optional<std::string> get(const std::string& name) {
  const std::wstring w = wide(name);
  const DWORD needed = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  value.resize(GetEnvironmentVariableW(w.c_str(), value.data(), needed));
  return std::string(value.begin(), value.end());  // the tests' values are ASCII
}

// Through the C runtime, which passes it on to the process environment:
// readers of either see it.
void put(const std::string& name, const std::optional<std::string>& value) {
  _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
}

constexpr const wchar_t* connections_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* settings_value = L"DefaultConnectionSettings";

// The value's layout, as Microsoft's Internet Explorer support team and
// others describe it: three 32-bit little-endian words (a version, 0x46; a
// change counter; the flags), then the static proxy, the bypass list and
// the configuration script's URL, each as a 32-bit length and that many
// single-byte characters, then reserved bytes.
enum : std::uint32_t {
  flag_direct = 0x01,
  flag_proxy = 0x02,
  flag_script = 0x04,
  flag_auto_detect = 0x08,
};

void put_word(std::string& out, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
}

void put_text(std::string& out, const std::string& text) {
  put_word(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

std::string encode(const UserProxySetting& setting) {
  std::uint32_t flags = flag_direct;
  if (!setting.proxy.empty()) flags |= flag_proxy;
  if (!setting.script_url.empty()) flags |= flag_script;
  if (setting.auto_detect) flags |= flag_auto_detect;
  std::string out;
  put_word(out, 0x46);
  put_word(out, 1);
  put_word(out, flags);
  put_text(out, setting.proxy);
  put_text(out, setting.bypass);
  put_text(out, setting.script_url);
  out.append(32, '\0');
  return out;
}

struct Key {
  HKEY handle = nullptr;
  ~Key() {
    if (handle != nullptr) RegCloseKey(handle);
  }
};

// The scratch key's name under the user's real HKEY_CURRENT_USER; one per
// process, so that test runs side by side do not share it.
std::wstring scratch_name() { return L"Software\\Tarvolen test proxy " + std::to_wstring(GetCurrentProcessId()); }

// Creates `path` under `parent` key by key, each volatile: a volatile key may
// have only volatile subkeys, and none of them outlives the logon session.
HKEY create_volatile(HKEY parent, const std::wstring& path) {
  HKEY key = parent;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(L'\\', start), path.size());
    HKEY child = nullptr;
    const LONG created = RegCreateKeyExW(key, path.substr(start, end - start).c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, &child, nullptr);
    if (key != parent) RegCloseKey(key);
    if (created != ERROR_SUCCESS) throw std::runtime_error("cannot create a volatile registry key for the test");
    key = child;
    start = end + 1;
  }
  return key;
}

}  // namespace

ScopedProxyVariables::ScopedProxyVariables(const std::map<std::string, std::string>& values) {
  for (const char* name : proxy_variable_names) {
    saved_[name] = get(name);
    put(name, std::nullopt);
  }
  for (const auto& [name, value] : values) {
    if (!saved_.contains(name)) saved_[name] = get(name);
    put(name, value);
  }
}

ScopedProxyVariables::~ScopedProxyVariables() {
  for (const auto& [name, value] : saved_) put(name, value);
}

bool has_user_proxy_setting() { return true; }

ScopedUserProxy::ScopedUserProxy(const UserProxySetting& setting) {
  // Left by a crashed run of a process with the same id, if any.
  RegDeleteTreeW(HKEY_CURRENT_USER, scratch_name().c_str());
  HKEY scratch = create_volatile(HKEY_CURRENT_USER, scratch_name());
  scratch_ = scratch;
  try {
    Key connections{create_volatile(scratch, connections_key)};
    const std::string bytes = encode(setting);
    if (RegSetValueExW(connections.handle, settings_value, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size())) != ERROR_SUCCESS) {
      throw std::runtime_error("cannot write DefaultConnectionSettings");
    }
    if (RegOverridePredefKey(HKEY_CURRENT_USER, scratch) != ERROR_SUCCESS) {
      throw std::runtime_error("cannot stand a scratch key in for HKEY_CURRENT_USER");
    }
  } catch (...) {
    RegCloseKey(scratch);
    RegDeleteTreeW(HKEY_CURRENT_USER, scratch_name().c_str());
    throw;
  }
}

ScopedUserProxy::~ScopedUserProxy() {
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegCloseKey(static_cast<HKEY>(scratch_));
  RegDeleteTreeW(HKEY_CURRENT_USER, scratch_name().c_str());
}

}  // namespace tarvolen::test
