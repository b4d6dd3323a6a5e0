// The ids of the entries the archive has marked as in the feed, in the order of the last feed
// taken in, so that the next feed (usually the same with an entry added at its end and perhaps
// a few taken out) is compared with it in one walk through both, with no lookup per entry.
// Anything else (entries reordered or written in the middle by hand, the first feed after a
// start) is compared through a set.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace stowlet::archive {

class FeedIds {
 public:
  struct Diff {
    std::vector<std::size_t> missing;  // indices into the feed's ids: not marked as in the feed
    std::vector<std::string> gone;     // marked, and no longer in the feed
    bool in_order = false;             // the feed is the last one, entries taken out, new ones at its end
  };

  // Starts again from the ids marked in the database, in any order.
  void load(std::vector<std::string> ids);
  [[nodiscard]] Diff diff(std::span<const std::string_view> ids) const;
  // After the diff's changes were committed: the feed's ids are the ones marked.
  void apply(std::span<const std::string_view> ids, const Diff& diff);
  [[nodiscard]] bool contains(std::string_view id) const { return set_.find(id) != set_.end(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  [[nodiscard]] bool diff_in_order(std::span<const std::string_view> ids, Diff& diff) const;

  std::vector<std::string> order_;
  std::unordered_set<std::string, Hash, std::equal_to<>> set_;
};

}  // namespace stowlet::archive
