/*
 * Holds the form-body decoder to a table of exact field lists, in order, then holds
 * last_form_value to a result derived from decode_form. The second test compares the two functions
 * only with each other, so a rule that changes in both alike shows up in the table alone.
 */
#include "base/form.hpp"

#include <gtest/gtest.h>

#include <optional>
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
  // Splitting comes before decoding: "%3D=%26" splits at its one raw '=' and then becomes the name
  // "=" with the value "&". Empty pieces between '&' give no field, yet "=b" gives one with an
  // empty name.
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

// One field read alone gives what the whole form's last field of that name holds.
TEST(DecodeForm, LastValueAgreesWithTheWholeForm) {
  const std::string bodies[] = {"",
                          "token=a",
                          "token",
                          "token=a&token=b",
                          "token=a&token",
                          "tokens=a&xtoken=b&toke=c",
                          "%74%6F%6B%65%6E=%2Bx+y&file=big",
                          "file=%74oken&token=z",
                          "t%6fken=one&&token=two%zz&",
                          "file=" + std::string(1000, 'x') + "&token=last"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    std::optional<std::string> expected;
    for (const FormField& field : decode_form(body)) {
      // Overwriting leaves the last match, so "token=a&token" expects an empty string, while
      // nullopt remains only when no decoded name matches.
      if (field.name == "token") expected = field.value;
    }
    EXPECT_EQ(last_form_value(body, "token"), expected);
  }
}

}  // namespace
}  // namespace stowlet::base
