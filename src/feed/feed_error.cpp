/*
 * Gives FeedErrc its error category, so that the store's own causes travel in a std::error_code
 * and print through message() like the system's.
 */
#include "feed/feed_error.hpp"

namespace stowlet::feed {

const std::error_category& feed_category() {
  class Category final : public std::error_category {
   public:
    [[nodiscard]] const char* name() const noexcept override { return "stowlet::feed"; }
    [[nodiscard]] std::string message(int value) const override {
      switch (static_cast<FeedErrc>(value)) {
        case FeedErrc::NotARegularFile: return "not a regular file";
      }
      return "unknown feed error";
    }
  };
  // Error categories compare by address, so every code must share this one instance.
  static const Category category;
  return category;
}

}  // namespace stowlet::feed
