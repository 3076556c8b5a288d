// Section 112A long-term capital gains on listed equity: the grandfathered
// cost for lots held on 31 January 2018, the annual exemption, and the rows
// of the return's Schedule 112A as a JSON payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvolen {

// One sold lot of a listed share. The dates are carried for reference only.
struct EquityTrade {
  std::string isin;
  std::string share_name;
  std::string purchase_date;    // DD-MON-YYYY
  std::string sale_date;        // DD-MON-YYYY
  double purchase_price = 0.0;  // rupees per share
  double sale_price = 0.0;      // rupees per share
  std::uint32_t quantity = 0;
  // Fair market value per share on 31 January 2018; present only for a lot
  // held on that day, and only such lots enter the schedule.
  std::optional<double> fmv_31jan2018;
};

// One row of Schedule 112A; the field order is the key order of the payload.
struct Schedule112aEntry {
  std::string isin;
  std::string share_name;
  double total_sale_value_inr = 0.0;
  double cost_of_acquisition_inr = 0.0;
  double fmv_31jan2018_inr = 0.0;
  double deemed_cost_inr = 0.0;
  double ltcg_gain_inr = 0.0;
};

struct Tax112aReport {
  std::vector<Schedule112aEntry> entries;  // in trade order
  std::string payload;                     // JSON of entries; empty if it could not be written
  double total_ltcg = 0.0;
  double exemption_utilized = 0.0;
  double net_taxable_ltcg = 0.0;
};

// Applied once to the total of a run.
inline constexpr double section_112a_exemption_inr = 125000.0;

Tax112aReport compute_ltcg_112a(const std::vector<EquityTrade>& trades);

void run_ltcg_112a_export();

}  // namespace tarvolen
