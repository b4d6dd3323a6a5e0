/*
 * Reads an element's q parameter as whole thousandths from 0 to 1000, so that weights compare
 * exactly as integers: element_quality finds the parameter and parse_qvalue converts its digits.
 */
#include "http/internal/header_list.hpp"

namespace stowlet::http {

std::optional<int> parse_qvalue(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  // Five characters leave room for three decimals, the last at scale 1: "0.25" gives 200 + 50 =
  // 250.
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int scale = 100;
  for (const char c : text.substr(2)) {
    if (!base::is_digit(c)) return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  if (value > 1000) return std::nullopt;
  return value;
}

int element_quality(std::string_view element) {
  int quality = 1000;
  const auto semicolon = element.find(';');
  std::string_view parameters = semicolon == std::string_view::npos ? "" : element.substr(semicolon + 1);
  while (!parameters.empty()) {
    const auto next = parameters.find(';');
    const auto parameter = base::trim_ascii(parameters.substr(0, next));
    const auto equals = parameter.find('=');
    if (equals != std::string_view::npos && base::iequals(base::trim_ascii(parameter.substr(0, equals)), "q")) {
      // A malformed q counts as 0, while a missing one leaves 1000; of several, the last wins.
      quality = parse_qvalue(base::trim_ascii(parameter.substr(equals + 1))).value_or(0);
    }
    if (next == std::string_view::npos) break;
    parameters.remove_prefix(next + 1);
  }
  return quality;
}

}  // namespace stowlet::http
