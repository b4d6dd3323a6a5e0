#include "archive/internal/feed_ids.hpp"

#include <algorithm>

namespace stowlet::archive {

void FeedIds::load(std::vector<std::string> ids) {
  set_.clear();
  set_.insert(ids.begin(), ids.end());
  order_ = std::move(ids);
}

bool FeedIds::diff_in_order(std::span<const std::string_view> ids, Diff& diff) const {
  std::size_t next = 0;  // in order_
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::size_t at = next;
    while (at < order_.size() && order_[at] != ids[i]) ++at;
    if (at == order_.size()) {
      // Not in what is left of the last feed: from here on every id must be new.
      for (std::size_t rest = i; rest < ids.size(); ++rest) {
        if (set_.find(ids[rest]) != set_.end()) return false;
        diff.missing.push_back(rest);
      }
      break;
    }
    for (; next < at; ++next) diff.gone.push_back(order_[next]);
    next = at + 1;
  }
  // What the walk did not reach is in none of the feed's ids.
  for (; next < order_.size(); ++next) diff.gone.push_back(order_[next]);
  return true;
}

FeedIds::Diff FeedIds::diff(std::span<const std::string_view> ids) const {
  Diff diff;
  if (diff_in_order(ids, diff)) {
    diff.in_order = true;
    return diff;
  }
  diff = Diff{};
  std::unordered_set<std::string_view> present(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (set_.find(ids[i]) == set_.end()) diff.missing.push_back(i);
  }
  for (const auto& id : set_) {
    if (!present.contains(id)) diff.gone.push_back(id);
  }
  return diff;
}

void FeedIds::apply(std::span<const std::string_view> ids, const Diff& diff) {
  // Each id once in both, whatever a hand-edited feed repeats.
  if (!diff.in_order) {
    set_.clear();
    order_.clear();
    for (const auto id : ids) {
      if (set_.emplace(id).second) order_.emplace_back(id);
    }
    return;
  }
  if (!diff.gone.empty()) {
    for (const auto& id : diff.gone) set_.erase(id);
    const std::unordered_set<std::string_view> gone(diff.gone.begin(), diff.gone.end());
    std::erase_if(order_, [&](const std::string& id) { return gone.contains(id); });
  }
  for (const std::size_t i : diff.missing) {
    if (set_.emplace(ids[i]).second) order_.emplace_back(ids[i]);
  }
}

}  // namespace stowlet::archive
