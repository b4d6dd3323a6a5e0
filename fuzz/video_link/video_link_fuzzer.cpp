// Video-link recognition on arbitrary URL text: whatever parses as a URI goes through
// video_id, both as a view of the input and as an owned copy whose buffer ends where the URL
// does (as the add endpoint holds it), and both must agree. An id is only ever found for one
// of the four video hosts.
//
// Run: build/fuzz/fuzz/video_link/fuzz_video_link <scratch corpus dir> fuzz/video_link/corpus
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "feed/internal/video_link.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool is_video_host(std::string_view host) {
  return host == "youtu.be" || host == "m.youtube.com" || host == "www.youtube.com" || host == "youtube-nocookie.com";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's length, so that reading past its end is caught.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto parsed = boost::urls::parse_uri(input);
  if (!parsed) return 0;
  const boost::urls::url owned(*parsed);
  const auto from_view = stowlet::feed::video_id(*parsed);
  const auto from_owned = stowlet::feed::video_id(owned);
  if (from_view != from_owned) fail("view and copy disagree", input);
  if (from_view && !is_video_host(parsed->encoded_host())) fail("an id for another host", input);
  return 0;
}
