// Writes an Atom document in the feed file's one byte form: the XML declaration and a line feed,
// then the elements in a fixed order without indentation, text escaped for exactly the five
// characters & < > ' ", xhtml markup as stored, dates by append_rfc3339. The bytes go into
// memory; the feed store writes them to the file.
#pragma once

#include <string>
#include <string_view>

#include "feed/atom_document.hpp"

namespace stowlet::feed::atom {

inline constexpr std::string_view ATOM_NAMESPACE = "http://www.w3.org/2005/Atom";

// The document's bytes.
[[nodiscard]] std::string write_document(const Document& document);
// Appends the document's bytes to `target`, using the room it already has.
void append_document(const Document& document, std::string& target);

}  // namespace stowlet::feed::atom
