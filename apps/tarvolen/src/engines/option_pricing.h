// Option pricing line: a European call under Black-Scholes, with the normal
// distribution function approximated as in Abramowitz and Stegun 26.2.17.
#pragma once

namespace tarvolen {

// Standard normal density e^(-x²/2) / √(2π).
double normal_pdf(double x);

// Abramowitz and Stegun 26.2.17 (absolute error below 7.5e-8). Negative
// arguments use the symmetry N(x) = 1 − N(−x).
double normal_cdf(double x);

// Call price for spot s, strike k, continuously compounded rate r per year,
// time to expiry t in years and volatility sigma per year. With no time or
// no volatility left the price is the discounted intrinsic value.
double black_scholes_call(double s, double k, double r, double t, double sigma);

// The add-in header and one TRV_BLACK_SCHOLES_CALL line; part of the demo only.
void run_option_pricing_line();

}  // namespace tarvolen
