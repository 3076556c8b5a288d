#include "apps/tarvolen/src/engines/option_pricing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace tarvolen {
namespace {

TEST(OptionPricing, DemonstrationPriceToTheLastBit) {
  const double price = black_scholes_call(24500.0, 24500.0, 0.065, 0.25, 0.16);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(price), 0x408EE66E313C2E20u) << price;
  EXPECT_EQ(price, 988.8038048459603);
}

TEST(OptionPricing, NormalDistributionValues) {
  EXPECT_EQ(normal_cdf(0.0), 0.5000000005248086);
  EXPECT_EQ(normal_cdf(1.0), 0.8413447404368684);
  EXPECT_EQ(normal_cdf(0.243125), 0.5960456693196343);
  EXPECT_EQ(normal_cdf(0.16312500000000002), 0.5647900002047874);
  EXPECT_EQ(normal_pdf(0.243125), 0.38732412041792025);
  EXPECT_EQ(normal_pdf(0.0), 0.3989422804014327);  // 1/sqrt(2 pi)
}

TEST(OptionPricing, NegativeArgumentsUseSymmetry) {
  // Not at 0 itself: the approximation's N(0) is a hair above one half.
  for (double x : {1e-9, 0.16312500000000002, 1.0, 2.5, 8.0}) {
    EXPECT_EQ(normal_cdf(-x), 1.0 - normal_cdf(x)) << x;
  }
  EXPECT_NEAR(normal_cdf(-1.0), 0.15865525393145707, 1e-7);  // within the approximation's error
  EXPECT_EQ(normal_cdf(-INFINITY), 0.0);
  EXPECT_EQ(normal_cdf(INFINITY), 1.0);
}

TEST(OptionPricing, NoVolatilityOrNoTimeGivesDiscountedIntrinsicValue) {
  EXPECT_EQ(black_scholes_call(110.0, 100.0, 0.05, 1.0, 0.0), 14.877057549928594);  // 110 - 100 e^-0.05
  EXPECT_EQ(black_scholes_call(90.0, 100.0, 0.05, 0.0, 0.2), 0.0);
  EXPECT_EQ(black_scholes_call(110.0, 100.0, 0.05, 0.0, 0.2), 10.0);
}

}  // namespace
}  // namespace tarvolen
