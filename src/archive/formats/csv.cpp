#include "archive/internal/csv.hpp"

#include <algorithm>

#include "archive/import_formats.hpp"

namespace stowlet::archive {

CsvReader::CsvReader(std::string_view bytes, char separator, std::size_t field_limit)
    : bytes_(bytes), separator_(separator), field_limit_(field_limit == 0 ? MAX_CSV_FIELD_SIZE : field_limit) {}

bool CsvReader::take_line_break() {
  if (at_ >= bytes_.size()) return false;
  if (bytes_[at_] == '\r') {
    ++at_;
    if (at_ < bytes_.size() && bytes_[at_] == '\n') ++at_;
  } else if (bytes_[at_] == '\n') {
    ++at_;
  } else {
    return false;
  }
  ++line_;
  return true;
}

std::optional<CsvRecord> CsvReader::next() {
  while (!unclosed_ && at_ < bytes_.size()) {
    CsvRecord record;
    record.line = line_;
    std::string field;
    bool ended = false;
    // Appends [from, to) to the field, up to the limit.
    const auto keep = [&](std::size_t from, std::size_t to) {
      const std::size_t room = field_limit_ - std::min(field.size(), field_limit_);
      if (to - from > room) record.oversized = true;
      field.append(bytes_.data() + from, std::min(to - from, room));
    };
    const auto end_field = [&] {
      if (record.fields.size() < MAX_CSV_FIELDS) record.fields.push_back(std::move(field));
      field.clear();
    };
    while (!ended) {
      if (at_ < bytes_.size() && bytes_[at_] == '"') {
        const std::size_t opened_on = line_;
        ++at_;
        // Inside the quotes: up to the quote that is not doubled.
        while (true) {
          const std::size_t quote = bytes_.find('"', at_);
          if (quote == std::string_view::npos) {
            unclosed_ = opened_on;
            return std::nullopt;
          }
          // Line breaks inside count as physical lines.
          for (std::size_t i = at_; i < quote; ++i) {
            if (bytes_[i] == '\n' || (bytes_[i] == '\r' && (i + 1 >= bytes_.size() || bytes_[i + 1] != '\n'))) ++line_;
          }
          keep(at_, quote);
          at_ = quote + 1;
          if (at_ < bytes_.size() && bytes_[at_] == '"') {
            keep(at_, at_ + 1);
            ++at_;
            continue;
          }
          break;
        }
      }
      // Unquoted text, or what follows a closing quote: up to a separator or a line break.
      std::size_t end = at_;
      while (end < bytes_.size() && bytes_[end] != separator_ && bytes_[end] != '\n' && bytes_[end] != '\r') ++end;
      keep(at_, end);
      at_ = end;
      end_field();
      if (at_ < bytes_.size() && bytes_[at_] == separator_) {
        ++at_;
        continue;
      }
      take_line_break();
      ended = true;
    }
    // An empty line is no record.
    if (record.fields.size() == 1 && record.fields[0].empty() && !record.oversized) continue;
    return record;
  }
  return std::nullopt;
}

}  // namespace stowlet::archive
