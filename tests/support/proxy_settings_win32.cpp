#include <windows.h>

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

void open_connections(Key& key) {
  if (RegCreateKeyExW(HKEY_CURRENT_USER, connections_key, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                      &key.handle, nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot open the Internet Settings connections key");
  }
}

void write_value(const std::string& bytes) {
  Key key;
  open_connections(key);
  if (RegSetValueExW(key.handle, settings_value, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                     static_cast<DWORD>(bytes.size())) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot write DefaultConnectionSettings");
  }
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
  Key key;
  open_connections(key);
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.handle, settings_value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::string before(size, '\0');
    RegQueryValueExW(key.handle, settings_value, nullptr, &type, reinterpret_cast<BYTE*>(before.data()), &size);
    before.resize(size);
    saved_ = std::move(before);
  }
  write_value(encode(setting));
}

ScopedUserProxy::~ScopedUserProxy() {
  try {
    if (saved_) {
      write_value(*saved_);
    } else {
      Key key;
      open_connections(key);
      RegDeleteValueW(key.handle, settings_value);
    }
  } catch (const std::runtime_error&) {
    // Nothing more a destructor can do; the next writer replaces it.
  }
}

}  // namespace tarvolen::test
