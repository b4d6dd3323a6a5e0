/*
 * Parses one content type with a quoted, escaped parameter: the quotes and backslash leave the
 * value, while the type and parameter names keep their letter case.
 */
#include "server/internal/media_type.hpp"

#include <gtest/gtest.h>

namespace stowlet::server {
namespace {

TEST(ParseMediaType, UnquotesParameterValues) {
  const auto media = parse_media_type("Text/HTML; Charset=\"a\\\"b\"; q=1");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->type, "Text");
  EXPECT_EQ(media->subtype, "HTML");
  ASSERT_EQ(media->parameters.size(), 2U);
  EXPECT_EQ(media->parameters[0].name, "Charset");
  EXPECT_EQ(media->parameters[0].value, "a\"b");
  EXPECT_EQ(media->parameters[1].value, "1");
}

}  // namespace
}  // namespace stowlet::server
