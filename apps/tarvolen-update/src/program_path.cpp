/*
 * Settles which file an update will replace, and refuses whatever is not a regular file before any
 * update starts. The path is first made absolute, then judged by what the file services find
 * there, and each refusal names the path it looked at.
 */
#include "apps/tarvolen-update/src/program_path.h"

#include <system_error>

namespace tarvolen::agent {

std::filesystem::path default_program_name() { return "tarvolen" TARVOLEN_EXECUTABLE_SUFFIX; }

Result<std::filesystem::path> program_to_update(const FileServices& files,
                                                const std::optional<std::filesystem::path>& given,
                                                const std::filesystem::path& agent) {
  std::filesystem::path program = given ? *given : agent.parent_path() / default_program_name();
  std::error_code ec;
  // Needs no file to be there: a missing program is told apart by the switch below, with its full
  // path.
  program = std::filesystem::absolute(program, ec);
  if (ec) return fail("cannot make the program's path absolute", Error(ec.message()));
  const std::string shown = display_path(program);
  switch (files.kind_of(program)) {
    case FileKind::regular:
      return program;
    case FileKind::missing:
      // The hint about --program is added only when the default path was tried; with a path given
      // it would say nothing new.
      return fail("there is no program to update at " + shown +
                  (given ? std::string() : "; give its path with --program"));
    case FileKind::directory:
      return fail(shown + " is a folder, not a program");
    case FileKind::other:
      break;
  }
  return fail(shown + " is not a regular file (a link, or a special file); give the program file itself");
}

}  // namespace tarvolen::agent
