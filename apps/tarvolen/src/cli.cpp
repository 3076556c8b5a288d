#include "apps/tarvolen/src/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string_view>

#include "apps/tarvolen/src/engines/bond.h"
#include "apps/tarvolen/src/engines/ccc.h"
#include "apps/tarvolen/src/engines/family_vault.h"
#include "apps/tarvolen/src/engines/ltcg_112a.h"
#include "apps/tarvolen/src/engines/mf_commission.h"
#include "apps/tarvolen/src/engines/option_pricing.h"
#include "apps/tarvolen/src/engines/portfolio.h"
#include "apps/tarvolen/src/report_style.h"
#include "platform/ascii.h"
#include "platform/runtime.h"
#include "update/update.h"

namespace tarvolen {

namespace {

constexpr std::array<Subcommand, 7> subcommand_table = {{
    {SubcommandKind::Demo, "demo", "Run institutional wealth & tax demonstration across all 7 sub-engines", run_demo},
    {SubcommandKind::Portfolio, "portfolio", "Audit multi-asset portfolio and calculate drift rebalancing directives",
     run_portfolio_audit},
    {SubcommandKind::VampireMf, "vampire-mf",
     "Audit Consolidated Account Statement (CAS) and compute mutual fund commission leakage", run_mf_commission_audit},
    {SubcommandKind::Tax112a, "tax112a", "Process trades, compute Section 112A Grandfathering, and export ITR JSON",
     run_ltcg_112a_export},
    {SubcommandKind::Ccc, "ccc",
     "Optimize Cash Conversion Cycle (CCC = DSO + DIO - DPO) to unlock liquid working capital", run_ccc_optimizer},
    {SubcommandKind::Bond, "bond", "Calculate corporate debenture credit spread vs RBI 10Y G-Sec yield curve",
     run_bond_spread},
    {SubcommandKind::Vault, "vault", "Consolidate offline family office multi-entity estate balance sheet",
     run_family_office_vault},
}};

constexpr const char* program_name = "tarvolen";
constexpr const char* program_version = TARVOLEN_VERSION;  // project(VERSION) in CMakeLists.txt
constexpr const char* about_text = "Tarvolen & Tax Auditor - Quorrin Mini, ITR 112A Exporter & Mutual Fund Switcher";
constexpr const char* help_help = "Print this message or the help of the given subcommand(s)";

// Levenshtein distance: insertions, deletions and substitutions of bytes.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The extra line of an unknown-subcommand error when the word looks like a
// slip: a subcommand in other letter case, or the nearest one within two
// edits (the first listed on a tie). Empty for any other word; options are
// never taken for subcommands.
std::string subcommand_tip(std::string_view word) {
  if (word.starts_with('-')) return "";
  std::optional<std::string_view> best;
  std::size_t best_distance = 3;
  const auto consider = [&](std::string_view name) {
    const std::size_t distance = equal_ignoring_ascii_case(word, name) ? 0 : edit_distance(word, name);
    if (distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  };
  for (const Subcommand& sub : subcommand_table) consider(sub.name);
  consider("help");
  if (!best) return "";
  return "\n  tip: a similar subcommand exists: '" + std::string(*best) + "'\n";
}

// The innermost subcommand that parsing reached, for the usage line.
const CLI::App* innermost(const CLI::App& app) {
  const CLI::App* current = &app;
  for (;;) {
    auto chosen = current->get_subcommands();
    if (chosen.empty()) return current;
    current = chosen.front();
  }
}

std::string command_path(const CLI::App& app) {
  std::string path = app.get_name();
  for (const CLI::App* p = app.get_parent(); p != nullptr; p = p->get_parent()) path = p->get_name() + " " + path;
  return path;
}

std::string help_of(const CLI::App& app) {
  return app.get_formatter()->make_help(&app, command_path(app), CLI::AppFormatMode::Normal);
}

std::string usage_of(const CLI::App& app) {
  return command_path(app) + (app.get_parent() == nullptr ? " [OPTIONS] [SUBCOMMAND]" : " [OPTIONS]");
}

}  // namespace

std::span<const Subcommand> subcommands() { return subcommand_table; }

// Setting CLI11 up took about half of the instructions of `tarvolen
// portfolio` from exec to exit (callgrind), so the usual words skip it;
// tests/apps/cli_test.cpp holds every answer here to the parser's.
std::optional<Cli> plain_command_line(const std::vector<std::string>& args) {
  if (args.size() <= 1) return Cli{};
  if (args.size() != 2) return std::nullopt;
  for (const Subcommand& sub : subcommand_table) {
    if (args[1] == sub.name) return Cli{sub.kind};
  }
  return std::nullopt;
}

std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args) {
  if (std::optional<Cli> plain = plain_command_line(args)) return *plain;
  return parse_with_cli11(args);
}

std::variant<Cli, ParseExit> parse_with_cli11(const std::vector<std::string>& args) {
  CLI::App app(about_text, program_name);
  app.set_version_flag("-V,--version", std::string(program_name) + " " + program_version, "Print version");
  app.set_help_flag("-h,--help", "Print help");
  app.require_subcommand(0, 1);
  app.get_formatter()->column_width(20);

  std::vector<CLI::App*> subs;
  for (const Subcommand& info : subcommand_table) {
    CLI::App* sub = app.add_subcommand(std::string(info.name), std::string(info.help));
    sub->set_help_flag("-h,--help", "Print help");
    subs.push_back(sub);
  }
  CLI::App* help = app.add_subcommand("help", help_help);
  help->set_help_flag("-h,--help", "Print help");
  std::string help_topic;
  help->add_option("subcommand", help_topic, "The subcommand whose help to print");

  // CLI11 wants the program name first and reads the rest in reverse.
  std::vector<std::string> rest(args.rbegin(), args.rend());
  if (!rest.empty()) rest.pop_back();
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    return ParseExit{0, help_of(*innermost(app)), ""};
  } catch (const CLI::CallForVersion& e) {
    return ParseExit{0, std::string(e.what()) + "\n", ""};
  } catch (const CLI::ParseError& e) {
    // The first word the top level did not take was meant as its subcommand;
    // words after a subcommand are that subcommand's extra arguments instead.
    const std::vector<std::string> unknown = app.remaining();
    const auto word = std::ranges::find_if(unknown, [](const std::string& w) { return !w.starts_with('-'); });
    std::ostringstream err;
    err << "error: " << e.what() << "\n"
        << (word == unknown.end() ? "" : subcommand_tip(*word)) << "\nUsage: " << usage_of(*innermost(app))
        << "\n\nFor more information, try '--help'.\n";
    return ParseExit{2, "", err.str()};
  }

