// What `tarvolen portfolio` prints, for the tests that run the program and
// compare its whole output.
#pragma once

namespace tarvolen::test {

inline constexpr const char* portfolio_report =
    "🏛️ [ED2] Brisane Wealth Management Unified Platform (Quorrin Mini)\n"
    " - Total Net Worth: ₹140.00 Lakhs\n"
    " - Unrealized Gain: ₹31.00 Lakhs (+28.4%)\n"
    "   * DomesticEquity: Current 60.7% vs Target 60.0% (Adjustment: ₹-100000)\n"
    "   * FixedIncomeDebentures: Current 25.0% vs Target 30.0% (Adjustment: ₹700000)\n"
    "   * SovereignGoldBonds: Current 14.3% vs Target 10.0% (Adjustment: ₹-600000)\n";

}  // namespace tarvolen::test
