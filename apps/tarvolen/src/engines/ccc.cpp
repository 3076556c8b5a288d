#include "apps/tarvolen/src/engines/ccc.h"

#include <fmt/format.h>

#include "apps/tarvolen/src/report_style.h"

namespace tarvolen {

// --- Demonstration data --------------------------------------------------

namespace {

constexpr double ccc_days_in_year = 365.0;
constexpr double ccc_target_days = 45.0;
constexpr double ccc_borrowing_rate = 0.11;  // working-capital borrowing, per year
constexpr double rupees_per_crore = 10000000.0;

WorkingCapitalProfile demo_profile() {
  return {
      .annual_revenue = 1500000000.0,      // ₹150 Cr
      .cost_of_goods_sold = 1050000000.0,  // ₹105 Cr
      .receivables = 420000000.0,          // ₹42 Cr
      .inventory = 220000000.0,            // ₹22 Cr
      .payables = 140000000.0,             // ₹14 Cr
  };
}

// Days above the target valued at one day's revenue, in crores; 0 when there
// are none. A cycle already within target frees nothing, and a negative
// "unlocked" amount would read as money to be found rather than released.
double days_above_target_cr(double days, double annual_revenue) {
  const double excess = days - ccc_target_days;
  if (!(excess > 0.0)) return 0.0;
  return excess * annual_revenue / ccc_days_in_year / rupees_per_crore;
}

}  // namespace

// --- Computation ----------------------------------------------------------

CccReport optimize_ccc(const WorkingCapitalProfile& p) {
  CccReport r;
  // No revenue or no cost of goods: the days they measure are 0, not a division by zero.
  r.dso_days = p.annual_revenue > 0.0 ? p.receivables / p.annual_revenue * ccc_days_in_year : 0.0;
  r.dio_days = p.cost_of_goods_sold > 0.0 ? p.inventory / p.cost_of_goods_sold * ccc_days_in_year : 0.0;
  r.dpo_days = p.cost_of_goods_sold > 0.0 ? p.payables / p.cost_of_goods_sold * ccc_days_in_year : 0.0;
  r.current_ccc_days = (r.dso_days + r.dio_days) - r.dpo_days;
  r.target_ccc_days = ccc_target_days;
  r.liquidity_unlocked_cr = days_above_target_cr(r.current_ccc_days, p.annual_revenue);
  r.interest_saved_cr = r.liquidity_unlocked_cr * ccc_borrowing_rate;

  // Each lever is named only when that component alone already takes more
  // days than the whole cycle is allowed.
  if (r.dso_days > ccc_target_days) {
    r.advice_texts.push_back(fmt::format(
        "DEBTOR CHASER: DSO is {:.0f} days. Enforce 2% 10-day cash discount to compress receivables by 25 days.",
        r.dso_days));
  }
  if (r.dio_days > ccc_target_days) {
    // Valued like the liquidity above: the inventory days over target at one day's revenue.
    r.advice_texts.push_back(
        fmt::format("INVENTORY PURGE: DIO is {:.0f} days. Liquidate slow-moving SKU buffer to release ₹{:.1f} Cr.",
                    r.dio_days, days_above_target_cr(r.dio_days, p.annual_revenue)));
  }
  return r;
}

// --- Report ---------------------------------------------------------------

void run_ccc_optimizer() {
  print_header(header_text("⏱️ [RE13] B2B Working Capital & Cash Conversion Cycle (CCC) Optimizer",
                           TerminalColor::magenta()));
  const auto r = optimize_ccc(demo_profile());
  print_line(" - DSO: {:.1f} days | DIO: {:.1f} days | DPO: {:.1f} days\n", r.dso_days, r.dio_days, r.dpo_days);
  print_line(" - Current CCC: {:.1f} days -> Target: {:.1f} days\n", r.current_ccc_days, r.target_ccc_days);
  print_line(" - Liquidity Unlocked: ₹{:.2f} Cr | Annual Interest Saved: ₹{:.2f} Cr\n", r.liquidity_unlocked_cr,
             r.interest_saved_cr);
}

}  // namespace tarvolen
