// The bookmark file reader (Netscape bookmarks, Pocket's HTML export), and format detection,
// on arbitrary bytes: see import_common.hpp for what it must hold to. Problems name physical
// lines of the input.
//
// Run: build/fuzz/fuzz/import_bookmarks/fuzz_import_bookmarks <scratch corpus dir> fuzz/import_bookmarks/corpus
#include <cstdint>

#include "import_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)stowlet::archive::detect_format(input);
  stowlet::fuzz::check_read(stowlet::archive::Format::Bookmarks, input, stowlet::fuzz::physical_lines(input));
  return 0;
}
