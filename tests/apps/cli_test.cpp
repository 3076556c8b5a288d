// The command line as a user meets it: the built binary run as a child
// process, its streams and exit status compared.
#include "apps/tarvolen/src/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/reports.h"

namespace tarvolen {

// For failure messages: the subcommand's name, or none.
void PrintTo(const Cli& cli, std::ostream* os) {
  *os << (cli.command ? std::string(subcommands()[static_cast<std::size_t>(*cli.command)].name) : "no subcommand");
}

namespace {

using test::portfolio_report;
using test::run_process;
using test::tarvolen_path;

enum class Out { Portfolio, Version, TopHelp, PortfolioHelp, DemoHelp, Nothing };

struct CommandCase {
  std::vector<std::string> args;
  Out out;
  bool stderr_empty;
  int status;
};

void expect_top_help(const std::string& out) {
  EXPECT_NE(out.find("Tarvolen & Tax Auditor - Quorrin Mini, ITR 112A Exporter & Mutual Fund Switcher"),
            std::string::npos);
  // Every subcommand with its help text, in declaration order, then `help`.
  const std::vector<std::pair<std::string, std::string>> listed = {
      {"demo", "Run institutional wealth & tax demonstration across all 7 sub-engines"},
      {"portfolio", "Audit multi-asset portfolio and calculate drift rebalancing directives"},
      {"vampire-mf", "Audit Consolidated Account Statement (CAS) and compute mutual fund commission leakage"},
      {"tax112a", "Process trades, compute Section 112A Grandfathering, and export ITR JSON"},
      {"ccc", "Optimize Cash Conversion Cycle (CCC = DSO + DIO - DPO) to unlock liquid working capital"},
      {"bond", "Calculate corporate debenture credit spread vs RBI 10Y G-Sec yield curve"},
      {"vault", "Consolidate offline family office multi-entity estate balance sheet"},
      {"help", "Print this message or the help of the given subcommand(s)"},
  };
  std::size_t at = 0;
  for (const auto& [name, help] : listed) {
    std::size_t line = out.find("\n  " + name + " ", at);
    ASSERT_NE(line, std::string::npos) << name << " missing or out of order";
    std::size_t end = out.find('\n', line + 1);
    EXPECT_NE(out.substr(line, end - line).find(help), std::string::npos) << name;
    at = end;
  }
}

TEST(CommandLine, ArgumentsToStreamsAndStatus) {
  const std::vector<CommandCase> cases = {
      {{"portfolio"}, Out::Portfolio, true, 0},
      {{"-V"}, Out::Version, true, 0},
      {{"--version"}, Out::Version, true, 0},
      {{"-V", "portfolio"}, Out::Version, true, 0},
      {{"-h"}, Out::TopHelp, true, 0},
      {{"--help"}, Out::TopHelp, true, 0},
      {{"help"}, Out::TopHelp, true, 0},
      {{"help", "portfolio"}, Out::PortfolioHelp, true, 0},
      {{"portfolio", "--help"}, Out::PortfolioHelp, true, 0},
      {{"demo", "--help"}, Out::DemoHelp, true, 0},
      {{"Demo"}, Out::Nothing, false, 2},
      {{"PORTFOLIO"}, Out::Nothing, false, 2},
      {{"portfolio", "portfolio"}, Out::Nothing, false, 2},
      {{"port"}, Out::Nothing, false, 2},
      {{"portfolio", "extra"}, Out::Nothing, false, 2},
      {{"bond", "--x"}, Out::Nothing, false, 2},
      {{"demo", "-V"}, Out::Nothing, false, 2},
      {{"help", "nope"}, Out::Nothing, false, 2},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE("tarvolen " + label);
    auto r = run_process(tarvolen_path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.empty(), c.stderr_empty) << r.err;
    switch (c.out) {
      case Out::Portfolio:
        EXPECT_EQ(r.out, portfolio_report);
        break;
      case Out::Version:
        EXPECT_EQ(r.out, "tarvolen 1.0.0\n");
        break;
      case Out::TopHelp:
        expect_top_help(r.out);
        break;
      case Out::PortfolioHelp:
        EXPECT_NE(r.out.find("Audit multi-asset portfolio and calculate drift rebalancing directives"),
                  std::string::npos);
        EXPECT_NE(r.out.find("tarvolen portfolio"), std::string::npos);
        EXPECT_EQ(r.out.find("DomesticEquity"), std::string::npos);
        break;
      case Out::DemoHelp:
        EXPECT_NE(r.out.find("Run institutional wealth & tax demonstration across all 7 sub-engines"),
                  std::string::npos);
        EXPECT_EQ(r.out.find("===="), std::string::npos);
        break;
      case Out::Nothing:
        EXPECT_EQ(r.out, "");
        // The error line names the word that was not accepted (here always the last).
        EXPECT_NE(r.err.substr(0, r.err.find('\n')).find(c.args.back()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage: tarvolen"), std::string::npos) << r.err;
        break;
    }
  }
}

TEST(CommandLine, MistypedSubcommandGetsATip) {
  struct Case {
    std::vector<std::string> args;
    const char* similar;  // nullptr: no tip
  };
  const std::vector<Case> cases = {
      {{"bnd"}, "bond"},               // one edit
      {{"portfolo"}, "portfolio"},     // one edit, long name
      {{"vampiremf"}, "vampire-mf"},   // one edit
      {{"bnod"}, "bond"},              // two edits
      {{"c"}, "ccc"},                  // two edits, short name
      {{"Bond"}, "bond"},              // letter case, one edit
      {{"VAMPIRE-MF"}, "vampire-mf"},  // letter case only, far by edits
      {{"hlep"}, "help"},              // the help subcommand counts
      {{"bnd", "portfolio"}, "bond"},  // the unknown word is the first one
      {{"-x", "bnd"}, "bond"},         // after an unknown option
      {{"help", "Vault"}, "vault"},    // the help subcommand's topic
      {{"port"}, nullptr},             // abbreviation: five edits
      {{"BND"}, nullptr},              // three edits, not only letter case
      {{"xyz"}, nullptr},
      {{"-c"}, nullptr},                // an option is never a subcommand
      {{"portfolio", "bnd"}, nullptr},  // an extra word after a subcommand
      {{"help", "nope"}, nullptr},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE("tarvolen " + label);
    auto r = run_process(tarvolen_path(), c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::size_t tip = r.err.find("tip:");
    if (c.similar == nullptr) {
      EXPECT_EQ(tip, std::string::npos) << r.err;
      continue;
    }
    // One line, between the error and the usage line.
    const std::string line = std::string("\n  tip: a similar subcommand exists: '") + c.similar + "'\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("tip:", tip + 1), std::string::npos) << r.err;
    EXPECT_LT(r.err.find("error: "), tip);
    EXPECT_GT(r.err.find("Usage: tarvolen"), tip);
  }
  EXPECT_EQ(run_process(tarvolen_path(), {"bnd"}).err,
            "error: The following argument was not expected: bnd\n"
            "\n"
            "  tip: a similar subcommand exists: 'bond'\n"
            "\n"
            "Usage: tarvolen [OPTIONS] [SUBCOMMAND]\n"
            "\n"
            "For more information, try '--help'.\n");
}

// The shortcut answers the usual command lines without the parser; each of
// its answers must be the parser's, and every other line must reach the
// parser.
TEST(CommandLine, ShortcutAnswersAsTheParserDoes) {
  struct Line {
    std::vector<std::string> args;  // the program path first
    std::optional<Cli> answer;      // the shortcut's; nullopt: the parser's alone
  };
  using enum SubcommandKind;
  const std::vector<Line> lines = {
      {{}, Cli{}},
      {{"tarvolen"}, Cli{}},
      {{"/opt/other name"}, Cli{}},
      {{"tarvolen", "demo"}, Cli{Demo}},
      {{"tarvolen", "portfolio"}, Cli{Portfolio}},
      {{"tarvolen", "vampire-mf"}, Cli{VampireMf}},
      {{"tarvolen", "tax112a"}, Cli{Tax112a}},
      {{"tarvolen", "ccc"}, Cli{Ccc}},
      {{"tarvolen", "bond"}, Cli{Bond}},
      {{"tarvolen", "vault"}, Cli{Vault}},
      {{"tarvolen", "help"}, std::nullopt},
      {{"tarvolen", "Demo"}, std::nullopt},
      {{"tarvolen", "port"}, std::nullopt},
      {{"tarvolen", "bond "}, std::nullopt},
      {{"tarvolen", ""}, std::nullopt},
      {{"tarvolen", "-V"}, std::nullopt},
      {{"tarvolen", "--help"}, std::nullopt},
      {{"tarvolen", "portfolio", "--help"}, std::nullopt},
      {{"tarvolen", "portfolio", "portfolio"}, std::nullopt},
      {{"tarvolen", "--", "portfolio"}, std::nullopt},
  };
  for (const Line& line : lines) {
    std::string label;
    for (const auto& a : line.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    const std::optional<Cli> shortcut = plain_command_line(line.args);
    EXPECT_EQ(shortcut, line.answer);
    if (!shortcut) continue;
    const auto parsed = parse_with_cli11(line.args);
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << std::get<ParseExit>(parsed).err;
    EXPECT_EQ(std::get<Cli>(parsed), *shortcut);
  }
  // Every subcommand's name is among the lines above: a new one cannot skip
  // the parser unseen.
  for (const Subcommand& sub : subcommands()) {
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const Line& l) { return l.args.size() == 2 && l.args[1] == sub.name; }))
        << sub.name;
  }
}

}  // namespace
}  // namespace tarvolen
