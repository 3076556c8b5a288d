#include "apps/tarvolen/src/engines/bond.h"

#include <array>
#include <utility>

#include "apps/tarvolen/src/report_style.h"

namespace tarvolen {

// --- Demonstration data --------------------------------------------------

namespace {

CorporateBond demo_bond() {
  return {
      .isin = "INE001A07022",
      .issuer = "Housing Development Finance Corp",
      .rating = "CRISIL AAA",
      .face_value = 1000.0,
      .price = 992.0,
      .coupon_rate_pct = 7.9,
      .years_to_maturity = 3.5,
  };
}

// Peer medians by grade, in basis points over the 10-year G-Sec: a fixed
// reference table for corporate debentures of short to medium term. The
// agency name in front of the grade does not matter.
constexpr std::array<std::pair<std::string_view, double>, 10> peer_medians = {{
    {"AAA", 90.0},
    {"AA+", 130.0},
    {"AA", 160.0},
    {"AA-", 200.0},
    {"A+", 260.0},
    {"A", 300.0},
    {"A-", 350.0},
    {"BBB+", 420.0},
    {"BBB", 480.0},
    {"BBB-", 550.0},
}};

}  // namespace

std::optional<double> peer_median_spread_bps(std::string_view rating) {
  const std::size_t space = rating.rfind(' ');
  const std::string_view grade = space == std::string_view::npos ? rating : rating.substr(space + 1);
  for (const auto& [name, median] : peer_medians) {
    if (name == grade) return median;
  }
  return std::nullopt;
}

// --- Computation ----------------------------------------------------------

BondReport analyze_bond(const CorporateBond& b) {
  BondReport r;
  const double coupon = b.face_value * b.coupon_rate_pct / 100.0;
  // Approximate yield: the coupon plus the discount spread evenly over the
  // remaining years, over the average of face value and price. Without a
  // remaining term or a positive average the yield is 0 rather than a
  // division by zero.
  const double average_price = (b.face_value + b.price) / 2.0;
  if (b.years_to_maturity > 0.0 && average_price > 0.0) {
    r.ytm_pct = (coupon + (b.face_value - b.price) / b.years_to_maturity) / average_price * 100.0;
  }
  r.spread_bps = (r.ytm_pct - gsec_10y_yield_pct) * 100.0;
  // The remaining term stands in for the Macaulay duration, yearly compounding.
  const double compounding = 1.0 + r.ytm_pct / 100.0;
  r.modified_duration_years = compounding > 0.0 ? b.years_to_maturity / compounding : 0.0;
  const auto median = peer_median_spread_bps(b.rating);
  r.undervalued_peer = median && r.spread_bps - *median > undervalued_margin_bps;
  return r;
}

// --- Report ---------------------------------------------------------------

void run_bond_spread() {
  print_header(
      header_text("📉 [EC5] Sovereign Corporate Bond Yield Curve & Credit Spread Engine", TerminalColor::blue()));
  const auto r = analyze_bond(demo_bond());
  print_line(" - YTM: {:.2f}% | Spread over G-Sec: {:.0f} bps\n", r.ytm_pct, r.spread_bps);
  print_line(" - Modified Duration: {:.2f} years | Undervalued Peer: {}\n", r.modified_duration_years,
             r.undervalued_peer);
}

}  // namespace tarvolen
