// The JSON readers (Omnivore's metadata, Wallabag's export, stowlet's JSON lines), and format
// detection, on arbitrary bytes: see import_common.hpp for what they must hold to. Problems
// name a record: never more than the input has bytes, and for JSON lines a physical line.
//
// Run: build/fuzz/fuzz/import_json/fuzz_import_json <scratch corpus dir> fuzz/import_json/corpus
#include <cstdint>

#include "import_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using stowlet::archive::Format;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)stowlet::archive::detect_format(input);
  stowlet::fuzz::check_read(Format::OmnivoreMetadata, input, input.size() + 1);
  stowlet::fuzz::check_read(Format::Wallabag, input, input.size() + 1);
  stowlet::fuzz::check_read(Format::JsonLines, input, stowlet::fuzz::physical_lines(input));
  return 0;
}
