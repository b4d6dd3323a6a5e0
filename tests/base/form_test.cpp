#include "base/form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stowlet::base {
namespace {

TEST(DecodeForm, FollowsTheUrlencodedParser) {
  struct Case {
    int line;
    std::string body;
    std::vector<FormField> fields;
  };
  const Case cases[] = {
      {__LINE__, "", {}},
      {__LINE__, "a=b", {{"a", "b"}}},
      {__LINE__, "a", {{"a", ""}}},
      {__LINE__, "a=", {{"a", ""}}},
      {__LINE__, "=b", {{"", "b"}}},
      {__LINE__, "&&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {__LINE__, "a=b=c", {{"a", "b=c"}}},
      {__LINE__, "title=a+b%20c", {{"title", "a b c"}}},
      {__LINE__, "url=%zz", {{"url", "%zz"}}},
      {__LINE__, "a=%&b=%4&c=%4g&d=100%", {{"a", "%"}, {"b", "%4"}, {"c", "%4g"}, {"d", "100%"}}},
      {__LINE__, "%41%62=%2B+%2b", {{"Ab", "+ +"}}},
      {__LINE__, "%3D=%26", {{"=", "&"}}},
      {__LINE__, "t=%E2%82%AC%e2%82%ac", {{"t", "\u20ac\u20ac"}}},
      {__LINE__, "t=%FF", {{"t", "\uFFFD"}}},
      {__LINE__, "t=%E2%82", {{"t", "\uFFFD"}}},
      {__LINE__, "t=\xC3\xA9\xFF", {{"t", "\u00e9\uFFFD"}}},
      {__LINE__, "t=%00", {{"t", std::string(1, '\0')}}},
      {__LINE__, "url=https%3A%2F%2Fexample.com%2F%3Fq%3D1%26r%3D2", {{"url", "https://example.com/?q=1&r=2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    EXPECT_EQ(decode_form(c.body), c.fields);
  }
}

}  // namespace
}  // namespace stowlet::base
