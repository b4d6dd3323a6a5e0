// POST /import and POST /export on the wire: the page's file into the archive under its own
// body limit, the summary and problems it answers, and the bookmark file of the archive.
#include "server/internal/import_endpoint.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <fmt/format.h>

#include "server/internal/export_endpoint.hpp"
#include "server_fixture.hpp"

namespace stowlet::server {
namespace {

using namespace std::chrono_literals;

std::string encoded(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

class ImportEndpoint : public ServerFixture {
 protected:
  void start_with_archive() {
    auto opened = archive::Archive::open(directory_.file("archive.db"), 2000ms);
    ASSERT_TRUE(opened) << opened.error().text();
    archive_ = std::move(*opened);
    start();
  }

  test::HttpResponse post(std::string_view target, std::string_view body) { return post_form(target, body); }

  std::string import_body(std::string_view file, std::string_view name) {
    return fmt::format("token={}&name={}&file={}", PRIVATE_TOKEN, encoded(name), encoded(file));
  }
};

TEST_F(ImportEndpoint, WithoutAnArchiveBothRoutesSaySoOnceTheTokenHasPassed) {
  start();
  for (const char* target : {"/import", "/export"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(post(target, "token=wrong&file=x").status, 401);
    const auto response = post(target, fmt::format("token={}&file=x", PRIVATE_TOKEN));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"status":"error","message":"No archive"})");
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
  }
}

TEST_F(ImportEndpoint, ImportsTheFileAndExportsTheArchive) {
  start_with_archive();
  const auto response = post("/import", import_body("title,url,time_added,tags,status\n"
                                                    "Tides,https://tides.example/,1700000000,sea,unread\n"
                                                    "No address,,1700000001,,unread\n"
                                                    "Undated & <odd>,https://odd.example/,never,,unread\n",
                                                    "pocket.csv"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Type"), "application/json");
  EXPECT_EQ(
      response.body,
      R"({"status":"ok","summary":"Imported 2, already there 0, invalid 1, undated 1, fetched 0, failed to fetch 0",)"
      R"("problems":["pocket.csv:3: No address"]})");
  EXPECT_EQ(archive_->size().value(), 2u);

  const auto exported = post("/export", fmt::format("token={}", PRIVATE_TOKEN));
  EXPECT_EQ(exported.status, 200);
  EXPECT_EQ(exported.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(exported.header("Content-Disposition"), "attachment; filename=\"stowlet.html\"");
  EXPECT_TRUE(exported.body.starts_with("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n")) << exported.body;
  EXPECT_NE(exported.body.find("<DT><A HREF=\"https://tides.example/\" ADD_DATE=\"1700000000\" TAGS=\"sea\">Tides</A>"),
            std::string::npos)
      << exported.body;
  EXPECT_NE(exported.body.find(">Undated &amp; &lt;odd&gt;</A>"), std::string::npos);

  // The same file again: all there already; an unknown file is named.
  const auto again =
      post("/import", import_body("title,url,time_added\nTides,https://tides.example/,1\n", "again.csv"));
  EXPECT_NE(again.body.find("\"Imported 0, already there 1, invalid 0,"), std::string::npos) << again.body;
  const auto unknown = post("/import", import_body("just some text", "notes.txt"));
  EXPECT_NE(unknown.body.find(R"("problems":["notes.txt: Unknown format"])"), std::string::npos) << unknown.body;
  EXPECT_EQ(post("/import", fmt::format("token={}&name=x", PRIVATE_TOKEN)).body,
            R"({"status":"error","message":"Missing file"})");
}

TEST_F(ImportEndpoint, TakesBodiesUpToItsOwnLimitAndListsAHundredProblems) {
  start_with_archive();
  // Over the 1 MiB of the other routes: 300 bad rows and 20,000 good ones.
  std::string csv = "title,url,time_added\n";
  for (int i = 0; i < 300; ++i) csv += "bad,javascript:void(0),1\n";
  for (int i = 0; i < 20000; ++i) csv += fmt::format("Link {},https://many.example/{},1700000000\n", i, i);
  const std::string body = import_body(csv, "many.csv");
  ASSERT_GT(body.size(), 1u << 20);
  const auto response = post("/import", body);
  ASSERT_EQ(response.status, 200) << response.body;
  boost::system::error_code error;
  const auto document = boost::json::parse(response.body, error);
  ASSERT_FALSE(error);
  EXPECT_EQ(document.at("summary").as_string(),
            "Imported 20000, already there 0, invalid 300, undated 0, fetched 0, failed to fetch 0");
  EXPECT_EQ(document.at("problems").as_array().size(), MAX_LISTED_PROBLEMS);
  EXPECT_EQ(document.at("problems").as_array().at(0).as_string(),
            "many.csv:2: Not an http or https address: javascript:void(0)");

  // The other routes keep theirs.
  EXPECT_EQ(
      post("/add", fmt::format("token={}&url=https://a.example/&title={}", PRIVATE_TOKEN, std::string(2 << 20, 'x')))
          .status,
      413);

  const auto too_large = post("/import", import_body(std::string(IMPORT_BODY_LIMIT, 'x'), "huge.csv"));
  EXPECT_EQ(too_large.status, 413);
  EXPECT_EQ(too_large.body, R"({"status":"error","message":"The file is larger than 16 MiB, the most the page sends: )"
                            R"(import it with the stowlet import command"})");
}

// The token is checked before the one import is taken: a client without it never holds it, and
// learns nothing of whether an import runs.
TEST(ImportSlot, IsTakenOnlyOnceTheTokenHasPassed) {
  std::atomic<bool> importing = true;
  auto answer = [&](std::string body) {
    http::Request request;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = std::move(body);
    return handle_import(request, PRIVATE_TOKEN, nullptr, importing);
  };
  // The status of the answer, the work done if it is work.
  const auto status = [](http::Answer given) {
    if (auto* work = std::get_if<http::Work>(&given)) return (*work)().status;
    return std::get<http::Response>(given).status;
  };
  EXPECT_EQ(status(answer("file=" + std::string(1000, 'x') + "&token=wrong")), 401);
  EXPECT_EQ(status(answer("file=x")), 400);
  EXPECT_EQ(status(answer(fmt::format("file=x&token={}", PRIVATE_TOKEN))), 503);
  importing = false;
  EXPECT_EQ(status(answer("token=wrong&file=x")), 401);
  EXPECT_FALSE(importing.load());

  // A form of thousands of pieces is no form the page sends: its token is checked once it is
  // decoded, in the work, which holds the import meanwhile.
  std::string pieces;
  for (int i = 0; i < 5000; ++i) pieces += "&x";
  EXPECT_EQ(status(answer("token=wrong" + pieces)), 401);
  EXPECT_FALSE(importing.load());
  EXPECT_EQ(status(answer(fmt::format("token={}&file=x", PRIVATE_TOKEN) + pieces)), 404);  // no archive here
  importing = true;
  EXPECT_EQ(status(answer("token=wrong" + pieces)), 503);
}

}  // namespace
}  // namespace stowlet::server
