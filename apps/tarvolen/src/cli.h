// The command line, the dispatch to the engines and the demonstration run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/runtime.h"

namespace tarvolen {

enum class SubcommandKind : std::uint8_t { Demo, Portfolio, VampireMf, Tax112a, Ccc, Bond, Vault };

// One subcommand: its name, its help text and the entry it runs.
struct Subcommand {
  SubcommandKind kind;
  std::string_view name;
  std::string_view help;
  void (*run)();
};

// The one list of subcommands, in the order of the help output; the
// demonstration runs the engines in the same order. The parser and the
// dispatch read it, and tests hold the manual page, the completion, the
// README and the package description to it.
std::span<const Subcommand> subcommands();

struct Cli {
  std::optional<SubcommandKind> command;  // absent: no subcommand given
  friend bool operator==(const Cli&, const Cli&) = default;
};

// Parsing that ends the process: help or version (status 0, text on standard
// output) or a parse error (status 2, text on standard error).
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses the arguments (program path first): plain_command_line's answer
// where it has one, parse_with_cli11's otherwise.
std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args);

// The usual command lines, answered without setting the parser up: no word
// after the program path, or one subcommand's exact name. nullopt for any
// other; its answers are parse_with_cli11's for the same words.
std::optional<Cli> plain_command_line(const std::vector<std::string>& args);

// The command-line parser (CLI11) on its own, for every command line.
std::variant<Cli, ParseExit> parse_with_cli11(const std::vector<std::string>& args);

// The main routine: parses the command line, creates the Updater, runs one
// engine or the demonstration, and returns. A parse outcome that ends the
// process comes back as its exit status.
[[nodiscard]] Result<int> run_cli(Runtime& runtime, const std::vector<std::string>& args);

// Banners around every engine's report.
void run_demo();

}  // namespace tarvolen
