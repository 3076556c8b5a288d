// Family office estate consolidation: the balance sheets of a family group's
// entities added into one estate, with its net worth and solvency ratio.
// Every figure is in crores of rupees.
#pragma once

#include <string>
#include <vector>

namespace tarvolen {

struct FamilyEntity {
  std::string name;
  std::string pan;  // tax identifier, ten characters
  double assets_cr = 0.0;
  double liabilities_cr = 0.0;
};

struct FamilyVault {
  std::string group_name;
  std::vector<FamilyEntity> entities;
};

struct EstateStatement {
  std::string group_name;
  double total_assets_cr = 0.0;
  double total_liabilities_cr = 0.0;
  double net_worth_cr = 0.0;
  double solvency_ratio = 0.0;  // assets per unit of liabilities; 999.0 without liabilities
};

// Stands in for the ratio of a group whose liabilities are 0 or less.
inline constexpr double solvency_ratio_without_liabilities = 999.0;

// Entities' figures are simply added; intra-group holdings are not eliminated.
EstateStatement consolidate_estate(const FamilyVault& vault);

void run_family_office_vault();

}  // namespace tarvolen
