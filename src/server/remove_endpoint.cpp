#include "server/internal/remove_endpoint.hpp"

#include <expected>
#include <string>
#include <utility>

#include "base/try.hpp"
#include "server/internal/link_form.hpp"

namespace stowlet::server {
namespace {

constexpr RequestError NO_SUCH_ENTRY{"No entry with this URL", 404};

std::expected<std::string_view, RequestError> remove(const std::string& url, feed::Store& store) {
  const auto removed = store.remove(url);
  if (!removed) return std::unexpected(report_change_failure(removed.error()));
  if (*removed == feed::RemoveOutcome::NotFound) return std::unexpected(NO_SUCH_ENTRY);
  return "Removed\n";
}

}  // namespace

http::Answer handle_remove(const http::Request& request, std::string_view private_token, feed::Store& store) {
  auto form = take_link_form(request, private_token);
  if (!form) return link_answer(std::unexpected(form.error()), 200);
  return http::Work([url = std::string(form->url.buffer()), &store] { return link_answer(remove(url, store), 200); });
}

}  // namespace stowlet::server
