#include "feed/feed.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "feed/internal/log_target.hpp"

namespace stowlet::feed {

bool Feed::remove_link(std::string_view url, const TimeSource& clock) {
  // Every link counts, as for the duplicate test of add_link: once this returns, adding the
  // same URL again adds it.
  const auto links_to_url = [url](const atom::Entry& entry) {
    return std::any_of(entry.links.begin(), entry.links.end(),
                       [url](const atom::Link& link) { return link.href == url; });
  };
  const auto removed = std::erase_if(document.entries, links_to_url);
  if (removed == 0) return false;
  STOWLET_INFO(LOG_TARGET, "Remove {}", url);
  // The document changed and is written by this program from now on, as after an addition.
  document.updated = base::DateTime::from(clock());
  document.generator = own_generator();
  return true;
}

}  // namespace stowlet::feed
