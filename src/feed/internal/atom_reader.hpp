// Reads an Atom document from bytes with expat, without namespace processing: elements are known
// by their raw qualified names, so `feed` is the root whatever namespace it is in, and prefixed
// children are kept as extension elements. The bytes are parsed from memory in pieces that grow
// with the input, and parsing stops at the end tag of `feed`. Entity declarations are refused
// and nothing external is ever loaded, so a file cannot make the reader expand without bound.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "feed/atom_document.hpp"

namespace stowlet::feed::atom {

// The first piece handed to expat; each later one is as large as all before it, up to MAX_PIECE.
inline constexpr std::size_t FIRST_PIECE = 64 * 1024;
inline constexpr std::size_t MAX_PIECE = 256 * 1024 * 1024;
// Extension elements nest in memory (and are written recursively); deeper input is refused.
inline constexpr std::size_t MAX_EXTENSION_DEPTH = 256;

inline constexpr std::string_view UNEXPECTED_END = "unexpected end of input";
inline constexpr std::string_view NOT_A_FEED = "input did not begin with an opening feed tag";

struct ReadError {
  // One of the fixed messages above, "timestamps must be formatted by RFC3339, rather than
  // {value}", "Unsupported value of attribute type: '{value}'.", expat's message for malformed
  // XML with its position.
  std::string message;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// Reads one document from `bytes`; stops at the first error and returns no partial document.
// `first_piece` only changes how the bytes are cut for expat, never the result; tests and the
// fuzzer make it small to put piece boundaries everywhere.
[[nodiscard]] std::expected<Document, ReadError> read_document(std::string_view bytes,
                                                               std::size_t first_piece = FIRST_PIECE);

}  // namespace stowlet::feed::atom
