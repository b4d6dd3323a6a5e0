/*
 * Builds bare GET requests from a table of Accept-Encoding values and checks which coding
 * preferred_content_coding picks for each; the rows do not depend on one another.
 */
#include "http/content_coding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stowlet::http {
namespace {

// Adds one header entry per value: an empty list leaves the field out, while a list holding ""
// sends the field with no value.
Request with_fields(std::string_view name, const std::vector<std::string>& values) {
  Request request;
  request.method = "GET";
  for (const auto& value : values) request.headers.push_back({std::string(name), value});
  return request;
}

// A named entry beats "*": in "gzip;q=0.5, *" gzip keeps 0.5 while identity takes 1 from the star
// and wins. On equal weights gzip wins, as in "identity;q=0.5, gzip;q=0.5".
TEST(ContentCoding, AcceptEncodingChoosesGzipOnlyWhenItsWeightWins) {
  using enum ContentCoding;
  const struct {
    // The row's own source line, printed by SCOPED_TRACE when that row fails.
    int line;
    std::vector<std::string> fields;  // one Accept-Encoding field each
    ContentCoding expected;
  } cases[] = {
      {__LINE__, {}, Identity},  // no preference stated
      {__LINE__, {""}, Identity},
      {__LINE__, {"gzip"}, Gzip},
      {__LINE__, {"GZip"}, Gzip},
      {__LINE__, {"x-gzip"}, Gzip},
      {__LINE__, {"gzip, deflate, br"}, Gzip},  // feedparser, curl --compressed
      {__LINE__, {"deflate, br"}, Identity},
      {__LINE__, {"deflate", "gzip"}, Gzip},
      {__LINE__, {"gzip;q=0"}, Identity},
      {__LINE__, {"gzip; Q=0.000"}, Identity},
      {__LINE__, {"gzip;q=0.001"}, Gzip},
      {__LINE__, {"gzip;q=1.5"}, Identity},  // not a qvalue: weight 0
      {__LINE__, {"gzip;level=9;q=0.5"}, Gzip},
      {__LINE__, {"*"}, Gzip},
      {__LINE__, {"*;q=0"}, Identity},
      {__LINE__, {"gzip;q=0, *"}, Identity},
      {__LINE__, {"*, gzip;q=0"}, Identity},
      {__LINE__, {"br, *;q=0.5"}, Gzip},
      {__LINE__, {"gzip;q=0.5, *"}, Identity},  // "*" weighs identity at 1
      {__LINE__, {"identity;q=1, gzip;q=0.5"}, Identity},
      {__LINE__, {"identity;q=0.5, gzip;q=0.5"}, Gzip},
      {__LINE__, {"identity;q=0, gzip;q=0.2"}, Gzip},
      {__LINE__, {"identity"}, Identity},
      {__LINE__, {"identity, gzip"}, Gzip},
      {__LINE__, {"gzip, gzip;q=0"}, Gzip},  // the first entry counts
      {__LINE__, {" , gzip ,"}, Gzip},
      {__LINE__, {"gzipped"}, Identity},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(preferred_content_coding(with_fields("Accept-Encoding", row.fields)), row.expected);
  }
}

}  // namespace
}  // namespace stowlet::http
