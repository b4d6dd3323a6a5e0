// What feed readers make of a feed whose entries carry readable copies: the RFC 4287 grammar
// (jing), feedparser (Debian's python3-feedparser) and newsboat, run as the programs they are
// against a feed file made by Feed::add_link and served from loopback. The tools come from
// `STOWLET_TEST_TOOLS=1 scripts/install-deps`; a missing one fails its test, it never passes by
// skipping.
#include <gtest/gtest.h>

#include <boost/url/parse.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "feed/feed.hpp"
#include "support/files.hpp"
#include "support/page_server.hpp"
#include "support/process.hpp"

namespace stowlet::feed {
namespace {

using namespace std::chrono;
using test::run_process;

// Where Debian's packages put the programs (feedparser belongs to Debian's own python3).
std::string tool(const std::string& name) {
  const std::string path = "/usr/bin/" + name;
  EXPECT_TRUE(std::filesystem::exists(path)) << path << " is missing: run STOWLET_TEST_TOOLS=1 scripts/install-deps";
  return path;
}

struct Copy {
  std::string title;
  std::string html;
  std::string shown;  // a line of text a reader must show of it
  // The same markup as feedparser's sanitiser writes it back (void elements closed with " />",
  // attributes in name order), where that differs.
  std::string read_as = {};
};

// Readable copies in the clean subset as an extraction writes them: headings, paragraphs with
// links and emphasis, lists, a quote, a figure, code, a table, text in several scripts, and the
// characters that need escaping in HTML and again in XML.
const std::vector<Copy>& copies() {
  static const std::vector<Copy> all = {
      {"A long read",
       "<h2>Caf\u00e9 society &amp; its critics</h2><p>The <em>whole</em> story, told <strong>offline</strong>, "
       "with <a href=\"https://example.org/more?a=1&amp;b=2\">a link</a> and 3 &lt; 4 &gt; 2.</p>"
       "<ul><li>one</li><li>two</li></ul><blockquote><p>A quoted line.</p></blockquote>"
       "<figure><img src=\"https://example.org/i.png\" alt=\"A picture\" width=\"640\" height=\"480\">"
       "<figcaption>The caption</figcaption></figure><hr>"
       "<p><a href=\"https://example.org/long-read\">Read the whole page</a></p>",
       "A quoted line.",
       "<h2>Caf\u00e9 society &amp; its critics</h2><p>The <em>whole</em> story, told <strong>offline</strong>, "
       "with <a href=\"https://example.org/more?a=1&amp;b=2\">a link</a> and 3 &lt; 4 &gt; 2.</p>"
       "<ul><li>one</li><li>two</li></ul><blockquote><p>A quoted line.</p></blockquote>"
       "<figure><img alt=\"A picture\" height=\"480\" src=\"https://example.org/i.png\" width=\"640\" />"
       "<figcaption>The caption</figcaption></figure><hr />"
       "<p><a href=\"https://example.org/long-read\">Read the whole page</a></p>"},
      {"Code and tables",
       "<h3>Listing</h3><pre><code>if (a &lt; b &amp;&amp; c) {\n  return \"x\";\n}</code></pre>"
       "<table><tr><th>Name</th><th>Value</th></tr><tr><td>H<sub>2</sub>O</td><td>10<sup>3</sup></td></tr>"
       "</table><p>Line one<br>line two</p>",
       "Line one",
       "<h3>Listing</h3><pre><code>if (a &lt; b &amp;&amp; c) {\n  return \"x\";\n}</code></pre>"
       "<table><tr><th>Name</th><th>Value</th></tr><tr><td>H<sub>2</sub>O</td><td>10<sup>3</sup></td></tr>"
       "</table><p>Line one<br />line two</p>"},
      {"\u041d\u043e\u0432\u043e\u0441\u0442\u0438",
       "<p>\u0422\u0435\u043a\u0441\u0442 \u0441\u0442\u0430\u0442\u044c\u0438. \u65e5\u672c\u8a9e\u306e"
       "\u6587\u7ae0\u3002</p><ol><li>'single' and \"double\" quotes</li></ol>",
       "\u0422\u0435\u043a\u0441\u0442 \u0441\u0442\u0430\u0442\u044c\u0438."},
  };
  return all;
}

class Readers : public testing::Test {
 protected:
  void SetUp() override {
    const sys_days day = year{2024} / 5 / 1;
    Feed feed = Feed::create(feed_path(), [&] { return Instant(day); }).value();
    int minute = 0;
    const auto add = [&](std::string_view url, PageInfo page) {
      const Instant at = day + minutes{++minute};
      ASSERT_TRUE(feed.add_link(boost::urls::parse_uri(url).value(), std::move(page), [&] { return at; }));
    };
    // Entries without content beside them: a page with none found and a video.
    add("https://example.org/nothing", PageInfo{"No copy", "Only a description", {}, {}});
    add("https://www.youtube.com/watch?v=abc123", PageInfo{"A video", "About it", {}, "<p>Not stored</p>"});
    int n = 0;
    for (const Copy& copy : copies()) {
      add("https://example.org/article/" + std::to_string(n++),
          PageInfo{copy.title, "Its description", "A. Writer", copy.html});
    }
    ASSERT_TRUE(feed.save());
    bytes_ = test::read_file(feed_path());
  }

