#include "http/entity_tag.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace stowlet::http {
namespace {

Request with_fields(std::string_view name, const std::vector<std::string>& values) {
  Request request;
  request.method = "GET";
  for (const auto& value : values) request.headers.push_back({std::string(name), value});
  return request;
}

TEST(EntityTag, IfNoneMatchUsesTheWeakComparisonOverEveryList) {
  const std::string current = "\"v1\"";
  const struct {
    int line;
    std::vector<std::string> fields;  // one If-None-Match field each
    std::optional<bool> expected;
  } cases[] = {
      {__LINE__, {}, std::nullopt},
      {__LINE__, {"\"v1\""}, true},
      {__LINE__, {"W/\"v1\""}, true},
      {__LINE__, {"\"v2\""}, false},
      {__LINE__, {"\"v0\", \"v1\""}, true},
      {__LINE__, {"\"v0\"", "\"v1\""}, true},
      {__LINE__, {"*"}, true},
      {__LINE__, {"\"a,b\", \"v1\""}, true},  // a comma inside a tag does not split the list
      {__LINE__, {"\"v1,x\""}, false},
      {__LINE__, {"v1"}, false},      // not quoted
      {__LINE__, {"\"V1\""}, false},  // opaque tags are compared byte for byte
      {__LINE__, {"w/\"v1\""}, false},
      {__LINE__, {"\"v1"}, false},
      {__LINE__, {"\"v1\" x, \"v2\""}, false},
      {__LINE__, {"junk, W/\"v1\""}, true},
      {__LINE__, {""}, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(if_none_match(with_fields("If-None-Match", row.fields), current), row.expected);
  }
  // A weak current tag matches its strong form.
  EXPECT_EQ(if_none_match(with_fields("If-None-Match", {"\"v1\""}), "W/\"v1\""), true);
}

}  // namespace
}  // namespace stowlet::http
