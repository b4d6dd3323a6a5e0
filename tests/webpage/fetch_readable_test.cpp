#include "webpage/fetch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "support/log_capture.hpp"
#include "support/page_server.hpp"

namespace stowlet::webpage {
namespace {

using namespace std::chrono_literals;
using test::PageServer;
using test::Reply;

FetchOptions readable(std::chrono::milliseconds deadline = 10s) {
  FetchOptions options;
  options.readable = Readable::Extract;
  options.deadline = deadline;
  return options;
}

const std::string PARAGRAPH =
    "<p>The story goes on for a while, with commas, clauses and full stops. It says what happened, where it "
    "happened and why it matters to the people who read it.</p>";
const std::string ARTICLE =
    "<html><head><title>Story</title></head><body><nav><a href=\"/\">Home</a></nav>"
    "<article>" +
    PARAGRAPH + "<p><img src=\"pic.jpg\"> and more.</p>" + PARAGRAPH + "</article></body></html>";

TEST(FetchReadable, ExtractsOnlyWhenAskedAndResolvesAgainstTheFinalUrl) {
  PageServer server(test::routes({
      {"/old", Reply::redirect(301, "/articles/story.html")},
      {"/articles/story.html", Reply::html(ARTICLE)},
  }));
  const auto plain = fetch_page(server.url("/old"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->title, "Story");
  EXPECT_EQ(plain->readable, std::nullopt);

  const auto page = fetch_page(server.url("/old"), readable());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title, "Story");
  ASSERT_TRUE(page->readable);
  EXPECT_TRUE(page->readable->text.starts_with("The story goes on")) << page->readable->text;
  EXPECT_EQ(page->readable->text.find("Home"), std::string::npos);
  EXPECT_NE(page->readable->html.find("<img src=\"" + server.url("/articles/pic.jpg") + "\">"), std::string::npos)
      << page->readable->html;
}

TEST(FetchReadable, DecodesTheBodyByTheHttpCharset) {
  PageServer server(Reply::html("<title>Caf\xE9</title><body>" + PARAGRAPH +
                                    "<p>\xDC"
                                    "ber Caf\xE9.</p>" +
                                    PARAGRAPH,
                                "text/html; charset=ISO-8859-1"));
  const auto page = fetch_page(server.url("/"), readable());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title, "Caf\xC3\xA9");
  ASSERT_TRUE(page->readable);
  EXPECT_NE(page->readable->text.find("\xC3\x9C"
                                      "ber Caf\xC3\xA9."),
            std::string::npos);
}

TEST(FetchReadable, GivesNoCopyOfAPageWithoutMainText) {
  PageServer server(Reply::html("<title>Links</title><body><a href=\"/a\">a</a> <a href=\"/b\">b</a></body>"));
  const auto page = fetch_page(server.url("/"), readable());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title, "Links");
  EXPECT_EQ(page->readable, std::nullopt);
}

// The copy's own limits end it, not the page: its metadata stays, and the log says why.
TEST(FetchReadable, LeavesTheCopyOutPastItsTimeLimitOrAtAStop) {
  PageServer server(Reply::html(ARTICLE));
  std::stop_source stopping;
  stopping.request_stop();
  FetchOptions over_time = readable();
  over_time.copy_time_limit = 0ms;
  FetchOptions stopped = readable();
  stopped.stop = stopping.get_token();
  const std::pair<FetchOptions, std::string> cases[] = {
      {over_time, "WARN stowlet::webpage No readable copy of " + server.url("/") + ": it took longer than 0 ms"},
      {stopped, "INFO stowlet::webpage No readable copy of " + server.url("/") + ": the service is stopping"},
  };
  for (const auto& [options, record] : cases) {
    SCOPED_TRACE(record);
    const test::LogCapture log("info");
    const auto page = fetch_page(server.url("/"), options);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title, "Story");
    EXPECT_EQ(page->readable, std::nullopt);
    EXPECT_EQ(log.records(), std::vector<std::string>{record});
  }
}

TEST(FetchReadable, ExtractsAPageOverTheLimitFromItsFirstBytes) {
  // 20 MB: the copy is made from the first MAX_PAGE_SIZE bytes, and the whole body is still read.
  std::string body = "<title>Big</title><body>";
  while (body.size() < 20'000'000) body += PARAGRAPH;
  body += "<meta name=\"description\" content=\"at the end\">";
  PageServer server(Reply::html(body));
  const auto page = fetch_page(server.url("/"), readable(30s));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->description, "at the end");
  ASSERT_TRUE(page->readable);
  EXPECT_LE(page->readable->html.size(), article::MAX_CONTENT_SIZE);
  EXPECT_TRUE(page->readable->html.ends_with("</a></p>"));
}

}  // namespace
}  // namespace stowlet::webpage
