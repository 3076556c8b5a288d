// Corporate bond yield and credit spread: the approximate yield to maturity,
// its spread over the 10-year G-Sec yield, the modified duration, and whether
// the spread stands well above what bonds of the same rating pay.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvolen {

struct CorporateBond {
  std::string isin;
  std::string issuer;
  std::string rating;              // agency and grade, e.g. "CRISIL AAA"
  double face_value = 0.0;         // rupees repaid per bond at maturity
  double price = 0.0;              // market price per bond, rupees
  double coupon_rate_pct = 0.0;    // percent of face value per year
  double years_to_maturity = 0.0;  // remaining term
};

struct BondReport {
  double ytm_pct = 0.0;
  double spread_bps = 0.0;
  double modified_duration_years = 0.0;
  bool undervalued_peer = false;
};

// Benchmark 10-year Government of India security yield, percent a year.
inline constexpr double gsec_10y_yield_pct = 6.82;

// A bond is an undervalued peer when its spread exceeds the median spread of
// its rating grade by more than this many basis points.
inline constexpr double undervalued_margin_bps = 50.0;

// Median spread over the 10-year G-Sec of bonds of the grade that ends the
// rating text ("CRISIL AAA" -> AAA), investment grades only; nullopt for any
// other grade, which is never flagged.
std::optional<double> peer_median_spread_bps(std::string_view rating);

BondReport analyze_bond(const CorporateBond& bond);

void run_bond_spread();

}  // namespace tarvolen
