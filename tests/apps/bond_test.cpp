#include "apps/tarvolen/src/engines/bond.h"

#include <gtest/gtest.h>

namespace tarvolen {
namespace {

CorporateBond bond(const char* rating, double price, double coupon_pct, double years) {
  return {"INE000000000", "Issuer", rating, 1000.0, price, coupon_pct, years};
}

TEST(Bond, DemonstrationBond) {
  const auto r =
      analyze_bond({"INE001A07022", "Housing Development Finance Corp", "CRISIL AAA", 1000.0, 992.0, 7.9, 3.5});
  EXPECT_EQ(r.ytm_pct, 8.161216293746415);
  EXPECT_EQ(r.spread_bps, 134.1216293746415);
  EXPECT_EQ(r.modified_duration_years, 3.235910356716616);
  EXPECT_FALSE(r.undervalued_peer);
}

TEST(Bond, PriceAgainstPar) {
  const auto at_par = analyze_bond(bond("CRISIL AAA", 1000.0, 7.9, 3.5));
  EXPECT_EQ(at_par.ytm_pct, 7.9);
  EXPECT_EQ(at_par.modified_duration_years, 3.5 / 1.079);

  const auto above = analyze_bond(bond("CRISIL AAA", 1020.0, 7.9, 3.5));
  EXPECT_LT(above.ytm_pct, 7.9);

  const auto below = analyze_bond(bond("CRISIL AAA", 980.0, 7.9, 3.5));
  EXPECT_GT(below.ytm_pct, 7.9);
}

TEST(Bond, YieldBelowGsecGivesNegativeSpread) {
  const auto r = analyze_bond(bond("CRISIL AAA", 1000.0, 6.0, 5.0));
  EXPECT_EQ(r.ytm_pct, 6.0);
  EXPECT_NEAR(r.spread_bps, -82.0, 1e-9);
  EXPECT_FALSE(r.undervalued_peer);
}

TEST(Bond, NoRemainingTermGivesZeroYieldRatherThanDivision) {
  const auto r = analyze_bond(bond("CRISIL AAA", 990.0, 7.0, 0.0));
  EXPECT_EQ(r.ytm_pct, 0.0);
  EXPECT_EQ(r.modified_duration_years, 0.0);
}

TEST(Bond, UndervaluedPeerWhenSpreadClearsTheGradeMedianByTheMargin) {
  struct Case {
    const char* rating;
    double coupon_pct;  // at par, so the yield equals the coupon
    bool flagged;
  };
  for (const Case& c : {
           Case{"CRISIL AAA", 8.15, false},  // 133 bps against a 90 bps median
           Case{"CRISIL AAA", 8.3, true},    // 148 bps
           Case{"ICRA AA", 8.42, false},     // 160 bps: at the median
           Case{"ICRA AA", 9.5, true},       // 268 bps
           Case{"CARE BBB-", 12.0, false},   // 518 bps against 550
           Case{"CARE BB", 15.0, false},     // below investment grade: no peer table
           Case{"AAA", 8.3, true},           // grade without an agency name
           Case{"", 15.0, false},
       }) {
    EXPECT_EQ(analyze_bond(bond(c.rating, 1000.0, c.coupon_pct, 3.0)).undervalued_peer, c.flagged)
        << c.rating << " " << c.coupon_pct;
  }
}

}  // namespace
}  // namespace tarvolen
