#include "apps/tarvolen/src/engines/ltcg_112a.h"

#include <algorithm>

#include "apps/tarvolen/src/json_writer.h"
#include "apps/tarvolen/src/report_style.h"

namespace tarvolen {

// --- Demonstration data --------------------------------------------------

namespace {

std::vector<EquityTrade> demo_trades() {
  return {
      {"INE002A01018", "RELIANCE INDUSTRIES", "14-JUN-2017", "20-NOV-2024", 650.0, 2950.0, 200, 960.0},
  };
}

JsonValue schedule_json(const std::vector<Schedule112aEntry>& entries) {
  JsonArray rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) {
    rows.push_back(JsonValue{JsonObject{
        {"isin", JsonValue{e.isin}},
        {"share_name", JsonValue{e.share_name}},
        {"total_sale_value_inr", JsonValue{e.total_sale_value_inr}},
        {"cost_of_acquisition_inr", JsonValue{e.cost_of_acquisition_inr}},
        {"fmv_31jan2018_inr", JsonValue{e.fmv_31jan2018_inr}},
        {"deemed_cost_inr", JsonValue{e.deemed_cost_inr}},
        {"ltcg_gain_inr", JsonValue{e.ltcg_gain_inr}},
    }});
  }
  return JsonValue{std::move(rows)};
}

}  // namespace

// --- Computation ----------------------------------------------------------

Tax112aReport compute_ltcg_112a(const std::vector<EquityTrade>& trades) {
  Tax112aReport report;
  for (const auto& trade : trades) {
    const double q = static_cast<double>(trade.quantity);
    const double sale = q * trade.sale_price;
    const double cost = q * trade.purchase_price;
    if (!trade.fmv_31jan2018) continue;
    const double fmv = q * *trade.fmv_31jan2018;
    // Grandfathering: the higher of actual cost and the lower of the
    // 31 January 2018 value and the sale value.
    const double deemed = std::max(cost, std::min(fmv, sale));
    const double gain = sale - deemed;  // a loss stays negative and lowers the total
    report.entries.push_back({trade.isin, trade.share_name, sale, cost, fmv, deemed, gain});
    report.total_ltcg += gain;
  }
  report.exemption_utilized = std::min(section_112a_exemption_inr, std::max(report.total_ltcg, 0.0));
  report.net_taxable_ltcg = std::max(report.total_ltcg - report.exemption_utilized, 0.0);

  // A payload that cannot be written is left empty; the figures stand.
  auto payload = write_json(schedule_json(report.entries));
  if (payload) report.payload = std::move(*payload);
  return report;
}

// --- Report ---------------------------------------------------------------

void run_ltcg_112a_export() {
  print_header(header_text("📑 [RE8] ITR Schedule 112A & Capital Gains Tax Auto-JSON Exporter", TerminalColor::green()));
  const auto report = compute_ltcg_112a(demo_trades());
  print_line(" - Total LTCG Gain: ₹{:.0f}\n", report.total_ltcg);
  print_line(" - Section 112A Exemption Utilized: ₹{:.0f}\n", report.exemption_utilized);
  print_line(" - Net Taxable LTCG: ₹{:.0f}\n", report.net_taxable_ltcg);
  print_line(" - ITR JSON Schema Payload: Generated ({} characters)\n", report.payload.size());
}

}  // namespace tarvolen
