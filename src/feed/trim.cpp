#include "feed/feed.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "feed/internal/log_target.hpp"

namespace stowlet::feed {

void Feed::trim(const TimeSource& clock) {
  auto& entries = document.entries;
  if (entries.size() <= MIN_ENTRIES) return;

  const auto older = [](const atom::Entry& a, const atom::Entry& b) {
    return base::compare_instants(a.updated, b.updated) < 0;
  };
  // A feed this program wrote is already in order after its last trim; a stable sort of sorted
  // entries changes nothing, so the (costly) moves are spared.
  if (!std::is_sorted(entries.begin(), entries.end(), older)) {
    std::stable_sort(entries.begin(), entries.end(), older);
  }

  const Instant now = clock();
  std::size_t removable = entries.size() - MIN_ENTRIES;
  // Dropped entries leave a gap that the kept ones after them close, keeping their order.
  auto kept = entries.begin();
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    // The offset the date was written with plays no part: ages are instants apart.
    if (removable > 0 && base::elapsed_since(entry->updated, now) > TRIM_AGE) {
      STOWLET_INFO(LOG_TARGET, "Trim entry {}: {}", entry->id, entry->title.value);
      --removable;
      continue;
    }
    if (kept != entry) *kept = std::move(*entry);
    ++kept;
  }
  entries.erase(kept, entries.end());
}

}  // namespace stowlet::feed
