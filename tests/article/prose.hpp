// Running text for the article tests: long enough, with punctuation, to read as an article's
// paragraph, and named by its topic so that a test can look for it ("The first story").
#pragma once

#include <string>
#include <string_view>

namespace stowlet::article {

inline std::string prose(std::string_view topic) {
  return "The " + std::string(topic) +
         " story goes on for a while, with commas, clauses and full stops. It says what happened, "
         "where it happened and why it matters to the people who read it.";
}

}  // namespace stowlet::article
