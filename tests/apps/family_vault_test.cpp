#include "apps/tarvolen/src/engines/family_vault.h"

#include <gtest/gtest.h>

namespace tarvolen {
namespace {

TEST(FamilyVault, DemonstrationGroup) {
  const auto s = consolidate_estate({"Sovereign Enterprise Promoters",
                                     {{"Family Private Discretionary Trust", "AABCT5512F", 1250.0, 40.0},
                                      {"Principal Operating HoldCo", "AAACH9921M", 480.0, 110.0}}});
  EXPECT_EQ(s.group_name, "Sovereign Enterprise Promoters");
  EXPECT_EQ(s.total_assets_cr, 1730.0);
  EXPECT_EQ(s.total_liabilities_cr, 150.0);
  EXPECT_EQ(s.net_worth_cr, 1580.0);
  EXPECT_EQ(s.solvency_ratio, 11.533333333333333);
}

TEST(FamilyVault, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<FamilyEntity> entities;
    double net_worth;
    double ratio;
  };
  const std::vector<Case> cases = {
      {"no liabilities", {{"A", "AAAAA0000A", 100.0, 0.0}}, 100.0, 999.0},
      {"negative total liabilities", {{"A", "AAAAA0000A", 100.0, 10.0}, {"B", "BBBBB0000B", 0.0, -30.0}}, 120.0, 999.0},
      {"liabilities above assets", {{"A", "AAAAA0000A", 50.0, 200.0}}, -150.0, 0.25},
      {"no entities", {}, 0.0, 999.0},
  };
  for (const auto& c : cases) {
    const auto s = consolidate_estate({"G", c.entities});
    EXPECT_EQ(s.net_worth_cr, c.net_worth) << c.name;
    EXPECT_EQ(s.solvency_ratio, c.ratio) << c.name;
  }
}

}  // namespace
}  // namespace tarvolen
