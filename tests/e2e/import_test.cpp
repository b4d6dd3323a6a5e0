// Runs `stowlet import` and `stowlet export` as processes: streams and exit statuses, an import
// with --fetch killed with SIGKILL and started again, and an import beside the service adding
// links to the same archive.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/page_server.hpp"
#include "support/process.hpp"
#include "support/tokens.hpp"

namespace stowlet::test {
namespace {

using namespace std::chrono_literals;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a process is started on it.
void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A bookmark file of `count` links to `base`/0, `base`/1, ...
std::string bookmarks(const std::string& base, std::size_t count, std::size_t first = 0) {
  std::string html = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
  for (std::size_t i = first; i < first + count; ++i) {
    // Each link gets its own date, 1600000000 plus its number, so none of them counts as undated
    // in the import's summary.
    html += "<DT><A HREF=\"" + base + std::to_string(i) + "\" ADD_DATE=\"" + std::to_string(1600000000 + i) +
            "\">Link " + std::to_string(i) + "</A>\n";
  }
  return html + "</DL><p>\n";
}

// Counts newlines, not text after the last one. The JSON export writes one entry per line, so this
// is the number of exported links.
std::size_t lines_in(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The steps share one archive and depend on their order: the second import finds the link that the
// first one stored.
TEST(ImportCommand, StreamsAndExitStatuses) {
  TempDir dir;
  const std::string archive = dir.file("archive.db");
  write_file(dir.file("good.csv"), "title,url,time_added,tags,status\nA,https://a.example/,1700000000,x|y,unread\n");
  write_file(dir.file("bad.csv"), "title,url,time_added,tags,status\nB,javascript:x,1700000000,,unread\n");

  auto result = run_process(stowlet_binary(), {"import", archive, dir.file("good.csv")}, clean_environment());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Imported 1, already there 0, invalid 0, undated 0, fetched 0, failed to fetch 0\n");
  EXPECT_EQ(result.err, "");

  // Problems in one file do not stop the others. The good file's link is already there, while the
  // refused row and the missing file each add one to `invalid`, giving 2 and exit status 1.
  result = run_process(stowlet_binary(),
                       {"import", archive, dir.file("good.csv"), dir.file("bad.csv"), dir.file("none.csv")},
                       clean_environment());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Imported 0, already there 1, invalid 2, undated 0, fetched 0, failed to fetch 0\n");
  EXPECT_EQ(result.err, dir.file("bad.csv") + ":2: Not an http or https address: javascript:x\n" +
                            dir.file("none.csv") + ": No such file or directory\n");

  // The tags given as `x|y` in the CSV come out separated by a comma in the bookmark format.
  result = run_process(stowlet_binary(), {"export", archive}, clean_environment());
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("<DT><A HREF=\"https://a.example/\" ADD_DATE=\"1700000000\" TAGS=\"x,y\">A</A>\n"),
            std::string::npos)
      << result.out;
  result = run_process(stowlet_binary(), {"export", "--format", "json", archive}, clean_environment());
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out.starts_with("{\"id\":\"tag:stowlet.org,2024:")) << result.out;
  EXPECT_EQ(lines_in(result.out), 1u);

  result = run_process(stowlet_binary(), {"export", dir.file("missing.db")}, clean_environment());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Unable to open archive at " + dir.file("missing.db") + ": No such file or directory\n");
  // A failed export must not leave an empty archive behind at the mistyped path.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db")));

  // A directory exists but cannot be opened as an archive. Only the start of the message is
  // compared, so the reason after it may vary.
  result = run_process(stowlet_binary(), {"import", dir.path(), dir.file("good.csv")}, clean_environment());
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("Unable to open archive at " + dir.path() + ": ")) << result.err;
}

