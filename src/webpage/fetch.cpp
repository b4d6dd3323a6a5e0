#include "webpage/fetch.hpp"

#include <array>
#include <memory>
#include <set>

#include "base/constants.hpp"
#include "article/article.hpp"
#include "base/log.hpp"
#include "webpage/internal/log_target.hpp"
#include "webpage/internal/fetch_body.hpp"
#include "webpage/internal/fetch_connection.hpp"
#include "webpage/internal/fetch_head.hpp"
#include "webpage/internal/fetch_redirect.hpp"
#include "webpage/internal/fetch_url.hpp"
#include "webpage/internal/metadata.hpp"

// The HTTP/1.1 exchange (RFC 9112) is written and read here, on a connection of our own, so
// that exactly the request line, Host and User-Agent go out and the response head is read with
// our own limits and leniency, whatever a client library would accept or refuse.

namespace stowlet::webpage {
namespace {

constexpr std::string_view NOT_HTTP_URL = "the url does not begin with http:// or https://";
constexpr std::string_view UNSAFE_URL = "the url contains a space or a control character";

// RFC 9110 section 15.
constexpr std::int32_t STATUS_OK = 200;
constexpr std::int32_t FIRST_INTERIM_STATUS = 100;
constexpr std::int32_t FIRST_SUCCESS_STATUS = 200;
constexpr std::int32_t SWITCHING_PROTOCOLS = 101;
// Bytes that may not stand in a request line as written: space and below, and DEL.
constexpr unsigned char LAST_CONTROL_OR_SPACE = 0x20;
constexpr unsigned char DELETE = 0x7f;

const std::string& user_agent() {
  static const std::string text =
      std::string(base::NAME) + "/" + std::string(base::VERSION) + "; (+" + std::string(base::HOME_PAGE) + ")";
  return text;
}

std::string request_bytes(const RequestTarget& target) {
  return "GET " + target.target + " HTTP/1.1\r\nHost: " + target.host_field + "\r\nUser-Agent: " + user_agent() +
         "\r\n\r\n";
}

// The body is wanted only from a final 200 whose content type contains "text/html",
// compared byte for byte.
bool is_html(const ResponseHead& head) {
  const std::string* type = head.field("content-type");
  return type != nullptr && type->find("text/html") != std::string::npos;
}

// RFC 9110 section 15.2: interim responses precede the final one (101 would switch protocols,
// which is never asked for, and counts as final).
bool is_interim(std::int32_t status) {
  return status >= FIRST_INTERIM_STATUS && status < FIRST_SUCCESS_STATUS && status != SWITCHING_PROTOCOLS;
}

// What one request of the redirect chain ends in: a head whose body is not wanted (a redirect,
// an unsuccessful status, not HTML), or the outcome of the whole fetch, with the body kept for
// a readable copy and its content type.
struct Exchange {
  std::optional<ResponseHead> head;
  std::optional<std::expected<WebPage, WebPageError>> outcome;
  std::string kept;
  std::string content_type;
};

Exchange failed(WebPageError error) {
  Exchange exchange;
  exchange.outcome = std::unexpected(std::move(error));
  return exchange;
}

// The URL goes into the request line as written: nothing in it may end or split that line.
bool fits_request_line(std::string_view url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= LAST_CONTROL_OR_SPACE || byte == DELETE) return false;
  }
  return true;
}

