/*
 * Builds the newest-first listing of a feed: entry indices are sorted by instant and cut to the
 * limit, and only the remaining entries become rows, each with one link chosen for display.
 */
#include "feed/feed.hpp"

#include <algorithm>
#include <numeric>

namespace stowlet::feed {

const atom::Link* shown_link(const atom::Entry& entry) {
  const auto alternate = std::find_if(entry.links.begin(), entry.links.end(),
                                      [](const atom::Link& link) { return link.rel == "alternate"; });
  if (alternate != entry.links.end()) return &*alternate;
  // Without an alternate link the first one stands in. The pointer leads into `entry`, so it must
  // not outlive it.
  return entry.links.empty() ? nullptr : &entry.links.front();
}

std::vector<ListedEntry> Feed::newest(std::size_t limit) const {
  const auto& entries = document.entries;
  // Indices from last to first, then a stable sort by instant: a tie keeps the later entry first.
  std::vector<std::size_t> order(entries.size());
  std::iota(order.rbegin(), order.rend(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&entries](std::size_t a, std::size_t b) {
    return base::compare_instants(entries[a].updated, entries[b].updated) == std::strong_ordering::greater;
  });
  // The cut must follow the sort: instants 5, 9, 7 with limit 2 turn 2, 1, 0 into 1, 2, 0, then 1,
  // 2.
  order.resize(std::min(limit, order.size()));

  std::vector<ListedEntry> listed;
  listed.reserve(order.size());
  for (const std::size_t index : order) {
    const atom::Entry& entry = entries[index];
    const atom::Link* link = shown_link(entry);
    listed.push_back({entry.title.value, link ? link->href : std::string(), entry.updated});
  }
  return listed;
}

}  // namespace stowlet::feed
