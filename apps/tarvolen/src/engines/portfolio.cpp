#include "apps/tarvolen/src/engines/portfolio.h"

#include "apps/tarvolen/src/report_style.h"

namespace tarvolen {

std::string_view asset_class_name(AssetClass asset_class) {
  switch (asset_class) {
    case AssetClass::DomesticEquity:
      return "DomesticEquity";
    case AssetClass::MutualFundsActive:
      return "MutualFundsActive";
    case AssetClass::SovereignGoldBonds:
      return "SovereignGoldBonds";
    case AssetClass::FixedIncomeDebentures:
      return "FixedIncomeDebentures";
    case AssetClass::CommercialRealEstate:
      return "CommercialRealEstate";
    case AssetClass::UnlistedPreIpo:
      return "UnlistedPreIpo";
  }
  return "";
}

// --- Demonstration data --------------------------------------------------

namespace {

std::vector<Holding> demo_holdings() {
  return {
      {"Direct Listed Equities", 8500000.0, 6000000.0, AssetClass::DomesticEquity},
      {"Sovereign Gold Bonds", 2000000.0, 1400000.0, AssetClass::SovereignGoldBonds},
      {"Corporate Debentures", 3500000.0, 3500000.0, AssetClass::FixedIncomeDebentures},
  };
}

std::vector<TargetAllocation> demo_targets() {
  return {
      {AssetClass::DomesticEquity, 60.0},
      {AssetClass::FixedIncomeDebentures, 30.0},
      {AssetClass::SovereignGoldBonds, 10.0},
  };
}

}  // namespace

// --- Computation ----------------------------------------------------------

PortfolioAudit audit_portfolio(const std::vector<Holding>& holdings, const std::vector<TargetAllocation>& targets) {
  PortfolioAudit audit;
  double total_cost = 0.0;
  for (const auto& h : holdings) {
    audit.total_net_worth += h.current_value;
    total_cost += h.cost_basis;
  }
  audit.unrealized_gain = audit.total_net_worth - total_cost;
  audit.unrealized_gain_pct = total_cost > 0.0 ? audit.unrealized_gain / total_cost * 100.0 : 0.0;

  for (const auto& target : targets) {
    double class_value = 0.0;
    for (const auto& h : holdings) {
      if (h.asset_class == target.asset_class) class_value += h.current_value;
    }
    const double current_pct = audit.total_net_worth > 0.0 ? class_value / audit.total_net_worth * 100.0 : 0.0;
    const double adjustment = (target.target_pct / 100.0) * audit.total_net_worth - class_value;
    audit.directives.push_back({target.asset_class, current_pct, target.target_pct, adjustment});
  }
  return audit;
}

// --- Report ---------------------------------------------------------------

void run_portfolio_audit() {
  print_header(
      header_text("🏛️ [ED2] Brisane Wealth Management Unified Platform (Quorrin Mini)", TerminalColor::cyan()));
  const auto audit = audit_portfolio(demo_holdings(), demo_targets());
  print_line(" - Total Net Worth: ₹{:.2f} Lakhs\n", audit.total_net_worth / 100000.0);
  print_line(" - Unrealized Gain: ₹{:.2f} Lakhs ({:+.1f}%)\n", audit.unrealized_gain / 100000.0,
             audit.unrealized_gain_pct);
  for (const auto& d : audit.directives) {
    print_line("   * {}: Current {:.1f}% vs Target {:.1f}% (Adjustment: ₹{:.0f})\n", asset_class_name(d.asset_class),
               d.current_pct, d.target_pct, d.adjustment);
  }
}

}  // namespace tarvolen
