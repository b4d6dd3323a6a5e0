#include "server/internal/add_endpoint.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <boost/url/url.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "base/try.hpp"
#include "server/internal/form_intake.hpp"
#include "server/internal/link_form.hpp"
#include "server/internal/log_target.hpp"
#include "html/html_tokenizer.hpp"
#include "webpage/web_page.hpp"

namespace stowlet::server {
namespace {

// A link that passed the intake, with the title its client offered.
struct Link {
  boost::urls::url url;
  // Empty when the form has no title field; a field that is present but blank gives an empty
  // string.
  std::optional<std::string> offered_title;
};

std::expected<Link, RequestError> take_link(const http::Request& request, std::string_view private_token) {
  auto form = STOWLET_TRY(take_link_form(request, private_token));
  Link link{std::move(form.url), std::nullopt};
  if (const std::string* title = last_field(form.fields, "title")) {
    // Cut as a page's title is, so that no client grows the feed by more than a page could,
    // and here, so that an add waiting for a worker holds no more than that.
    const std::string offered = base::normalize_newlines(*title);
    link.offered_title.emplace(
        base::whole_utf8_prefix(std::string_view(offered).substr(0, std::min(offered.size(), html::MAX_TEXT_SIZE))));
  }
  return link;
}

std::expected<std::string_view, RequestError> add(const Link& link, const PageFetcher& fetch, std::stop_token stop,
                                                  feed::Store& store) {
  const std::string url_text(link.url.buffer());
  webpage::WebPage page;
  if (auto fetched = fetch(url_text, std::move(stop))) {
    page = std::move(*fetched);
  } else {
    STOWLET_WARN(LOG_TARGET, "Failed to fetch {}: {}", url_text, fetched.error().text());
  }
  if (link.offered_title) {
    if (page.encoding_guessed) {
      page.title = *link.offered_title;
    } else {
      webpage::replace_if_longer(page.title, *link.offered_title);
    }
  }

  std::optional<std::string> content;
  if (page.readable) content = std::move(page.readable->html);
  // The store takes the feed's write lock only now: a slow page never keeps the feed locked.
  const auto added = store.add(link.url, feed::PageInfo{std::move(page.title), std::move(page.description),
                                                        std::move(page.author), std::move(content)});
  if (!added) return std::unexpected(report_change_failure(added.error()));
  return *added == feed::AddOutcome::Added ? "Added\n" : "Duplicate\n";
}

}  // namespace

http::Answer handle_add(const http::Request& request, std::string_view private_token, const PageFetcher& fetch,
                        std::stop_token stop, feed::Store& store) {
  auto link = take_link(request, private_token);
  if (!link) return link_answer(std::unexpected(link.error()), 201);
  return http::Work([link = std::move(*link), &fetch, stop = std::move(stop), &store] {
    return link_answer(add(link, fetch, stop, store), 201);
  });
}

}  // namespace stowlet::server
