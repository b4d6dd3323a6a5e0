#include "server/internal/import_endpoint.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "archive/import.hpp"
#include "base/form.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "server/internal/form_intake.hpp"
#include "server/internal/json_answer.hpp"
#include "server/internal/log_target.hpp"
#include "server/internal/token_check.hpp"

namespace stowlet::server {
namespace {

constexpr RequestError MISSING_FILE{"Missing file", 400};
constexpr RequestError TOO_LARGE{
    "The file is larger than 16 MiB, the most the page sends: import it with the stowlet import command", 413};
constexpr RequestError IMPORT_RUNNING{"Another import is running, try again when it is done", 503};
constexpr RequestError UNWRITABLE_ARCHIVE{"Unable to write archive", 500};
// How much of a file's name the problems show.
constexpr std::size_t MAX_NAME_SIZE = 255;
// Pieces of a form whose token the event loop reads before the import is taken: 16 MiB of "&"
// take it 76 ms piece by piece; a body without "&" is looked through in about 1 ms. The page
// sends three.
constexpr std::size_t MAX_SCANNED_PIECES = 1024;

static_assert(IMPORT_BODY_LIMIT == 16 * 1024 * 1024, "TOO_LARGE names the limit");

// Lets the next import in once this one is done, however it ends.
struct ImportSlot {
  std::atomic<bool>* importing;
  ImportSlot(const ImportSlot&) = delete;
  ImportSlot& operator=(const ImportSlot&) = delete;
  ImportSlot(ImportSlot&& other) noexcept : importing(std::exchange(other.importing, nullptr)) {}
  explicit ImportSlot(std::atomic<bool>& flag) : importing(&flag) {}
  ~ImportSlot() {
    if (importing != nullptr) importing->store(false);
  }
};

// `unchecked_token` is the private token when the token was not checked before the work.
http::Response import_file(const std::string& body, std::optional<std::string_view> unchecked_token,
                           archive::Archive* archive) {
  const auto fields = base::decode_form(body);
  if (unchecked_token) {
    if (auto authorised = check_token(last_field(fields, "token"), *unchecked_token); !authorised) {
      return json_refusal(authorised.error());
    }
  }
  if (archive == nullptr) return json_refusal(NO_ARCHIVE);
  const std::string* file = last_field(fields, "file");
  if (file == nullptr) return json_refusal(MISSING_FILE);
  const std::string* given = last_field(fields, "name");
  std::string name = given != nullptr && !given->empty() ? *given : "file";
  name = std::string(base::whole_utf8_prefix(std::string_view(name).substr(0, std::min(name.size(), MAX_NAME_SIZE))));
  // It goes into the log and into one line per problem.
  std::replace_if(
      name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');

  boost::json::array problems;
  const auto now =
      base::DateTime::from(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  archive::Import import(*archive, {archive::FetchPending::No, now, base::random_bytes, [&](std::string_view line) {
                                      if (problems.size() < MAX_LISTED_PROBLEMS) problems.emplace_back(line);
                                    }});
  if (auto done = import.add_bytes(name, *file); !done) {
    STOWLET_ERROR(LOG_TARGET, "Unable to import into the archive: {}", done.error().text());
    return json_refusal(UNWRITABLE_ARCHIVE);
  }
  STOWLET_INFO(LOG_TARGET, "Import of {}: {}", name, archive::summary_line(import.counts()));
  boost::json::object document;
  document["status"] = "ok";
  document["summary"] = archive::summary_line(import.counts());
  document["problems"] = std::move(problems);
  return json_answer(document, 200);
}

}  // namespace

http::Answer handle_import(http::Request& request, std::string_view private_token, archive::Archive* archive,
                           std::atomic<bool>& importing) {
  if (auto type = check_content_type(request); !type) return json_refusal(type.error());
  if (request.body_status == http::BodyStatus::OverLimit) {
    STOWLET_ERROR(LOG_TARGET, "POST body exceeded maximum size");
    return json_refusal(TOO_LARGE);
  }
  const auto read = read_body(request);
  if (!read) return json_refusal(read.error());
  // The token first, read alone from a form of the few fields a client sends (the file's text
  // is encoded, so it holds no "&"): a client without it never holds the one import, not even
  // for the time the form takes to decode. A form of many pieces would take the event loop too
  // long to scan piece by piece; its token is checked in the work, once decoded.
  std::size_t ampersands = 0;
  for (auto at = read->find('&'); at != std::string_view::npos && ampersands < MAX_SCANNED_PIECES;
       at = read->find('&', at + 1)) {
    ++ampersands;
  }
  const bool few_pieces = ampersands < MAX_SCANNED_PIECES;
  if (few_pieces) {
    const auto token = base::last_form_value(*read, "token");
    if (auto authorised = check_token(token ? &*token : nullptr, private_token); !authorised) {
      return json_refusal(authorised.error());
    }
  }
  if (importing.exchange(true)) return json_refusal(IMPORT_RUNNING);
  const auto unchecked_token = few_pieces ? std::nullopt : std::optional<std::string_view>(private_token);
  // Decoding a form of many megabytes is work too, not the event loop's.
  return http::Work([slot = ImportSlot(importing), body = std::move(request.body), unchecked_token, archive] {
    return import_file(body, unchecked_token, archive);
  });
}

}  // namespace stowlet::server
