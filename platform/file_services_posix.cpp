#include "file_services.h"

namespace tarvolen {

namespace {
class PosixFileServices final : public FileServices {};
}  // namespace

const FileServices& real_file_services() {
  static const PosixFileServices services;
  return services;
}

}  // namespace tarvolen
