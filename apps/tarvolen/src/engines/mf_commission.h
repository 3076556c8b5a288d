// Mutual fund commission leakage: what a regular plan's distributor
// commission costs a year, and what the higher expense ratio costs after 10
// and 20 years of compounding, against the direct plan of the same scheme.
#pragma once

#include <string>
#include <vector>

namespace tarvolen {

// One scheme held in its regular plan.
struct FundHolding {
  std::string folio;
  std::string scheme_name;
  double valuation = 0.0;    // rupees
  double regular_ter = 0.0;  // percent a year (1.55 means 1.55 %)
  double direct_ter = 0.0;   // percent a year, direct plan of the same scheme
};

// Totals over all holdings, in rupees.
struct CommissionAudit {
  double total_valuation = 0.0;
  double annual_commission = 0.0;
  double loss_10y = 0.0;
  double loss_20y = 0.0;
  // One "SWITCH: ..." text per holding, in holding order, whatever the two
  // ratios are. Part of the result for a caller that acts on them; the
  // report does not print them, so today only the engine's tests
  // (tests/apps/mf_commission_test.cpp) read them.
  std::vector<std::string> switch_directives;
};

// Gross return assumed for both plans before their expense ratios.
inline constexpr double mf_gross_return = 0.12;

CommissionAudit audit_commissions(const std::vector<FundHolding>& holdings);

void run_mf_commission_audit();

}  // namespace tarvolen