  if (help->parsed()) {
    if (help_topic.empty()) return ParseExit{0, help_of(app), ""};
    for (CLI::App* sub : subs) {
      if (sub->get_name() == help_topic) return ParseExit{0, help_of(*sub), ""};
    }
    if (help_topic == "help") return ParseExit{0, help_of(*help), ""};
    return ParseExit{2, "",
                     "error: unrecognized subcommand '" + help_topic + "'\n" + subcommand_tip(help_topic) +
                         "\nUsage: " + usage_of(*help) + " [SUBCOMMAND]\n\nFor more information, try '--help'.\n"};
  }

  Cli cli;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    if (subs[i]->parsed()) cli.command = subcommand_table[i].kind;
  }
  return cli;
}

void run_demo() {
  const std::string_view rule = "================================================================================\n";
  print_out(rule);
  print_out("    TARVOLEN & TAX AUDITOR — 7-IN-1 MASTER WEAPON DEMO\n");
  print_out("    Quorrin Mini, ITR 112A Auto-JSON, Vampire MF Switcher & Family Office Vault\n");
  print_out(rule);
  // The engines in the table's order, each followed by one empty line; the
  // option pricing line, which has no subcommand, comes last.
  for (const Subcommand& sub : subcommand_table) {
    if (sub.kind == SubcommandKind::Demo) continue;
    sub.run();
    print_out("\n");
  }
  run_option_pricing_line();
  print_out("\n");
  print_out(rule);
  print_out("    TARVOLEN & TAX AUDITOR — 7-IN-1 PRODUCTION VERIFIED & COMPLETE\n");
  print_out(rule);
}

Result<int> run_cli(Runtime& runtime, const std::vector<std::string>& args) {
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    if (!exit->out.empty()) print_out(exit->out);
    if (!exit->err.empty()) print_err(exit->err);
    return exit->status;
  }
  const Cli cli = std::get<Cli>(parsed);

  // The update component's shared state: made once the command line has
  // been parsed (help, version and parse errors end the run before it
  // exists), and shared with any update task until the last one ends. This
  // program hands it no offer and starts no update itself; a program that
  // embeds the update component hands each offer it obtains to
  // offer_update().
  const auto updater = std::make_shared<Updater>(runtime);

  const SubcommandKind kind = cli.command.value_or(SubcommandKind::Demo);
  for (const Subcommand& sub : subcommand_table) {
    if (sub.kind == kind) sub.run();
  }
  return 0;
}

}  // namespace tarvolen
