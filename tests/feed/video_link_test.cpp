/*
 * Runs a table of URLs through video_id() and checks which of them count as video links and which
 * id comes out. Each row is parsed into an owned URL first, so the function works on a parsed URL
 * and not on raw text. The rows go from ordinary watch and short links through near-miss hosts and
 * paths to empty or odd queries.
 */
#include "feed/internal/video_link.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace stowlet::feed {
namespace {

// An id from the query is percent-decoded and its plus signs become spaces, so "dec%20oded+too"
// gives "dec oded too", while an id from the path stays as written, as "ab%2Fc" shows. The
// parameter name and the "v" path segment are matched after decoding (%76 is "v") but case counts,
// and so it does for the host. Of several "v" parameters the first wins.
TEST(VideoId, RecognisesTheFourHostsAndFindsTheId) {
  struct Case {
    int line;
    std::string_view url;
    // No value means the URL is no video link; an empty string means it is one with an empty id,
    // as for "watch?v=". The two must stay distinct.
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {__LINE__, "https://www.youtube.com/watch?v=abc123&t=10", "abc123"},
      {__LINE__, "https://m.youtube.com/watch?t=1&v=first&v=second", "first"},
      {__LINE__, "https://youtube-nocookie.com/watch?&&v=x", "x"},
      {__LINE__, "https://www.youtube.com/watch?%76=dec%20oded+too", "dec oded too"},
      {__LINE__, "https://www.youtube.com/watch?v=%FF", "\uFFFD"},
      {__LINE__, "https://www.youtube.com/watch?v=", ""},
      {__LINE__, "https://www.youtube.com/watch?v", ""},
      {__LINE__, "https://www.youtube.com/watch?V=abc", std::nullopt},
      {__LINE__, "https://www.youtube.com/watch?t=10", std::nullopt},
      {__LINE__, "https://youtu.be/abc123?si=x", "abc123"},
      {__LINE__, "https://youtu.be/ab%2Fc", "ab%2Fc"},
      {__LINE__, "https://youtu.be", ""},
      {__LINE__, "https://youtu.be/", ""},
      {__LINE__, "https://youtu.be/a/b", std::nullopt},
      {__LINE__, "https://youtu.be/a/", std::nullopt},
      {__LINE__, "https://m.youtube.com/v/abc123", "abc123"},
      {__LINE__, "https://m.youtube.com/%76/abc%20123", "abc%20123"},
      {__LINE__, "https://m.youtube.com/V/abc123", std::nullopt},
      {__LINE__, "https://m.youtube.com/v/", ""},
      {__LINE__, "https://m.youtube.com/shorts/abc123", std::nullopt},
      {__LINE__, "https://m.youtube.com/embed/abc123", std::nullopt},
      {__LINE__, "https://www.youtube.com/abc123", std::nullopt},
      {__LINE__, "https://youtube.com/watch?v=abc", std::nullopt},
      {__LINE__, "https://WWW.YOUTUBE.COM/watch?v=abc", std::nullopt},
      {__LINE__, "https://www.youtube.com./watch?v=abc", std::nullopt},
      {__LINE__, "https://music.youtube.com/watch?v=abc", std::nullopt},
      {__LINE__, "https://www.youtube-nocookie.com/watch?v=abc", std::nullopt},
      {__LINE__, "https://[::1]/watch?v=abc", std::nullopt},
      {__LINE__, "mailto:someone@youtu.be?v=abc", std::nullopt},
      {__LINE__, "http://user@www.youtube.com:8080/watch?v=abc", "abc"},
      // Empty and degenerate queries, with and without a fragment after them: no parameters,
      // or none named "v", so the path decides.
      {__LINE__, "x://www.youtube.com/?#", std::nullopt},
      {__LINE__, "https://www.youtube.com/watch?", std::nullopt},
      {__LINE__, "https://www.youtube.com/watch?&", std::nullopt},
      {__LINE__, "https://www.youtube.com/watch?&&&#", std::nullopt},
      {__LINE__, "https://www.youtube.com/watch?#x", std::nullopt},
      {__LINE__, "https://www.youtube.com/watch?=x", std::nullopt},
      {__LINE__, "https://www.youtube.com/watch?v#", ""},
      {__LINE__, "https://www.youtube.com/watch?v=#t=1", ""},
      {__LINE__, "https://www.youtube.com/watch?=&v=a#", "a"},
      {__LINE__, "https://youtu.be/abc?#", "abc"},
      {__LINE__, "https://youtu.be/?&", ""},
      {__LINE__, "https://m.youtube.com/v/abc?=x#", "abc"},
  };
  // A new row has to be a URI that parse_uri accepts, since value() throws on a parse error and
  // would end the test there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // An owned copy, as the add endpoint holds it: its buffer ends where the URL does, so a
    // read past the end is caught by the address sanitizer.
    const boost::urls::url owned(boost::urls::parse_uri(c.url).value());
    EXPECT_EQ(video_id(owned), c.id);
  }
}

}  // namespace
}  // namespace stowlet::feed
