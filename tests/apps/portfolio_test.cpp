#include "apps/tarvolen/src/engines/portfolio.h"

#include <gtest/gtest.h>

namespace tarvolen {
namespace {

TEST(Portfolio, DemonstrationIntermediates) {
  const std::vector<Holding> holdings = {
      {"Direct Listed Equities", 8500000.0, 6000000.0, AssetClass::DomesticEquity},
      {"Sovereign Gold Bonds", 2000000.0, 1400000.0, AssetClass::SovereignGoldBonds},
      {"Corporate Debentures", 3500000.0, 3500000.0, AssetClass::FixedIncomeDebentures},
  };
  const std::vector<TargetAllocation> targets = {{AssetClass::DomesticEquity, 60.0},
                                                 {AssetClass::FixedIncomeDebentures, 30.0},
                                                 {AssetClass::SovereignGoldBonds, 10.0}};
  const auto a = audit_portfolio(holdings, targets);
  EXPECT_EQ(a.total_net_worth, 14000000.0);
  EXPECT_EQ(a.unrealized_gain, 3100000.0);
  EXPECT_EQ(a.unrealized_gain_pct, 28.440366972477065);
  ASSERT_EQ(a.directives.size(), 3u);
  const double shares[] = {60.71428571428571, 25.0, 14.285714285714285};
  const double adjustments[] = {-100000.0, 700000.0, -600000.0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.directives[i].asset_class, targets[i].asset_class);
    EXPECT_EQ(a.directives[i].current_pct, shares[i]);
    EXPECT_EQ(a.directives[i].adjustment, adjustments[i]);
  }
}

struct PortfolioCase {
  const char* name;
  std::vector<Holding> holdings;
  std::vector<TargetAllocation> targets;
  double gain_pct;
  std::vector<double> current_pct;
  std::vector<double> adjustment;
};

TEST(Portfolio, EdgeCases) {
  const std::vector<PortfolioCase> cases = {
      {"class without a target row counts in totals only",
       {{"a", 600.0, 500.0, AssetClass::DomesticEquity}, {"b", 400.0, 500.0, AssetClass::UnlistedPreIpo}},
       {{AssetClass::DomesticEquity, 50.0}},
       0.0,
       {60.0},
       {-100.0}},
      {"target without holdings gets the whole target amount",
       {{"a", 1000.0, 1000.0, AssetClass::DomesticEquity}},
       {{AssetClass::DomesticEquity, 80.0}, {AssetClass::SovereignGoldBonds, 20.0}},
       0.0,
       {100.0, 0.0},
       {-200.0, 200.0}},
      {"zero totals: shares and gain percentage are 0", {}, {{AssetClass::DomesticEquity, 60.0}}, 0.0, {0.0}, {0.0}},
      {"a loss",
       {{"a", 750.0, 1000.0, AssetClass::CommercialRealEstate}},
       {{AssetClass::CommercialRealEstate, 100.0}},
       -25.0,
       {100.0},
       {0.0}},
      {"a class in two target rows gives two directives",
       {{"a", 1000.0, 1000.0, AssetClass::MutualFundsActive}},
       {{AssetClass::MutualFundsActive, 50.0}, {AssetClass::MutualFundsActive, 30.0}},
       0.0,
       {100.0, 100.0},
       {-500.0, -700.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = audit_portfolio(c.holdings, c.targets);
    EXPECT_DOUBLE_EQ(a.unrealized_gain_pct, c.gain_pct);
    ASSERT_EQ(a.directives.size(), c.current_pct.size());
    for (std::size_t i = 0; i < c.current_pct.size(); ++i) {
      EXPECT_DOUBLE_EQ(a.directives[i].current_pct, c.current_pct[i]);
      EXPECT_DOUBLE_EQ(a.directives[i].adjustment, c.adjustment[i]);
    }
  }
}

}  // namespace
}  // namespace tarvolen
