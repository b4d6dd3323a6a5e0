/*
 * Checks how handle_feed answers a request and what the logo and page texts contain. The two
 * handler tests point a feed::Store at a path in a temporary directory, pass it with the request
 * from get_feed to the handler, and look at the status and the body variant: a FileBody on
 * success, the error page as a string on failure. The assets test calls no handler and searches
 * the texts directly.
 */
#include "server/feed_endpoint.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "server/assets.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace stowlet::server {
namespace {

http::Request get_feed() {
  http::Request request;
  request.method = "GET";
  request.target = "/feed/x";
  return request;
}

TEST(FeedEndpoint, StreamsTheFileOpenedBeforeASaveReplacedIt) {
  test::TempDir directory;
  const feed::Store store(directory.file("feed.xml"));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file, so the seven bytes are on disk before the handler opens it.
  std::ofstream(store.path()) << "<feed/>";
  const auto response = handle_feed(get_feed(), store);
  EXPECT_EQ(response.status, 200);
  ASSERT_TRUE(std::holds_alternative<http::FileBody>(response.body));
  const auto& file = std::get<http::FileBody>(response.body);
  EXPECT_EQ(file.size, 7u);
  // A save replaces the file by rename; the open descriptor still reads the old bytes.
  std::ofstream(directory.file("feed.tmp")) << "<new/>";
  std::filesystem::rename(directory.file("feed.tmp"), store.path());
  // Zero-filled and longer than the content: pread adds no terminator, so the string_view built
  // from this array ends at the zero after the seventh byte.
  char bytes[16] = {};
  EXPECT_EQ(::pread(file.fd.get(), bytes, sizeof bytes, 0), 7);
  EXPECT_EQ(std::string_view(bytes), "<feed/>");
}

TEST(FeedEndpoint, FileThatCannotBeServedGivesTheErrorPage) {
  test::TempDir directory;
  const struct {
    int line;
    std::string path;
    std::string record;
  } cases[] = {
      {__LINE__, directory.file("missing.xml"), "Unable to open feed file: No such file or directory"},
      {__LINE__, directory.path(), "Unable to open feed file: Is a directory"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    test::LogCapture log("error");
    const feed::Store store(row.path);
    const auto response = handle_feed(get_feed(), store);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(std::get<std::string>(response.body), assets::ERROR_HTML);
    // Comparing the whole vector also fails on a second record, so one failed request must log
    // exactly once.
    EXPECT_EQ(log.messages(), std::vector<std::string>{row.record});
  }
}

TEST(Assets, LogoAndPagesHaveTheirRequiredParts) {
  const std::string_view logo = assets::LOGO_SVG;
  EXPECT_TRUE(logo.starts_with(
      R"(<svg fill="none" xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 48 48">)"));
  EXPECT_TRUE(logo.ends_with("</svg>"));
  // Counts occurrences by searching again one character past the last hit, so overlapping matches
  // count too.
  const auto count = [](std::string_view text, std::string_view part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count(logo, "<path "), 8u);
  EXPECT_EQ(count(logo, "<rect "), 1u);
  EXPECT_EQ(count(logo, "<circle "), 1u);
  EXPECT_EQ(count(logo, "<"), 11u + 1u);  // the ten shapes, the svg element and its end tag
  EXPECT_GT(count(logo, "#F5844E"), 0u);

  EXPECT_EQ(count(assets::INDEX_HTML, "\n{{logo}}\n"), 1u);
  EXPECT_EQ(count(assets::INDEX_HTML, "<code>{{feed}}</code>"), 1u);
  EXPECT_NE(assets::NOT_FOUND_HTML.find("<p>\xF0\x9F\x98\xBE Meow. This page could not be found.</p>"),
            std::string_view::npos);
  EXPECT_NE(assets::ERROR_HTML.find("<p>\xF0\x9F\x98\xBF Dangit something went wrong.</p>"), std::string_view::npos);
  for (const auto page : {assets::INDEX_HTML, assets::NOT_FOUND_HTML, assets::ERROR_HTML}) {
    EXPECT_TRUE(page.ends_with("</html>\n"));
  }
}

}  // namespace
}  // namespace stowlet::server
