#include <dlfcn.h>

#include "platform/dynamic_library.h"

namespace tarvolen {

namespace {

// dlerror's text for the last failure (it is reset by reading it).
Error loader_error() {
  const char* text = dlerror();
  return Error(text != nullptr ? text : "unknown loader error");
}

}  // namespace

void load_libraries_from_system_folder_only() {}

Result<DynamicLibrary> DynamicLibrary::open(const std::string& name) {
  // RTLD_NOW: a library with unresolved symbols fails here, not at some
  // later call. RTLD_LOCAL: its symbols cannot stand in for anyone else's.
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return fail("cannot load the library " + name, loader_error());
  return DynamicLibrary(name, library);
}

Result<void*> DynamicLibrary::symbol(const char* symbol) const {
  dlerror();  // a null address may be a symbol's real value: only dlerror tells
  void* address = dlsym(handle_, symbol);
  if (const char* text = dlerror(); text != nullptr) {
    return fail("cannot find " + std::string(symbol) + " in the library " + name_, Error(text));
  }
  return address;
}

}  // namespace tarvolen
