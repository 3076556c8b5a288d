#include "apps/tarvolen/src/engines/family_vault.h"

#include "apps/tarvolen/src/report_style.h"

namespace tarvolen {

// --- Demonstration data --------------------------------------------------

namespace {

FamilyVault demo_vault() {
  return {
      "Sovereign Enterprise Promoters",
      {
          {"Family Private Discretionary Trust", "AABCT5512F", 1250.0, 40.0},
          {"Principal Operating HoldCo", "AAACH9921M", 480.0, 110.0},
      },
  };
}

}  // namespace

// --- Computation ----------------------------------------------------------

EstateStatement consolidate_estate(const FamilyVault& vault) {
  EstateStatement s;
  s.group_name = vault.group_name;
  for (const auto& e : vault.entities) s.total_assets_cr += e.assets_cr;
  for (const auto& e : vault.entities) s.total_liabilities_cr += e.liabilities_cr;
  s.net_worth_cr = s.total_assets_cr - s.total_liabilities_cr;
  s.solvency_ratio =
      s.total_liabilities_cr > 0.0 ? s.total_assets_cr / s.total_liabilities_cr : solvency_ratio_without_liabilities;
  return s;
}

// --- Report ---------------------------------------------------------------

void run_family_office_vault() {
  print_header(
      header_text("🛡️ [Composite Roop 2] Air-Gapped High-Net-Worth Family Office Vault", TerminalColor::green()));
  const auto s = consolidate_estate(demo_vault());
  print_line(" - Consolidated Assets: ₹{:.1f} Cr | Liabilities: ₹{:.1f} Cr\n", s.total_assets_cr,
             s.total_liabilities_cr);
  print_line(" - Net Sovereign Estate Worth: ₹{:.1f} Cr | Solvency Ratio: {:.1f}x\n", s.net_worth_cr, s.solvency_ratio);
}

}  // namespace tarvolen
