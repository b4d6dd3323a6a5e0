#include "feed/internal/video_link.hpp"

#include <array>

#include <boost/url/host_type.hpp>
#include <boost/url/segments_encoded_view.hpp>

#include "base/form.hpp"

namespace stowlet::feed {
namespace {

constexpr std::string_view SHORT_LINK_HOST = "youtu.be";
constexpr std::array<std::string_view, 4> VIDEO_HOSTS = {SHORT_LINK_HOST, "m.youtube.com", "www.youtube.com",
                                                         "youtube-nocookie.com"};

// The query as written, split and decoded as form data by our own parser. (Boost.URL 1.81's
// parameter iterator reads an empty query followed by a fragment, "?#", as two parameters and
// runs past the end of the string.)
std::optional<std::string> id_from_query(boost::urls::url_view url) {
  if (!url.has_query()) return std::nullopt;
  for (base::FormField& field : base::decode_form(url.encoded_query())) {
    if (field.name == "v") return std::move(field.value);
  }
  return std::nullopt;
}

// The short-link host carries the id as the only path segment; the others only as /v/{id}.
enum class Host { ShortLink, Full };

std::optional<std::string> id_from_path(boost::urls::url_view url, Host host) {
  const auto segments = url.encoded_segments();
  // An empty path and a lone "/" both count as one empty segment.
  if (segments.empty()) {
    if (host == Host::ShortLink) return std::string();
    return std::nullopt;
  }
  auto first = segments.begin();
  if (segments.size() == 1 && host == Host::ShortLink) return std::string(*first);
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
  return id_from_path(url, host == SHORT_LINK_HOST ? Host::ShortLink : Host::Full);
}

}  // namespace stowlet::feed
