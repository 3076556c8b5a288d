// Cash conversion cycle: days sales outstanding + days inventory outstanding
// − days payables outstanding, against a 45-day target, and the working
// capital (and its interest) that reaching the target would free.
#pragma once

#include <string>
#include <vector>

namespace tarvolen {

// All amounts in rupees; revenue and cost of goods cover one year, the rest
// are balances at the time of measurement.
struct WorkingCapitalProfile {
  double annual_revenue = 0.0;
  double cost_of_goods_sold = 0.0;
  double receivables = 0.0;
  double inventory = 0.0;
  double payables = 0.0;
};

struct CccReport {
  double dso_days = 0.0;
  double dio_days = 0.0;
  double dpo_days = 0.0;
  double current_ccc_days = 0.0;
  double target_ccc_days = 0.0;
  double liquidity_unlocked_cr = 0.0;  // 0 when the cycle is already at or below target
  double interest_saved_cr = 0.0;      // per year, on the liquidity unlocked
  // "DEBTOR CHASER: ..." when DSO alone exceeds the target cycle, then
  // "INVENTORY PURGE: ..." when DIO alone does. Part of the result for a
  // caller that acts on the advice; the report does not print it, so today
  // only the engine's tests (tests/apps/ccc_test.cpp) read it.
  std::vector<std::string> advice_texts;
};

CccReport optimize_ccc(const WorkingCapitalProfile& profile);

void run_ccc_optimizer();

}  // namespace tarvolen
