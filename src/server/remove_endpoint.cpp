/*
 * Removes a link from the feed and, when there is one, from the archive, and reports both as a
 * single outcome. The form is checked at once; the removal runs later as work.
 */
#include "server/internal/remove_endpoint.hpp"

#include <expected>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "base/try.hpp"
#include "server/internal/link_form.hpp"
#include "server/internal/log_target.hpp"

namespace stowlet::server {
namespace {

constexpr RequestError NO_SUCH_ENTRY{"No entry with this URL", 404};
constexpr RequestError ARCHIVE_UNCHANGED{"Unable to update archive", 500};

std::expected<std::string_view, RequestError> remove(const std::string& url, feed::Store& store,
                                                     archive::Archive* archive) {
  // Set by the callback below and read once the store has answered, to tell whether the archive
  // held the link.
  bool archived = false;
  const auto take_out_of_archive = [&](std::string_view link) {
    const auto removed = archive->remove(link);
    if (!removed) {
      STOWLET_ERROR(LOG_TARGET, "Unable to write archive {}: {}", archive->path().string(), removed.error().text());
      return false;
    }
    archived = *removed;
    return true;
  };
  // The callback dereferences archive, so it is passed only when there is one.
  const auto removed = archive != nullptr ? store.remove(url, take_out_of_archive) : store.remove(url);
  if (!removed) return std::unexpected(report_change_failure(removed.error()));
  switch (*removed) {
    case feed::RemoveOutcome::Removed: return "Removed\n";
    case feed::RemoveOutcome::NotFound:
      // A link that is gone from the feed but was still in the archive counts as removed, not as a
      // 404.
      if (archived) return "Removed\n";
      return std::unexpected(NO_SUCH_ENTRY);
    case feed::RemoveOutcome::Refused: return std::unexpected(ARCHIVE_UNCHANGED);
  }
  return std::unexpected(NO_SUCH_ENTRY);
}

}  // namespace

http::Answer handle_remove(const http::Request& request, std::string_view private_token, feed::Store& store,
                           archive::Archive* archive) {
  auto form = take_link_form(request, private_token);
  if (!form) return link_answer(std::unexpected(form.error()), 200);
  // The URL is copied into the work because form ends with this call.
  return http::Work([url = std::string(form->url.buffer()), &store, archive] {
    return link_answer(remove(url, store, archive), 200);
  });
}

}  // namespace stowlet::server
