#include "server/internal/export_endpoint.hpp"

#include <string>

#include "archive/export_formats.hpp"
#include "base/log.hpp"
#include "server/internal/form_intake.hpp"
#include "server/internal/json_answer.hpp"
#include "server/internal/log_target.hpp"
#include "server/internal/response_headers.hpp"

namespace stowlet::server {
namespace {

constexpr std::string_view ATTACHMENT = "Content-Disposition: attachment; filename=\"stowlet.html\"";

http::Response export_bookmarks(archive::Archive& archive) {
  std::string html;
  archive::append_bookmarks_head(html);
  const auto done = archive.for_each([&](const archive::Found& found) {
    archive::append_bookmark(html, found.entry);
    return true;
  });
  if (!done) {
    STOWLET_ERROR(LOG_TARGET, "Unable to read archive: {}", done.error().text());
    return json_refusal(UNREADABLE_ARCHIVE);
  }
  archive::append_bookmarks_tail(html);
  auto response = http::Response::text(std::move(html));
  response.add_header(CONTENT_TYPE_HTML);
  response.add_header(ATTACHMENT);
  response.add_header(ALLOW_ANY_ORIGIN);
  return response;
}

}  // namespace

http::Answer handle_export(const http::Request& request, std::string_view private_token, archive::Archive* archive) {
  if (auto fields = take_archive_form(request, private_token, archive); !fields) return json_refusal(fields.error());
  return http::Work([archive] { return export_bookmarks(*archive); });
}

}  // namespace stowlet::server
