// The file and process services that the executable swap uses, behind an
// interface so that tests can put a fault-injecting implementation in place
// of the real one and fail a chosen step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "error.h"

namespace tarvolen {

class FileServices {
 public:
  virtual ~FileServices() = default;
};

// The operating system's services (file_services_posix.cpp /
// file_services_win32.cpp).
const FileServices& real_file_services();

}  // namespace tarvolen
