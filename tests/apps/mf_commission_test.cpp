#include "apps/tarvolen/src/engines/mf_commission.h"

#include <gtest/gtest.h>

namespace tarvolen {
namespace {

TEST(MfCommission, DemonstrationHolding) {
  const auto a = audit_commissions({{"7721849", "ICICI Prudential Bluechip Fund - Regular", 4500000.0, 1.55, 0.6}});
  EXPECT_EQ(a.total_valuation, 4500000.0);
  EXPECT_EQ(a.annual_commission, 42750.00000000001);
  EXPECT_EQ(a.loss_10y, 1087167.879506452);
  EXPECT_EQ(a.loss_20y, 6137326.524764858);
  ASSERT_EQ(a.switch_directives.size(), 1u);
  EXPECT_EQ(a.switch_directives[0],
            "SWITCH: ICICI Prudential Bluechip Fund - Regular (Folio: 7721849) - Regular TER: 1.55% vs Direct: 0.60% "
            "-> Save ₹42750/year immediately");
}

struct MfCase {
  const char* name;
  std::vector<FundHolding> holdings;
  double commission;
  bool losses_zero;
  bool losses_negative;
};

TEST(MfCommission, EdgeCases) {
  const std::vector<MfCase> cases = {
      {"equal ratios", {{"1", "Equal", 1000000.0, 1.0, 1.0}}, 0.0, true, false},
      {"direct dearer than regular", {{"2", "Inverted", 1000000.0, 0.5, 1.5}}, 0.0, false, true},
      {"no holdings", {}, 0.0, true, false},
  };
  for (const auto& c : cases) {
    const auto a = audit_commissions(c.holdings);
    EXPECT_EQ(a.annual_commission, c.commission) << c.name;
    EXPECT_EQ(a.switch_directives.size(), c.holdings.size()) << c.name;
    if (c.losses_zero) {
      EXPECT_EQ(a.loss_10y, 0.0) << c.name;
      EXPECT_EQ(a.loss_20y, 0.0) << c.name;
    }
    if (c.losses_negative) {
      EXPECT_LT(a.loss_10y, 0.0) << c.name;
      EXPECT_LT(a.loss_20y, a.loss_10y) << c.name;  // the gap keeps compounding
    }
  }
}

TEST(MfCommission, SumsHoldingsAndComposesASwitchTextForEach) {
  const auto a = audit_commissions({{"11", "A", 200000.0, 2.0, 1.0}, {"22", "B", 100000.0, 1.0, 1.25}});
  EXPECT_EQ(a.total_valuation, 300000.0);
  EXPECT_EQ(a.annual_commission, 2000.0);  // the inverted holding adds nothing
  ASSERT_EQ(a.switch_directives.size(), 2u);
  EXPECT_EQ(a.switch_directives[0],
            "SWITCH: A (Folio: 11) - Regular TER: 2.00% vs Direct: 1.00% -> Save ₹2000/year immediately");
  EXPECT_EQ(a.switch_directives[1],
            "SWITCH: B (Folio: 22) - Regular TER: 1.00% vs Direct: 1.25% -> Save ₹0/year immediately");
}

}  // namespace
}  // namespace tarvolen
