#include "apps/tarvolen/src/engines/ltcg_112a.h"

#include <gtest/gtest.h>

namespace tarvolen {
namespace {

EquityTrade trade(double purchase, double sale, std::uint32_t quantity, std::optional<double> fmv) {
  return {"INE000000000", "TEST SHARE", "01-JAN-2017", "01-JAN-2024", purchase, sale, quantity, fmv};
}

TEST(Ltcg112a, DemonstrationTradeAndPayload) {
  const auto r = compute_ltcg_112a(
      {{"INE002A01018", "RELIANCE INDUSTRIES", "14-JUN-2017", "20-NOV-2024", 650.0, 2950.0, 200, 960.0}});
  ASSERT_EQ(r.entries.size(), 1u);
  const auto& e = r.entries[0];
  EXPECT_EQ(e.total_sale_value_inr, 590000.0);
  EXPECT_EQ(e.cost_of_acquisition_inr, 130000.0);
  EXPECT_EQ(e.fmv_31jan2018_inr, 192000.0);
  EXPECT_EQ(e.deemed_cost_inr, 192000.0);
  EXPECT_EQ(e.ltcg_gain_inr, 398000.0);
  EXPECT_EQ(r.total_ltcg, 398000.0);
  EXPECT_EQ(r.exemption_utilized, 125000.0);
  EXPECT_EQ(r.net_taxable_ltcg, 273000.0);
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"isin\": \"INE002A01018\",\n"
      "    \"share_name\": \"RELIANCE INDUSTRIES\",\n"
      "    \"total_sale_value_inr\": 590000.0,\n"
      "    \"cost_of_acquisition_inr\": 130000.0,\n"
      "    \"fmv_31jan2018_inr\": 192000.0,\n"
      "    \"deemed_cost_inr\": 192000.0,\n"
      "    \"ltcg_gain_inr\": 398000.0\n"
      "  }\n"
      "]";
  EXPECT_EQ(r.payload, expected);
  EXPECT_EQ(r.payload.size(), 257u);
}

struct GainCase {
  const char* name;
  std::vector<EquityTrade> trades;
  double deemed;  // of the first entry, when there is one
  double total;
  double exemption;
  double net;
};

TEST(Ltcg112a, GrandfatheringAndExemption) {
  const std::vector<GainCase> cases = {
      // 10 shares: cost 1000, sale 1500
      {"fair value above sale: deemed cost is the sale value", {trade(100.0, 150.0, 10, 200.0)}, 1500.0, 0.0, 0.0, 0.0},
      {"fair value below cost: deemed cost is the cost", {trade(100.0, 150.0, 10, 80.0)}, 1000.0, 500.0, 500.0, 0.0},
      {"sale below cost: a loss", {trade(100.0, 70.0, 10, 90.0)}, 1000.0, -300.0, 0.0, 0.0},
      {"total exactly at the exemption", {trade(100.0, 1350.0, 100, 100.0)}, 10000.0, 125000.0, 125000.0, 0.0},
      {"total just above the exemption", {trade(100.0, 1350.01, 100, 100.0)}, 10000.0, 125001.0, 125000.0, 1.0},
      {"a loss lowers the total of a gain",
       {trade(100.0, 200.0, 1000, 100.0), trade(100.0, 50.0, 1000, 100.0)},
       100000.0,
       50000.0,
       50000.0,
       0.0},
      {"a trade without a fair value adds nothing",
       {trade(100.0, 300.0, 1000, std::nullopt), trade(100.0, 200.0, 10, 100.0)},
       1000.0,
       1000.0,
       1000.0,
       0.0},
  };
  for (const auto& c : cases) {
    const auto r = compute_ltcg_112a(c.trades);
    ASSERT_FALSE(r.entries.empty()) << c.name;
    EXPECT_EQ(r.entries[0].deemed_cost_inr, c.deemed) << c.name;
    EXPECT_NEAR(r.total_ltcg, c.total, 1e-6) << c.name;
    EXPECT_NEAR(r.exemption_utilized, c.exemption, 1e-6) << c.name;
    EXPECT_NEAR(r.net_taxable_ltcg, c.net, 1e-6) << c.name;
  }
}

TEST(Ltcg112a, TradesWithoutFairValueGiveAnEmptyPayload) {
  for (const auto& trades :
       {std::vector<EquityTrade>{}, std::vector<EquityTrade>{trade(10.0, 20.0, 5, std::nullopt)}}) {
    const auto r = compute_ltcg_112a(trades);
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(r.payload, "[]");
    EXPECT_EQ(r.total_ltcg, 0.0);
    EXPECT_EQ(r.exemption_utilized, 0.0);
    EXPECT_EQ(r.net_taxable_ltcg, 0.0);
  }
}

TEST(Ltcg112a, PayloadKeepsNonAsciiNamesAndEscapesQuotes) {
  auto t = trade(100.0, 200.0, 1, 100.0);
  t.share_name = "टाटा \"A\"";
  const auto r = compute_ltcg_112a({t});
  EXPECT_NE(r.payload.find("\"share_name\": \"टाटा \\\"A\\\"\","), std::string::npos) << r.payload;
}

TEST(Ltcg112a, UnwritablePayloadIsEmptyAndTotalsStand) {
  auto t = trade(100.0, 200.0, 10, 100.0);
  t.share_name = "BROKEN \xff NAME";
  const auto r = compute_ltcg_112a({t});
  EXPECT_EQ(r.payload, "");
  EXPECT_EQ(r.total_ltcg, 1000.0);
  EXPECT_EQ(r.exemption_utilized, 1000.0);
}

}  // namespace
}  // namespace tarvolen
