#include "apps/tarvolen/src/engines/option_pricing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "apps/tarvolen/src/report_style.h"

namespace tarvolen {

// --- Demonstration data --------------------------------------------------

namespace {

// As the line shows them: 24500, 24500, 6.5%, 3M, 16%.
constexpr double demo_spot = 24500.0;
constexpr double demo_strike = 24500.0;
constexpr double demo_rate = 6.5 / 100.0;
constexpr double demo_years = 3.0 / 12.0;
constexpr double demo_volatility = 16.0 / 100.0;

// Abramowitz and Stegun 26.2.17.
constexpr double as_p = 0.2316419;
constexpr double as_b1 = 0.319381530;
constexpr double as_b2 = -0.356563782;
constexpr double as_b3 = 1.781477937;
constexpr double as_b4 = -1.821255978;
constexpr double as_b5 = 1.330274429;

}  // namespace

// --- Computation ----------------------------------------------------------

double normal_pdf(double x) { return std::exp(-x * x / 2.0) / std::sqrt(2.0 * std::numbers::pi); }

double normal_cdf(double x) {
  if (x < 0.0) return 1.0 - normal_cdf(-x);
  const double t = 1.0 / (1.0 + as_p * x);
  // Each power formed on its own and the terms added left to right: the
  // nested form rounds differently in the last bits and the price is pinned
  // to the last bit.
  const double t2 = t * t;
  const double t3 = t2 * t;
  const double t4 = t3 * t;
  const double t5 = t4 * t;
  const double s = as_b1 * t + as_b2 * t2 + as_b3 * t3 + as_b4 * t4 + as_b5 * t5;
  return 1.0 - normal_pdf(x) * s;
}

double black_scholes_call(double s, double k, double r, double t, double sigma) {
  const double discounted_strike = k * std::exp(-r * t);
  const double sigma_root_t = sigma * std::sqrt(t);
  // d1 would divide by zero: the option is worth its discounted intrinsic value.
  if (!(sigma_root_t > 0.0)) return std::max(s - discounted_strike, 0.0);
  const double d1 = (std::log(s / k) + (r + sigma * sigma / 2.0) * t) / sigma_root_t;
  const double d2 = d1 - sigma_root_t;
  return s * normal_cdf(d1) - discounted_strike * normal_cdf(d2);
}

// --- Report ---------------------------------------------------------------

void run_option_pricing_line() {
  print_header(header_text("📊 [RE11] Universal Excel & Google Sheets Local Quant XLL Add-in", TerminalColor::yellow()));
  const double price = black_scholes_call(demo_spot, demo_strike, demo_rate, demo_years, demo_volatility);
  print_line(" - TRV_BLACK_SCHOLES_CALL(24500, 24500, 6.5%, 3M, 16%): ₹{:.2f}\n", price);
}

}  // namespace tarvolen
