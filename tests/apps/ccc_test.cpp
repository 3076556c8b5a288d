#include "apps/tarvolen/src/engines/ccc.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvolen {
namespace {

TEST(Ccc, DemonstrationProfile) {
  const auto r = optimize_ccc({1500000000.0, 1050000000.0, 420000000.0, 220000000.0, 140000000.0});
  EXPECT_EQ(r.dso_days, 102.2);
  EXPECT_EQ(r.dio_days, 76.47619047619048);
  EXPECT_EQ(r.dpo_days, 48.666666666666664);
  EXPECT_EQ(r.current_ccc_days, 130.0095238095238);
  EXPECT_EQ(r.target_ccc_days, 45.0);
  EXPECT_EQ(r.liquidity_unlocked_cr, 34.935420743639924);
  EXPECT_EQ(r.interest_saved_cr, 3.8428962818003916);
  ASSERT_EQ(r.advice_texts.size(), 2u);
  EXPECT_EQ(r.advice_texts[0],
            "DEBTOR CHASER: DSO is 102 days. Enforce 2% 10-day cash discount to compress receivables by 25 days.");
  EXPECT_EQ(r.advice_texts[1],
            "INVENTORY PURGE: DIO is 76 days. Liquidate slow-moving SKU buffer to release ₹12.9 Cr.");
}

struct CccCase {
  const char* name;
  WorkingCapitalProfile profile;
  double ccc_days;
  double liquidity_cr;
  std::vector<std::string> advice_prefixes;
};

TEST(Ccc, EdgeCases) {
  const std::vector<CccCase> cases = {
      {"cycle equal to target", {3650.0, 2920.0, 450.0, 240.0, 240.0}, 45.0, 0.0, {}},
      {"cycle below target frees nothing", {3650.0, 2920.0, 400.0, 160.0, 200.0}, 35.0, 0.0, {}},
      {"just above target", {3650.0, 2920.0, 300.0, 200.0, 40.0}, 50.0, 5e-06, {}},
      {"slow inventory alone", {3650.0, 2920.0, 300.0, 480.0, 40.0}, 85.0, 4e-05, {"INVENTORY PURGE: DIO is 60 days."}},
      {"slow debtors alone", {3650.0, 2920.0, 600.0, 80.0, 40.0}, 65.0, 2e-05, {"DEBTOR CHASER: DSO is 60 days."}},
      {"no revenue and no cost of goods", {0.0, 0.0, 420.0, 220.0, 140.0}, 0.0, 0.0, {}},
      {"no revenue", {0.0, 2920.0, 420.0, 400.0, 0.0}, 50.0, 0.0, {"INVENTORY PURGE: DIO is 50 days."}},
  };
  for (const auto& c : cases) {
    const auto r = optimize_ccc(c.profile);
    EXPECT_EQ(r.current_ccc_days, c.ccc_days) << c.name;
    // At or below the target nothing is freed: exactly zero, not a rounding residue.
    if (c.liquidity_cr == 0.0) {
      EXPECT_EQ(r.liquidity_unlocked_cr, 0.0) << c.name;
    }
    EXPECT_NEAR(r.liquidity_unlocked_cr, c.liquidity_cr, 1e-15) << c.name;
    EXPECT_FALSE(std::signbit(r.liquidity_unlocked_cr)) << c.name;  // never prints as "-0.00"
    EXPECT_EQ(r.interest_saved_cr, r.liquidity_unlocked_cr * 0.11) << c.name;
    ASSERT_EQ(r.advice_texts.size(), c.advice_prefixes.size()) << c.name;
    for (std::size_t i = 0; i < c.advice_prefixes.size(); ++i) {
      EXPECT_TRUE(r.advice_texts[i].starts_with(c.advice_prefixes[i])) << c.name << ": " << r.advice_texts[i];
    }
  }
}

}  // namespace
}  // namespace tarvolen
