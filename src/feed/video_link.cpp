#include "feed/video_link.hpp"

#include <array>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/host_type.hpp>
#include <boost/url/params_encoded_view.hpp>
#include <boost/url/segments_encoded_view.hpp>

#include "base/text.hpp"

namespace stowlet::feed {
namespace {

constexpr std::string_view SHORT_LINK_HOST = "youtu.be";
constexpr std::array<std::string_view, 4> VIDEO_HOSTS = {SHORT_LINK_HOST, "m.youtube.com",
                                                         "www.youtube.com", "youtube-nocookie.com"};

// application/x-www-form-urlencoded decoding (WHATWG URL, "urlencoded parsing"): "+" is a
// space, percent-escapes are bytes, and the bytes are read as UTF-8 with replacement.
std::string form_decode(boost::urls::pct_string_view text) {
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  return lossy_utf8(text.decode(options));
}

std::optional<std::string> id_from_query(boost::urls::url_view url) {
  if (!url.has_query()) return std::nullopt;
  for (const boost::urls::param_pct_view param : url.encoded_params()) {
    // An empty piece ("a&&b") is no parameter; "=" is one with an empty name.
    if (param.key.empty() && !param.has_value) continue;
    if (form_decode(param.key) == "v") return form_decode(param.value);
  }
  return std::nullopt;
}

std::optional<std::string> id_from_path(boost::urls::url_view url, bool short_link) {
  const auto segments = url.encoded_segments();
  // An empty path and a lone "/" both count as one empty segment.
  if (segments.empty()) {
    if (short_link) return std::string();
    return std::nullopt;
  }
  auto first = segments.begin();
  if (segments.size() == 1 && short_link) return std::string(*first);
  if (segments.size() == 2 && (*first).decode() == "v") return std::string(*std::next(first));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> video_id(boost::urls::url_view url) {
  if (!url.has_authority() || url.host_type() != boost::urls::host_type::name) return std::nullopt;
  const std::string_view host = url.encoded_host();
  bool known = false;
  for (std::string_view name : VIDEO_HOSTS) known = known || host == name;
  if (!known) return std::nullopt;
  if (auto id = id_from_query(url)) return id;
  return id_from_path(url, host == SHORT_LINK_HOST);
}

}  // namespace stowlet::feed
