// The Pocket and Instapaper CSV readers, and format detection, on arbitrary bytes: see
// import_common.hpp for what they must hold to. Problems name physical lines of the input.
//
// Run: build/fuzz/fuzz/import_csv/fuzz_import_csv <scratch corpus dir> fuzz/import_csv/corpus
#include <cstdint>

#include "import_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)stowlet::archive::detect_format(input);
  const std::size_t lines = stowlet::fuzz::physical_lines(input);
  stowlet::fuzz::check_read(stowlet::archive::Format::PocketCsv, input, lines);
  stowlet::fuzz::check_read(stowlet::archive::Format::InstapaperCsv, input, lines);
  return 0;
}
