/*
 * Checks how a form's token is accepted or refused. Each body is decoded, its last token field
 * picked out and compared with the secret: no such field gives 400, a differing value 401. The
 * comparison function is also checked by itself against plain string equality.
 */
#include "server/internal/token_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/form.hpp"
#include "server/internal/form_intake.hpp"
#include "support/tokens.hpp"

namespace stowlet::server {
namespace {

TEST(CheckToken, RequiresAByteForByteEqualToken) {
  const std::string secret(test::PRIVATE_TOKEN);
  std::string one_changed = secret;
  // Swaps only the last byte, for y if it is already x, so the copy always differs from the secret
  // at equal length.
  one_changed.back() = one_changed.back() == 'x' ? 'y' : 'x';
  struct Case {
    int line;
    std::string body;
    std::optional<RequestError> error;
  };
  // The last of repeated fields decides, for good or ill. A trailing %00 decodes to a zero byte,
  // which a comparison of C strings would overlook.
  const Case cases[] = {
      {__LINE__, "token=" + secret, std::nullopt},
      {__LINE__, "token=wrong&token=" + secret, std::nullopt},
      {__LINE__, "token=" + secret + "&token=", RequestError{"Invalid token", 401}},
      {__LINE__, "token=", RequestError{"Invalid token", 401}},
      {__LINE__, "token", RequestError{"Invalid token", 401}},
      {__LINE__, "token=" + one_changed, RequestError{"Invalid token", 401}},
      {__LINE__, "token=" + secret.substr(0, 31), RequestError{"Invalid token", 401}},
      {__LINE__, "token=" + secret + "m", RequestError{"Invalid token", 401}},
      {__LINE__, "token=" + secret + "%00", RequestError{"Invalid token", 401}},
      {__LINE__, "Token=" + secret, RequestError{"Missing token", 400}},
      {__LINE__, "url=https%3A%2F%2Fexample.com%2F&title=x", RequestError{"Missing token", 400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    const auto fields = base::decode_form(c.body);
    const auto result = check_token(last_field(fields, "token"), secret);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result);
    }
  }
}

TEST(CheckToken, ConstantTimeEqualityMatchesByteEquality) {
  // The explicit length 3 keeps the zero byte; without it the text would equal "ab".
  const std::string texts[] = {"", "a", "b", "ab", "abc", "abd", "abcd", std::string("ab\0", 3), "\xff\xfe"};
  for (const auto& a : texts) {
    for (const auto& b : texts) {
      EXPECT_EQ(constant_time_equal(a, b), a == b) << a << " vs " << b;
    }
  }
}

}  // namespace
}  // namespace stowlet::server
