// The articleBody a page states in its JSON-LD (schema.org's Article and its kinds), for
// pages whose markup hides the text from a reader or holds it only there.
#pragma once

#include <string>
#include <vector>

namespace stowlet::article {

// The longest articleBody string in any of the scripts, searched through nested objects and
// arrays (@graph); empty when there is none or no script is valid JSON.
[[nodiscard]] std::string json_ld_article_body(const std::vector<std::string>& scripts);

}  // namespace stowlet::article
