#include "tools/command_line.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/output.h"
#include "platform/utf8.h"
#include "update/url.h"

namespace tarvolen::tools {

int usage_error(const CLI::App& app, const std::string& message) {
  print_err("error: " + message + "\n\n" + CLI::Formatter().make_usage(&app, app.get_name()) +
            "\nFor more information, try '--help'.\n");
  return 2;
}

namespace {

// The old option and its value, if the arguments use it with one.
std::optional<std::pair<const RenamedOption*, std::string>> renamed_use(const std::vector<std::string>& args,
                                                                        const std::vector<RenamedOption>& renamed) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    for (const RenamedOption& r : renamed) {
      const std::string joined = std::string(r.old_name) + "=";
      if (args[i].starts_with(joined)) return std::pair{&r, args[i].substr(joined.size())};
      if (args[i] == r.old_name && i + 1 < args.size() && !args[i + 1].starts_with('-')) {
        return std::pair{&r, args[i + 1]};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void add_standard_flags(CLI::App& app) {
  app.set_help_flag("-h,--help", "Print help");
  app.set_version_flag("-V,--version", app.get_name() + " " + TARVOLEN_VERSION, "Print version");
}

std::optional<int> parse_tool_command_line(CLI::App& app, const std::vector<std::string>& args,
                                           const std::vector<RenamedOption>& renamed) {
  if (const auto use = renamed_use(args, renamed)) {
    const auto& [r, value] = *use;
    return usage_error(app, std::string(r->old_name) + " takes no value: it prints this tool's version; give " +
                                r->meaning + " as " + r->new_name + " " + value);
  }
  // CLI11 wants the program name first and reads the rest in reverse.
  std::vector<std::string> rest(args.rbegin(), args.rend());
  if (!rest.empty()) rest.pop_back();
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    print_out(app.help());
    return 0;
  } catch (const CLI::CallForVersion& e) {
    print_out(std::string(e.what()) + "\n");
    return 0;
  } catch (const CLI::ParseError& e) {
    // An unknown option would otherwise read as a missing argument.
    const std::vector<std::string> left = app.remaining();
    const auto option = std::ranges::find_if(left, [](const std::string& w) { return w.size() > 1 && w[0] == '-'; });
    if (option != left.end()) return usage_error(app, "unknown option '" + *option + "'");
    return usage_error(app, e.what());
  }
  return std::nullopt;
}

void print_tool_failure(const std::string& full_message) { print_err("Error: " + full_message + "\n"); }

void print_tool_failure(const Error& error) { print_tool_failure(shown_error(error)); }

}  // namespace tarvolen::tools
