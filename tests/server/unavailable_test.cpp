#include "server/internal/unavailable.hpp"

#include <gtest/gtest.h>

#include <string>

#include "http/options.hpp"

namespace stowlet::server {
namespace {

TEST(UnavailableAnswer, Says503WhyAndWhenToTryAgain) {
  const struct {
    int line;
    http::Unavailable reason;
    std::string body;
  } cases[] = {
      {__LINE__, http::Unavailable::BodyBudget, "Failed: Too many requests at once, try again later\n"},
      {__LINE__, http::Unavailable::QueueFull, "Failed: Too many links waiting, try again later\n"},
      {__LINE__, http::Unavailable::Stopping, "Failed: Service is stopping\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    const auto response = unavailable_answer(row.reason);
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(std::get<std::string>(response.body), row.body);
    ASSERT_NE(response.header("Retry-After"), nullptr);
    EXPECT_EQ(*response.header("Retry-After"), std::to_string(http::RETRY_AFTER.count()));
    ASSERT_NE(response.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*response.header("Content-Type"), "text/plain; charset=UTF-8");
  }
}

}  // namespace
}  // namespace stowlet::server