  [[nodiscard]] std::string feed_path() const { return directory_.file("links.xml"); }

  test::TempDir directory_;
  std::string bytes_;
};

TEST_F(Readers, FeedWithContentPassesTheAtomSchema) {
  const std::string schema = std::string(STOWLET_READERS_DIR) + "/atom.rnc";
  const auto valid = run_process(tool("jing"), {"-c", schema, feed_path()}, test::clean_environment());
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out, "");

  // The grammar does catch a fault in content: markup where html content holds only text.
  std::string broken = bytes_;
  const std::size_t at = broken.find("&lt;h2&gt;");
  ASSERT_NE(at, std::string::npos);
  broken.replace(at, 10, "<h2>");
  broken.replace(broken.find("&lt;/h2&gt;"), 11, "</h2>");
  std::ofstream(directory_.file("broken.xml"), std::ios::binary) << broken;
  const auto invalid =
      run_process(tool("jing"), {"-c", schema, directory_.file("broken.xml")}, test::clean_environment());
  EXPECT_NE(invalid.status, 0);
  EXPECT_NE(invalid.out.find("not allowed"), std::string::npos) << invalid.out;
}

TEST_F(Readers, FeedparserReadsEachContentWithoutComplaint) {
  // One line per entry: its title, then its content's type and value or "-" (JSON, so that any
  // character survives the trip).
  const std::string script =
      "import feedparser, json, sys\n"
      "d = feedparser.parse(open(sys.argv[1], 'rb').read())\n"
      "print(json.dumps([int(d.bozo), str(d.get('bozo_exception', ''))], ensure_ascii=False))\n"
      "for e in d.entries:\n"
      "    c = e.get('content')\n"
      "    print(json.dumps([e.title] + ([c[0].type, c[0].value] if c else ['-']), ensure_ascii=False))\n";
  const auto result = run_process(tool("python3"), {"-c", script, feed_path()}, test::clean_environment());
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> expected = {"[0, \"\"]", "[\"No copy\", \"-\"]", "[\"A video\", \"-\"]"};
  const auto json = [](std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    return out + "\"";
  };
  for (const Copy& copy : copies()) {
    expected.push_back("[" + json(copy.title) + ", \"text/html\", " +
                       json(copy.read_as.empty() ? copy.html : copy.read_as) + "]");
  }
  std::vector<std::string> lines;
  std::string line;
  for (std::istringstream in(result.out); std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, expected);
}

TEST_F(Readers, NewsboatShowsTheText) {
  test::PageServer server(test::Reply::html(bytes_, "application/atom+xml"));
  const std::string home = directory_.path();
  std::ofstream(directory_.file("urls")) << server.url("/feed") << "\n";
  std::ofstream(directory_.file("config")) << "";
  const std::vector<std::string> files = {"-u", directory_.file("urls"),  "-c", directory_.file("cache.db"),
                                          "-C", directory_.file("config")};
  auto environment = test::clean_environment({{"HOME", home}, {"TERM", "xterm"}});

  std::vector<std::string> reload = files;
  reload.insert(reload.end(), {"-x", "reload", "print-unread"});
  const auto reloaded = run_process(tool("newsboat"), reload, environment);
  ASSERT_EQ(reloaded.status, 0) << reloaded.out << reloaded.err;
  EXPECT_EQ(reloaded.out, std::to_string(copies().size() + 2) + " unread articles\n");

  // As a person reads it: newsboat in a terminal (tmux on a socket of this test's own), the
  // feed opened and its first article shown.
  const std::string socket = directory_.file("tmux.socket");
  // Ends tmux and the newsboat in it however the test ends.
  struct Terminal {
    std::string tmux, socket;
    std::map<std::string, std::string> environment;
    ~Terminal() { (void)run_process(tmux, {"-S", socket, "kill-server"}, environment); }
  } terminal{tool("tmux"), socket, environment};
  std::string command = tool("newsboat");
  for (const std::string& word : files) command += " '" + word + "'";
  ASSERT_EQ(
      run_process(tool("tmux"), {"-S", socket, "new-session", "-d", "-x", "120", "-y", "50", command}, environment)
          .status,
      0);
  const auto screen = [&] { return run_process(tool("tmux"), {"-S", socket, "capture-pane", "-p"}, environment).out; };
  // Waits, bounded, for the screen to show `text`.
  const auto shows = [&](std::string_view text) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  EXPECT_TRUE(shows("stowlet")) << screen();
  (void)run_process(tool("tmux"), {"-S", socket, "send-keys", "Enter"}, environment);
  // newsboat lists the newest first: the last copy.
  const Copy& newest = copies().back();
  EXPECT_TRUE(shows(newest.title)) << screen();
  (void)run_process(tool("tmux"), {"-S", socket, "send-keys", "Enter"}, environment);
  EXPECT_TRUE(shows(newest.shown)) << screen();
}

}  // namespace
}  // namespace stowlet::feed
