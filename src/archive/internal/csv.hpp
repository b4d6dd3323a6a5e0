// A CSV reader by RFC 4180, lenient as spreadsheets are: records end at CR LF, LF or a lone
// CR; a field in double quotes may hold separators, line breaks and doubled quotes; text
// after a closing quote is kept. Each record knows the physical line it starts on. Bounded:
// a field keeps at most MAX_CSV_FIELD_SIZE bytes (the record is then marked), a record at
// most MAX_CSV_FIELDS fields (the rest are passed over).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stowlet::archive {

inline constexpr std::size_t MAX_CSV_FIELDS = 256;

struct CsvRecord {
  std::size_t line = 0;  // from 1
  std::vector<std::string> fields;
  bool oversized = false;  // a field was longer than MAX_CSV_FIELD_SIZE and was cut
};

class CsvReader {
 public:
  // `bytes` must outlive the reader. A byte order mark is the caller's to remove.
  explicit CsvReader(std::string_view bytes, char separator = ',', std::size_t field_limit = 0);

  // The next record that is not an empty line; empty at the end of the file, and after a
  // quoted field that never closes (unclosed() then says where it began).
  [[nodiscard]] std::optional<CsvRecord> next();
  [[nodiscard]] std::optional<std::size_t> unclosed() const { return unclosed_; }

 private:
  // Passes over one line break at `at_` (CR LF counts as one), counting it.
  bool take_line_break();

  std::string_view bytes_;
  char separator_;
  std::size_t field_limit_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::optional<std::size_t> unclosed_;
};

}  // namespace stowlet::archive
