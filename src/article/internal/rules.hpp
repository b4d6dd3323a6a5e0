// The rules of the main-content pass have names, and each can be switched off: article_score
// measures what a rule is worth by scoring without it, and the tests check that every rule has
// a case that fails without it. Extraction itself always runs with every rule on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace stowlet::article {

struct RuleSwitches {
  // The names of the rules left out.
  std::vector<std::string> off;
  [[nodiscard]] bool on(std::string_view name) const {
    for (const std::string& name_off : off) {
      if (name_off == name) return false;
    }
    return true;
  }
};

// Ratios are written in percent throughout: `part` is more than, or at least, `percent` percent
// of `whole`.
[[nodiscard]] constexpr bool over_percent(double part, double whole, double percent) {
  return part * 100 > whole * percent;
}
[[nodiscard]] constexpr bool at_least_percent(double part, double whole, double percent) {
  return part * 100 >= whole * percent;
}

}  // namespace stowlet::article
