/*
 * Runs the fetch command against local page servers and compares what it prints. run passes a
 * temporary file to run_fetch as its output and returns the text written there, and debug_form,
 * which shapes the title and description lines, is also tested by itself. A failed fetch is
 * ordinary output and the status stays 0, so the tests tell success from failure by the text.
 */
#include "main/internal/fetch_command.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "main/internal/commands.hpp"
#include "support/log_capture.hpp"
#include "support/page_server.hpp"

namespace stowlet::main {
namespace {

using test::PageServer;
using test::Reply;

// Lets unique_ptr close the file on every way out of run; unique_ptr does not call its deleter for
// a null pointer.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Runs the command with standard output going to a temporary file; returns what it wrote.
std::string run(const std::optional<std::string>& url, FetchOutput output = FetchOutput::Metadata) {
  std::unique_ptr<std::FILE, FileCloser> out(std::tmpfile());
  // Zero is expected of every call made through here, a missing URL and a failed fetch included.
  EXPECT_EQ(run_fetch(url, output, out.get()), 0);
  // A stream must be repositioned between writing and reading; this also flushes what is still
  // buffered.
  std::rewind(out.get());
  std::string text;
  char buffer[256];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, out.get())) > 0) text.append(buffer, got);
  return text;
}

TEST(DebugForm, EscapesAsTheCommandPrintsIt) {
  struct Case {
    int line;
    // No value and an empty one print differently: None against Some("").
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {__LINE__, std::nullopt, "None"},
      {__LINE__, "", R"(Some(""))"},
      {__LINE__, "Home", R"(Some("Home"))"},
      {__LINE__, "say \"hi\"\nthen go", R"(Some("say \"hi\"\nthen go"))"},
      {__LINE__, "a\\b\tc\rd", R"(Some("a\\b\tc\rd"))"},
      {__LINE__, std::string("nul\0here", 8), R"(Some("nul\0here"))"},
      {__LINE__, "it's fine", R"(Some("it's fine"))"},
      {__LINE__, "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "Some(\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\")"},
      // Controls, format characters, separators other than the space, private use and
      // unassigned code points, combining marks.
      {__LINE__,
       "bell\x07"
       "del\x7f",
       R"(Some("bell\u{7}del\u{7f}"))"},
      {__LINE__, "c1\xc2\x85", R"(Some("c1\u{85}"))"},
      {__LINE__, "nb\xc2\xa0sp", R"(Some("nb\u{a0}sp"))"},
      {__LINE__, "zero\xe2\x80\x8bwidth", R"(Some("zero\u{200b}width"))"},
      {__LINE__, "line\xe2\x80\xa8sep", R"(Some("line\u{2028}sep"))"},
      {__LINE__, "e\xcc\x81", R"(Some("e\u{301}"))"},
      {__LINE__, "\xee\x80\x80", R"(Some("\u{e000}"))"},
      {__LINE__, "\xcd\xb8", R"(Some("\u{378}"))"},
      {__LINE__, "\xf4\x8f\xbf\xbf", R"(Some("\u{10ffff}"))"},
      {__LINE__,
       "\xef\xbb\xbf"
       "bom",
       R"(Some("\u{feff}bom"))"},
      // Bytes that are not UTF-8 (never produced by the extraction) show as U+FFFD.
      {__LINE__, "bad\xff", "Some(\"bad\xef\xbf\xbd\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(debug_form(c.value), c.expected);
  }
}

TEST(FetchCommand, WithoutAUrlOnlyLogsAnError) {
  // An argument that is not valid UTF-8 is handled just like an absent one, down to the message.
  for (const auto& url : {std::optional<std::string>(), std::optional<std::string>("http://\xff/")}) {
    // Set up before the command runs and at the lowest level, so that an extra record of lesser
    // weight would also break the comparison.
    test::LogCapture capture("trace");
    EXPECT_EQ(run(url), "");
    EXPECT_EQ(capture.records(), std::vector<std::string>{"ERROR stowlet missing url"});
  }
}

TEST(FetchCommand, PrintsTheTitleAndDescriptionInDebugForm) {
  struct Case {
    int line;
    std::string page;
    std::string expected;
  };
  // A line end inside the title is printed as an escape, which keeps each field on one line of
  // output. Metadata under another name, such as author, does not stand in for a description.
  const Case cases[] = {
      {__LINE__, "<title>Home</title>", "title: Some(\"Home\")\ndescription: None\n"},
      {__LINE__, "<title>Say \"hi\"\nnow</title><meta name=\"description\" content=\"It's here\">",
       "title: Some(\"Say \\\"hi\\\"\\nnow\")\ndescription: Some(\"It's here\")\n"},
      {__LINE__, "<meta name=\"author\" content=\"Ann\">", "title: None\ndescription: None\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    PageServer server(Reply::html(c.page));
    EXPECT_EQ(run(server.url("/")), c.expected);
  }
}

TEST(FetchCommand, WithTextPrintsTheReadableTextAfterTheTwoLines) {
  const std::string paragraph =
      "The story goes on for a while, with commas, clauses and full stops. It says what happened, where it "
      "happened and why it matters.";
  struct Case {
    int line;
    std::string page;
    std::string expected;
  };
  // The navigation link and the heading that repeats the title are left out of the text.
  // Paragraphs and the list are set apart by a blank line, the list's items by a single line end.
  // A page with nothing but a link has no readable text and gives None.
  const Case cases[] = {
      {__LINE__,
       "<title>Story</title><body><nav><a href=/>Home</a></nav><article><h1>Story</h1><p>" + paragraph +
           "</p><ul><li>one</li><li>two</li></ul><p>" + paragraph + "</p></article>",
       "title: Some(\"Story\")\ndescription: None\ntext:\n" + paragraph + "\n\none\ntwo\n\n" + paragraph + "\n"},
      {__LINE__, "<title>Links</title><a href=/a>a</a>", "title: Some(\"Links\")\ndescription: None\ntext: None\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    PageServer server(Reply::html(c.page));
    EXPECT_EQ(run(server.url("/"), FetchOutput::Text), c.expected);
  }
  // A failed fetch prints its line alone, with or without --text.
  PageServer missing(test::routes({}));
  EXPECT_EQ(run(missing.url("/missing"), FetchOutput::Text),
            "unable to fetch page: HTTP request was unsuccessful: Not Found (404)\n");
}

TEST(FetchCommand, PrintsAFailedFetchOnStandardOutput) {
  PageServer server(test::routes({}));
  EXPECT_EQ(run(server.url("/missing")), "unable to fetch page: HTTP request was unsuccessful: Not Found (404)\n");

  // Here the connection itself fails, so there is no status to report, only the system's reason.
  const test::RefusingPort refusing;
  EXPECT_EQ(run(refusing.url("/")), "unable to fetch page: HTTP error: Connection refused\n");

  // Not an http or https URL: handed to the fetcher all the same, which refuses it.
  const std::string refused = run("localhost/page");
  // Just the start and the final line end are fixed; the reason in between is left to the fetcher.
  EXPECT_TRUE(refused.starts_with("unable to fetch page: HTTP error: ")) << refused;
  EXPECT_EQ(refused.back(), '\n');
}

}  // namespace
}  // namespace stowlet::main
