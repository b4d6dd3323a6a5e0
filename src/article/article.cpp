#include "article/article.hpp"

namespace stowlet::article {

std::optional<Article> extract_article(std::string_view, const Source&) { return std::nullopt; }

}  // namespace stowlet::article
