#include "apps/tarvolen/src/engines/mf_commission.h"

#include <fmt/format.h>

#include <algorithm>

#include "apps/tarvolen/src/report_style.h"

namespace tarvolen {

// --- Demonstration data --------------------------------------------------

namespace {

std::vector<FundHolding> demo_fund_holdings() {
  return {
      {"7721849", "ICICI Prudential Bluechip Fund - Regular", 4500000.0, 1.55, 0.6},
  };
}

// g^10 and g^20 by the fixed chain g2, g4, g8, g10 = g2*g8, g16, g20 = g16*g4.
// A general power function rounds differently in the last bits.
struct Powers {
  double p10;
  double p20;
};

Powers powers_10_20(double g) {
  const double g2 = g * g;
  const double g4 = g2 * g2;
  const double g8 = g4 * g4;
  const double g10 = g2 * g8;
  const double g16 = g8 * g8;
  const double g20 = g16 * g4;
  return {g10, g20};
}

}  // namespace

// --- Computation ----------------------------------------------------------

CommissionAudit audit_commissions(const std::vector<FundHolding>& holdings) {
  CommissionAudit audit;
  for (const auto& h : holdings) {
    const double commission = std::max(h.regular_ter - h.direct_ter, 0.0) / 100.0 * h.valuation;
    const Powers direct = powers_10_20(1.0 + (mf_gross_return - h.direct_ter / 100.0));
    const Powers regular = powers_10_20(1.0 + (mf_gross_return - h.regular_ter / 100.0));
    // Not floored: a regular plan cheaper than the direct one shows a negative loss.
    const double loss_10y = h.valuation * direct.p10 - h.valuation * regular.p10;
    const double loss_20y = h.valuation * direct.p20 - h.valuation * regular.p20;

    audit.total_valuation += h.valuation;
    audit.annual_commission += commission;
    audit.loss_10y += loss_10y;
    audit.loss_20y += loss_20y;
    audit.switch_directives.push_back(
        fmt::format("SWITCH: {} (Folio: {}) - Regular TER: {:.2f}% vs Direct: {:.2f}% -> Save ₹{:.0f}/year immediately",
                    h.scheme_name, h.folio, h.regular_ter, h.direct_ter, commission));
  }
  return audit;
}

// --- Report ---------------------------------------------------------------

void run_mf_commission_audit() {
  print_header(
      header_text("🧛 [RE5] Vampire Mutual Fund Commission & Hidden Direct Switcher", TerminalColor::yellow()));
  const auto audit = audit_commissions(demo_fund_holdings());
  print_line(" - Portfolio Valuation: ₹{:.2f} Lakhs\n", audit.total_valuation / 100000.0);
  print_line(" - Annual Distributor Commission: ₹{:.0f} / year\n", audit.annual_commission);
  print_line(" - Projected 10-Year Compounding Loss: ₹{:.2f} Lakhs\n", audit.loss_10y / 100000.0);
  print_line(" - Projected 20-Year Compounding Loss: ₹{:.2f} Lakhs\n", audit.loss_20y / 100000.0);
}

}  // namespace tarvolen
