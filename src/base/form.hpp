// The lenient application/x-www-form-urlencoded parser of the WHATWG URL Standard (section
// 5.1, "urlencoded parsing"), shared by the form bodies of the POST endpoints and the queries
// of video links. It never fails: every input yields a sequence of pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stowlet::base {

struct FormField {
  std::string name;
  std::string value;
  friend bool operator==(const FormField&, const FormField&) = default;
};

// One name or value: "+" becomes a space, "%" with two hex digits becomes that byte (any other
// "%" stays as it is), and the bytes are read as UTF-8 with U+FFFD for ill-formed sequences.
[[nodiscard]] std::string decode_form_text(std::string_view text);

// The pairs in order: the text split at every "&", empty pieces skipped, each piece split at
// its first "=" (a piece without one is a name with an empty value), both halves decoded.
[[nodiscard]] std::vector<FormField> decode_form(std::string_view text);

// The value of the last pair named `name`, as decode_form would give it, or nullopt when there
// is none; only the names that may decode to `name` and that one value are decoded, so one
// small field of a large form is read at the cost of a scan.
[[nodiscard]] std::optional<std::string> last_form_value(std::string_view text, std::string_view name);

}  // namespace stowlet::base