Exchange request(const std::string& url, const FetchOptions& options, FetchConnection::Clock::time_point deadline) {
  if (!fits_request_line(url)) return failed(WebPageError::http(std::string(UNSAFE_URL)));
  STOWLET_TRACE(HTTP_CLIENT_LOG_TARGET, "GET {}", url);
  auto target = request_target(url);
  if (!target) return failed(WebPageError::http(std::move(target.error())));
  auto connection = FetchConnection::open(*target, options.ca_file, deadline);
  if (!connection) return failed(WebPageError::http(std::move(connection.error())));
  FetchConnection& server = **connection;
  if (auto sent = server.send_all(request_bytes(*target)); !sent) {
    return failed(WebPageError::http(std::move(sent.error())));
  }

  // The buffer every read of the connection goes through, the body's included.
  std::array<char, EXTRACT_BUFFER_SIZE> buffer;
  std::string_view pending;
  ResponseHeadReader reader;
  while (!reader.complete()) {
    if (pending.empty()) {
      auto got = server.receive(buffer);
      if (!got) return failed(WebPageError::http(std::move(got.error())));
      if (*got == 0) {
        if (auto ended = reader.end_of_input(); !ended) return failed(WebPageError::http(std::move(ended.error())));
        break;
      }
      pending = std::string_view(buffer.data(), *got);
    }
    auto taken = reader.take(pending);
    if (!taken) return failed(WebPageError::http(std::move(taken.error())));
    pending.remove_prefix(*taken);
    if (reader.complete() && is_interim(reader.head().status)) reader = ResponseHeadReader();
  }

  const ResponseHead& head = reader.head();
  auto decoder = BodyDecoder::for_head(head);
  if (!decoder) return failed(WebPageError::http(std::move(decoder.error())));
  if (head.status != STATUS_OK || !is_html(head)) {
    Exchange exchange;
    exchange.head = head;
    return exchange;
  }

  const std::string* content_type = head.field("content-type");
  MetadataExtractor extractor(html::MAX_TEXT_SIZE, *content_type);
  // For a readable copy the body is kept too, up to the most the copy reads; what comes after
  // is read (the metadata may still need it) but not kept.
  const bool keep = options.readable == Readable::Extract;
  std::string kept;
  const BodyDecoder::Sink sink = [&](std::string_view bytes) {
    extractor.feed(bytes);
    if (keep && kept.size() < article::MAX_PAGE_SIZE) {
      kept.append(bytes.substr(0, std::min(bytes.size(), article::MAX_PAGE_SIZE - kept.size())));
    }
  };
  if (auto fed = decoder->take(pending, sink); !fed) return failed(WebPageError::io(std::move(fed.error())));
  while (!decoder->done()) {
    auto got = server.receive(buffer);
    if (!got) return failed(WebPageError::io(std::move(got.error())));
    if (*got == 0) {
      if (auto ended = decoder->end_of_input(); !ended) return failed(WebPageError::io(std::move(ended.error())));
      break;
    }
    if (auto fed = decoder->take({buffer.data(), *got}, sink); !fed) {
      return failed(WebPageError::io(std::move(fed.error())));
    }
  }
  Exchange exchange;
  exchange.outcome = extractor.finish();
  if (keep) {
    exchange.kept = std::move(kept);
    exchange.content_type = *content_type;
  }
  return exchange;
}

// The readable copy is made once the page's connection is closed: its time is the worker's,
// not the server's.
void add_readable_copy(WebPage& page, const std::string& url, const Exchange& exchange, const FetchOptions& options) {
  article::ExtractLimits limits;
  limits.time_limit = options.copy_time_limit;
  limits.stop = options.stop;
  const std::string_view title = page.title ? std::string_view(*page.title) : std::string_view();
  auto copy = article::extract_article(exchange.kept, {url, exchange.content_type, title}, limits);
  if (copy) {
    page.readable = std::move(*copy);
  } else if (copy.error().kind() == article::ExtractError::Kind::Stopped) {
    STOWLET_INFO(LOG_TARGET, "No readable copy of {}: {}", url, copy.error().text());
  } else {
    STOWLET_WARN(LOG_TARGET, "No readable copy of {}: {}", url, copy.error().text());
  }
}

}  // namespace

std::expected<WebPage, WebPageError> fetch_page(std::string_view url, const FetchOptions& options) {
  const auto deadline = FetchConnection::Clock::now() + options.deadline;
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return std::unexpected(WebPageError::http(std::string(NOT_HTTP_URL)));
  }
  std::string current(without_fragment(url));
  std::set<std::string> requested{current};
  for (int redirects = 0;; ++redirects) {
    Exchange exchange = request(current, options, deadline);
    if (exchange.outcome) {
      if (exchange.outcome->has_value() && options.readable == Readable::Extract) {
        add_readable_copy(**exchange.outcome, current, exchange, options);
      }
      return std::move(*exchange.outcome);
    }
    const ResponseHead& head = *exchange.head;

    if (!is_followed_redirect(head.status)) {
      if (head.status != STATUS_OK) return std::unexpected(WebPageError::unsuccessful(head.status, head.reason));
      return std::unexpected(WebPageError::not_html());
    }
    const std::string* location = head.field("location");
    if (location == nullptr) return std::unexpected(WebPageError::http(std::string(REDIRECT_WITHOUT_LOCATION)));
    auto next = resolve_location(current, *location);
    if (!next) return std::unexpected(WebPageError::http(std::move(next.error())));
    if (requested.contains(*next)) return std::unexpected(WebPageError::http(std::string(REDIRECT_LOOP)));
    if (redirects >= MAX_REDIRECTS) return std::unexpected(WebPageError::http(std::string(TOO_MANY_REDIRECTS)));
    STOWLET_DEBUG(HTTP_CLIENT_LOG_TARGET, "redirect {} from {} to {}", head.status, current, *next);
    requested.insert(*next);
    current = std::move(*next);
  }
}

}  // namespace stowlet::webpage
