// One link as the archive keeps it: what the feed had of it when it was stowed (or what an
// import file had), its tags, and its readable copy when one was made. A plain value shared by
// the store, the import readers and the export writers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/rfc3339.hpp"

namespace stowlet::archive {

// A readable copy: the cleaned HTML and its plain text (what search reads).
struct Copy {
  std::string html;
  std::string text;
  friend bool operator==(const Copy&, const Copy&) = default;
};

struct Entry {
  std::string id;           // the feed entry's id (a tag URI); unique in the archive
  std::string url;          // the address it links to; unique in the archive
  std::string title;        // UTF-8; empty when nothing was known
  std::string description;  // UTF-8; may be empty
  std::string author;       // UTF-8; may be empty
  base::DateTime added;     // when it was stowed, with the offset it is shown with
  std::vector<std::string> tags;
  std::optional<Copy> copy;
  friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace stowlet::archive
