// Writes an Atom document in the feed file's one byte form: the XML declaration and a line feed,
// then the elements in a fixed order without indentation, text escaped for exactly the five
// characters & < > ' ", xhtml markup as stored, dates by format_rfc3339.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "feed/atom_document.hpp"
#include "feed/byte_stream.hpp"

namespace stowlet::feed::atom {

inline constexpr std::string_view ATOM_NAMESPACE = "http://www.w3.org/2005/Atom";

// Writes the whole document to `sink`. Fails only with the sink's first error; what was written
// before it stays in the sink and nothing more is written.
[[nodiscard]] std::expected<void, std::error_code> write_document(const Document& document,
                                                                  ByteSink& sink);

// The document's bytes in memory.
[[nodiscard]] std::string write_document(const Document& document);
// Appends the document's bytes to `target`, using the room it already has.
void append_document(const Document& document, std::string& target);

}  // namespace stowlet::feed::atom
