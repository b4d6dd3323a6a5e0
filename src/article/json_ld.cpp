/*
 * Finds the longest articleBody string in a set of JSON scripts: each script that mentions the key
 * is parsed and searched recursively, with one best string carried through them all.
 */
#include "article/internal/json_ld.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace stowlet::article {
namespace {

void search(const boost::json::value& value, std::string& best) {
  if (const auto* object = value.if_object()) {
    for (const auto& [key, member] : *object) {
      // Sizes are in bytes, and on a tie the first one found stays; an articleBody that is an
      // object or array is searched inside.
      if (key == "articleBody" && member.is_string() && member.get_string().size() > best.size()) {
        best.assign(member.get_string().data(), member.get_string().size());
      } else {
        search(member, best);
      }
    }
  } else if (const auto* array = value.if_array()) {
    for (const auto& element : *array) search(element, best);
  }
}

}  // namespace

std::string json_ld_article_body(const std::vector<std::string>& scripts) {
  std::string best;
  for (const std::string& script : scripts) {
    if (script.find("articleBody") == std::string::npos) continue;
    boost::json::error_code error;
    // Boost.JSON bounds the nesting (max_depth of parse_options, 32 by default).
    const boost::json::value value = boost::json::parse(script, error);
    if (error) continue;
    search(value, best);
  }
  return best;
}

}  // namespace stowlet::article
