// The vendor tools' command line, in tarvolen's conventions: -h/--help and
// -V/--version ("<tool> <version>") print on standard output and exit 0;
// every other parse error is "error: …", the usage line and a pointer to
// --help on standard error, exit 2. A word that looks like an option and is
// none is reported as an unknown option, before any missing argument.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tarvolen::tools {

// One option whose meaning changed: `old_name` given with a value (as a
// following word or after '=') is refused with a pointer to `new_name`.
struct RenamedOption {
  const char* old_name;
  const char* new_name;
  const char* meaning;  // what the old option gave, e.g. "the release's version"
};

// Adds the help and version flags; the version line is the app's name, one
// space and the project's version.
void add_standard_flags(CLI::App& app);

// Parses `args` (program path first). When parsing ends the process, its
// text is printed and its exit status comes back; nullopt when the tool
// goes on.
[[nodiscard]] std::optional<int> parse_tool_command_line(CLI::App& app, const std::vector<std::string>& args,
                                                         const std::vector<RenamedOption>& renamed = {});

// A usage error found after parsing (options that only make sense
// together, or one of two that is missing): "error: <message>", the usage
// line and the pointer to --help on standard error; returns 2.
[[nodiscard]] int usage_error(const CLI::App& app, const std::string& message);

// The form of a failure after parsing, as tarvolen prints its own.
void print_tool_failure(const std::string& full_message);

// The same for a failure whose messages may quote outside bytes (a feed, an
// offer, a file name): laid out and escaped as shown_error does
// (update/url.h), credentials left out.
void print_tool_failure(const Error& error);

}  // namespace tarvolen::tools
