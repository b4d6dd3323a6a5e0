/*
 * Collects up to three weights, in thousandths, from the Accept-Encoding elements and picks the
 * coding once all are read; an unset weight means "not listed", which is distinct from a listed 0.
 */
#include "http/content_coding.hpp"

#include <optional>

#include "base/ascii.hpp"
#include "http/internal/header_list.hpp"

namespace stowlet::http {

ContentCoding preferred_content_coding(const Request& request) {
  std::optional<int> gzip;
  std::optional<int> identity;
  std::optional<int> any;
  const int fields = for_each_list_element(request, "Accept-Encoding", [&](std::string_view element) {
    const auto coding = base::trim_ascii(element.substr(0, element.find(';')));
    std::optional<int>* weight = nullptr;
    if (base::iequals(coding, "gzip") || base::iequals(coding, "x-gzip")) weight = &gzip;
    if (base::iequals(coding, "identity")) weight = &identity;
    if (coding == "*") weight = &any;
    // Only an unset weight is filled, so "gzip;q=0, x-gzip" keeps 0 and refuses gzip.
    if (weight != nullptr && !*weight) *weight = element_quality(element);
  });
  if (fields == 0) return ContentCoding::Identity;
  const int gzip_weight = gzip.value_or(any.value_or(0));
  if (gzip_weight == 0) return ContentCoding::Identity;
  const std::optional<int> identity_weight = identity ? identity : any;
  // Strictly greater, so a tie such as 500 against 500 goes to gzip.
  if (identity_weight && *identity_weight > gzip_weight) return ContentCoding::Identity;
  return ContentCoding::Gzip;
}

}  // namespace stowlet::http
