/*
 * Covers the making of feed ids and the life of a Feed: creating it, saving it, reading it back
 * and reporting what went wrong. The clock and the random source are passed in as functions, so
 * fixed_now and the two byte sources make results predictable or force a failure. Documents are
 * compared directly or through atom::write_document. Tests that touch the disk work in a temporary
 * directory.
 */
#include "feed/feed.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/url/parse.hpp>
#include <fstream>

#include "base/constants.hpp"
#include "base/random.hpp"
#include "feed/internal/atom_writer.hpp"
#include "support/process.hpp"

namespace stowlet::feed {
namespace {

using namespace std::chrono;

// The fraction has seven significant digits, so it is written with nine, as .123456700, and has to
// survive saving and reading.
const Instant NOW = sys_days{year{2024} / 5 / 1} + hours{9} + minutes{30} + nanoseconds{123'456'700};
Instant fixed_now() { return NOW; }

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // a test reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(NewTagUri, IsTheTagAuthorityFollowedBySixteenAlphabetCharacters) {
  const std::string first = new_tag_uri().value();
  const std::string second = new_tag_uri().value();
  EXPECT_NE(first, second);
  for (const std::string& uri : {first, second}) {
    // This also guards the substr below, which throws if the string is shorter than the 21
    // characters of the prefix.
    ASSERT_TRUE(uri.starts_with("tag:stowlet.org,2024:")) << uri;
    const std::string_view random = std::string_view(uri).substr(21);
    EXPECT_EQ(random.size(), 16u);
    EXPECT_EQ(random.find_first_not_of(base::ID_ALPHABET), std::string_view::npos) << uri;
  }
}

// Bytes 0, 1, 2, ... pick the alphabet in order.
std::expected<void, std::error_code> counting_bytes(std::span<std::uint8_t> buffer) {
  // The cast wraps, so a buffer longer than 256 bytes starts again at 0.
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i);
  return {};
}
std::expected<void, std::error_code> failing_bytes(std::span<std::uint8_t>) {
  return std::unexpected(std::make_error_code(std::errc::function_not_supported));
}

TEST(NewTagUri, TakesItsCharactersFromTheRandomSourceAndPassesOnItsFailure) {
  // Bytes 0 to 15 select the first 16 characters of the alphabet, which makes the whole id known
  // in advance.
  const std::string expected = "tag:stowlet.org,2024:" + std::string(base::ID_ALPHABET.substr(0, 16));
  EXPECT_EQ(new_tag_uri(counting_bytes), expected);
  auto feed = Feed::create("links.xml", fixed_now, counting_bytes);
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->document.id, expected);

  const std::string failure = "I/O error: " + std::make_error_code(std::errc::function_not_supported).message();
  EXPECT_EQ(new_tag_uri(failing_bytes).error(), std::errc::function_not_supported);
  // The failure has to come back from create as an error with the operation Random, its text
  // prefixed with "I/O error: ".
  const auto created = Feed::create("links.xml", fixed_now, failing_bytes);
  EXPECT_EQ(created.error().operation(), FeedError::Operation::Random);
  EXPECT_EQ(created.error().text(), failure);
  // A link that cannot get an id is not added, and nothing else changes either.
  const std::string before = atom::write_document(feed->document);
  auto added = feed->add_link(boost::urls::parse_uri("https://example.org/").value(), PageInfo{"T", {}, {}, {}},
                              fixed_now, failing_bytes);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text(), failure);
  EXPECT_EQ(atom::write_document(feed->document), before);
}

TEST(Feed, CreatesTheInitialDocument) {
  const Feed feed = Feed::create("some/links.xml", fixed_now).value();
  EXPECT_EQ(feed.path, "some/links.xml");
  // The id comes from the default random source here, so it is taken from the feed itself; the
  // time is fixed.
  EXPECT_EQ(atom::write_document(feed.document),
            "<?xml version=\"1.0\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">"
            "<title>stowlet</title><id>" +
                feed.document.id +
                "</id>"
                "<updated>2024-05-01T09:30:00.123456700+00:00</updated>"
                "<author><name>stowlet</name><uri>https://stowlet.org/</uri></author>"
                "<generator version=\"" +
                std::string(base::VERSION) + "\">stowlet</generator></feed>");
  // Without a clock or random source the defaults apply, and a second feed must get an id of its
  // own.
  EXPECT_NE(Feed::create("x").value().document.id, feed.document.id);
}

TEST(Feed, ReadsBackWhatWasSaved) {
  test::TempDir dir;
  const Feed feed = Feed::create(dir.file("links.xml"), fixed_now).value();
  // Creating a feed does not write it, so the file has to be saved before the read below.
  ASSERT_TRUE(feed.save());
  auto read = Feed::read(feed.path);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->path, feed.path);
  EXPECT_EQ(read->document, feed.document);
}

TEST(Feed, ReadFailuresNameTheirStepAndCause) {
  test::TempDir dir;
  write_file(dir.file("empty.xml"), "");
  write_file(dir.file("comment.xml"), "<?xml version=\"1.0\"?><!-- only -->");
  write_file(dir.file("rss.xml"), "<rss/>");
  std::filesystem::create_directory(dir.file("directory.xml"));

  using Operation = FeedError::Operation;
  struct Case {
    int line;
    std::string name;
    Operation operation;
    FeedError::Kind kind;
    std::string text;
  };
  // No file is made for absent.xml, so opening it fails. Both I/O cases have the kind Io, but only
  // the failing read puts "feed error: " in front. The causes are the system's own messages.
  const Case cases[] = {
      {__LINE__, "absent.xml", Operation::Open, FeedError::Kind::Io, "I/O error: No such file or directory"},
      {__LINE__, "empty.xml", Operation::Parse, FeedError::Kind::Atom, "feed error: unexpected end of input"},
      {__LINE__, "comment.xml", Operation::Parse, FeedError::Kind::Atom, "feed error: unexpected end of input"},
      {__LINE__, "rss.xml", Operation::Parse, FeedError::Kind::Atom,
       "feed error: input did not begin with an opening feed tag"},
      // Opening a directory succeeds and reading it fails: an I/O error, shown as a failing
      // read is shown.
      {__LINE__, "directory.xml", Operation::Read, FeedError::Kind::Io, "feed error: I/O error: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto feed = Feed::read(dir.file(c.name));
    ASSERT_FALSE(feed);
    EXPECT_EQ(feed.error().operation(), c.operation);
    EXPECT_EQ(feed.error().kind(), c.kind);
    EXPECT_EQ(feed.error().text(), c.text);
  }
  // Reading must leave the file alone, so the empty one still has no bytes after the failed parse.
  EXPECT_EQ(std::filesystem::file_size(dir.file("empty.xml")), 0u);
}

}  // namespace
}  // namespace stowlet::feed
