// Portfolio drift audit: each target asset class's current share of the
// portfolio against its target, and the rupees that close the gap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen {

enum class AssetClass : std::uint8_t {
  DomesticEquity,
  MutualFundsActive,
  SovereignGoldBonds,
  FixedIncomeDebentures,
  CommercialRealEstate,
  UnlistedPreIpo,
};

std::string_view asset_class_name(AssetClass asset_class);

struct Holding {
  std::string name;
  double current_value = 0.0;  // rupees
  double cost_basis = 0.0;     // rupees
  AssetClass asset_class = AssetClass::DomesticEquity;
};

struct TargetAllocation {
  AssetClass asset_class = AssetClass::DomesticEquity;
  double target_pct = 0.0;  // 60.0 means 60 %
};

struct RebalanceDirective {
  AssetClass asset_class = AssetClass::DomesticEquity;
  double current_pct = 0.0;
  double target_pct = 0.0;
  double adjustment = 0.0;  // rupees to add (negative: to take out)
};

struct PortfolioAudit {
  std::vector<RebalanceDirective> directives;  // one per target row, in order
  double total_net_worth = 0.0;
  double unrealized_gain = 0.0;
  double unrealized_gain_pct = 0.0;
};

PortfolioAudit audit_portfolio(const std::vector<Holding>& holdings, const std::vector<TargetAllocation>& targets);

void run_portfolio_audit();

}  // namespace tarvolen
