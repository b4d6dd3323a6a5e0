// Reads an Atom document from bytes with expat, without namespace processing: elements are known
// by their raw qualified names, so `feed` is the root whatever namespace it is in, and prefixed
// children are kept as extension elements. Input is taken in reads of READ_CHUNK bytes and
// nothing is read after the end tag of `feed`. Entity declarations are refused and nothing
// external is ever loaded, so a file cannot make the reader expand without bound.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "feed/atom_document.hpp"
#include "feed/byte_stream.hpp"

namespace stowlet::feed::atom {

inline constexpr std::size_t READ_CHUNK = 8192;
// Extension elements nest in memory (and are written recursively); deeper input is refused.
inline constexpr std::size_t MAX_EXTENSION_DEPTH = 256;

inline constexpr std::string_view UNEXPECTED_END = "unexpected end of input";
inline constexpr std::string_view NOT_A_FEED = "input did not begin with an opening feed tag";

struct ReadError {
  // One of the fixed messages above, "timestamps must be formatted by RFC3339, rather than
  // {value}", "Unsupported value of attribute type: '{value}'.", expat's message for malformed
  // XML with its position, or "I/O error: {error}" when the source fails.
  std::string message;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// Reads one document from `source`; stops at the first error and returns no partial document.
[[nodiscard]] std::expected<Document, ReadError> read_document(ByteSource& source);
[[nodiscard]] std::expected<Document, ReadError> read_document(std::string_view bytes);

}  // namespace stowlet::feed::atom