// Killed while it fetches, and started again, the import fetches only what it had not: the
// pages in flight at the kill (at most --jobs) a second time, none a third. Interrupted, it
// lets the fetches in flight finish, sums up and says how to go on.
TEST(ImportCommand, ResumesItsFetchesAfterSigkillAndInterruption) {
  // With two jobs and a pause of 150 ms per page, 30 pages take at least 15 rounds, or 2.25 s.
  // That leaves room to stop the import twice before it is done.
  constexpr std::size_t LINKS = 30;
  constexpr std::size_t JOBS = 2;
  PageServer pages([](const ReceivedRequest& request) {
    // The title differs per page, and the paragraph gives each page text to keep, which the last
    // check of this test relies on.
    const std::string body = "<html><head><title>Page " + request.target + "</title></head><body><p>" +
                             std::string(300, 'w') + "</p></body></html>";
    Reply reply;
    reply.pause(150ms);
    reply.send("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    return reply;
  });
  TempDir dir;
  const std::string archive = dir.file("archive.db");
  const std::string links = dir.file("links.html");
  write_file(links, bookmarks(pages.url("/page/"), LINKS));
  const std::vector<std::string> args = {"import", "--fetch", "--jobs", std::to_string(JOBS), archive, links};
  {
    Child first(stowlet_binary(), args, clean_environment());
    // Waiting for requests, not for a time, makes sure the kill lands during the fetches. Of these
    // 8 at most 2 can still be in flight.
    ASSERT_TRUE(pages.wait_for_requests(8, 20s));
    first.signal(SIGKILL);
    EXPECT_EQ(first.wait().status, 128 + SIGKILL);
  }
  {
    Child interrupted(stowlet_binary(), args, clean_environment());
    // The target is relative to what the server has already seen, for example 8 + 4 = 12, so this
    // run has made requests of its own when the signal comes.
    ASSERT_TRUE(pages.wait_for_requests(pages.requests().size() + 4, 20s));
    interrupted.signal(SIGINT);
    const auto result = interrupted.wait();
    EXPECT_EQ(result.status, 1);
    // All 30 links are already there although the first run was killed, so links are stored before
    // their pages are fetched. How many were fetched depends on timing, hence the pattern.
    EXPECT_TRUE(std::regex_match(result.out, std::regex("Imported 0, already there 30, invalid 0, undated 0, "
                                                        "fetched [0-9]+, failed to fetch 0\n")))
        << result.out;
    EXPECT_TRUE(
        result.err.ends_with("Stopped: the pages not fetched yet are fetched by the next import with --fetch\n"))
        << result.err;
  }
  // Taken after the interrupted run has ended, so the difference later on counts the last run's
  // requests only.
  const std::size_t before = pages.requests().size();
  const auto second = run_process(stowlet_binary(), args, clean_environment(), 60s);
  EXPECT_EQ(second.status, 0) << second.err;
  const auto requests = pages.requests();
  std::set<std::string> targets;
  for (const auto& request : requests) targets.insert(request.target);
  // The set drops repeats: 30 different targets mean no page was missed. The total may reach 32,
  // because only the pages in flight at the SIGKILL may be requested twice.
  EXPECT_EQ(targets.size(), LINKS);
  EXPECT_LE(requests.size(), LINKS + JOBS);
  const std::size_t fetched_again = requests.size() - before;
  // The summary must agree with the number of requests the server itself received.
  EXPECT_EQ(second.out, "Imported 0, already there " + std::to_string(LINKS) + ", invalid 0, undated 0, fetched " +
                            std::to_string(fetched_again) + ", failed to fetch 0\n");
  // Without a terminal: no progress line below a hundred links but the last.
  const std::string done = std::to_string(fetched_again);
  // `regex_match` must cover the whole stream, so a second progress line would fail it. Only the
  // rate is left open.
  EXPECT_TRUE(
      std::regex_match(second.err, std::regex("Fetched " + done + " of " + done + ", [0-9.]+ links/s, 0 failed\n")))
      << second.err;

  const auto exported = run_process(stowlet_binary(), {"export", "--format", "json", archive}, clean_environment());
  EXPECT_EQ(lines_in(exported.out), LINKS);
  // Pages fetched before the kill and before the interruption must have kept their content too,
  // not just those of the last run.
  EXPECT_EQ(exported.out.find("\"content_html\":null"), std::string::npos);
}

// The service adds links to the archive while an import writes to it: both finish and every
// link of both is there.
TEST(ImportCommand, RunsBesideTheServiceOnTheSameArchive) {
  // The files cover separate ranges, the second one 2000 to 3999, so each import reports 2000 new
  // links and none already there.
  constexpr std::size_t FILES = 4;
  constexpr std::size_t PER_FILE = 2000;
  constexpr std::size_t ADDED = 20;
  TempDir dir;
  const std::string archive = dir.file("archive.db");
  for (std::size_t i = 0; i < FILES; ++i) {
    write_file(dir.file(std::to_string(i) + ".html"), bookmarks("https://imported.example/", PER_FILE, i * PER_FILE));
  }
  PageServer pages(Reply::html("<title>Added</title>"));
  // Port 0 lets the system choose a free port, so the real one has to be read from standard error
  // once the service is up.
  Child service(stowlet_binary(), {dir.file("feed.xml")},
                clean_environment({{"STOWLET_PRIVATE_TOKEN", std::string(PRIVATE_TOKEN)},
                                   {"STOWLET_FEED_TOKEN", std::string(FEED_TOKEN)},
                                   {"STOWLET_PORT", "0"},
                                   {"STOWLET_ARCHIVE", archive}}));
  ASSERT_TRUE(service.wait_for_stderr("Feed available at", 10s)) << service.err_so_far();
  std::smatch match;
  // A named copy is needed because `match` keeps iterators into the string it searched.
  const std::string err = service.err_so_far();
  ASSERT_TRUE(std::regex_search(err, match, std::regex(R"(127\.0\.0\.1:(\d+)/feed/)")));
  const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));

  std::vector<std::string> answers;
  // Only this thread touches `answers` until the join, so no lock is needed. Until then the main
  // thread must not use an ASSERT: an early return would destroy a joinable thread and terminate
  // the test program.
  std::thread adds([&] {
    for (std::size_t i = 0; i < ADDED; ++i) {
      RawClient client(port);
      // The address goes into the form unescaped, which works only while it contains no `&`, `+`
      // or `%`.
      const std::string body =
          "token=" + std::string(PRIVATE_TOKEN) + "&url=" + pages.url("/added/" + std::to_string(i));
      client.send(
          "POST /add HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded"
          "\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body);
      const auto response = client.read_response(false, 20s);
      // The placeholder keeps one entry per add, so a missing reply shows up in the comparison
      // below at its own position.
      answers.push_back(response ? response->body : "no answer");
    }
  });
  for (std::size_t i = 0; i < FILES; ++i) {
    // The imports run one after another, each as a new process, while the other thread keeps
    // adding through the service.
    const auto imported = run_process(stowlet_binary(), {"import", archive, dir.file(std::to_string(i) + ".html")},
                                      clean_environment(), 60s);
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "Imported " + std::to_string(PER_FILE) +
                                ", already there 0, invalid 0, undated 0, fetched 0, failed to fetch 0\n");
  }
  adds.join();
  EXPECT_EQ(answers, std::vector<std::string>(ADDED, "Added\n"));
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait().status, 0);

  const auto exported = run_process(stowlet_binary(), {"export", "--format", "json", archive}, clean_environment());
  EXPECT_EQ(exported.status, 0);
  // 4 × 2000 imported links and 20 added ones make 8020 lines, so neither writer lost or overwrote
  // the other's links.
  EXPECT_EQ(lines_in(exported.out), FILES * PER_FILE + ADDED);
}

}  // namespace
}  // namespace stowlet::test
