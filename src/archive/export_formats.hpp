// Writing the archive out: the Netscape bookmark file every browser and bookmark tool imports,
// and stowlet's JSON lines, one object per entry, which import reads back to the same entries.
// Each writer appends to a string; the caller writes it out in pieces of its choosing.
//
//   std::string out;
//   append_bookmarks_head(out);
//   for (each entry) append_bookmark(out, entry);   // write out and clear as it grows
//   append_bookmarks_tail(out);
#pragma once

#include <string>

#include "archive/entry.hpp"

namespace stowlet::archive {

// The declaration, the title and the opening of the one list.
void append_bookmarks_head(std::string& out);
// <DT><A HREF ADD_DATE TAGS>title</A>, and <DD>description when there is one. ADD_DATE is in
// whole seconds since 1970; a comma inside a tag becomes a space, as TAGS separates by commas.
void append_bookmark(std::string& out, const Entry& entry);
void append_bookmarks_tail(std::string& out);

// One line: {"id","url","title","description","author","added","tags","content_html",
// "content_text"} and a line feed; `added` in RFC 3339, the two content fields null without
// a copy.
void append_json_line(std::string& out, const Entry& entry);

}  // namespace stowlet::archive
