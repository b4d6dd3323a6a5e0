#include "webpage/fetch.hpp"

#include <curl/curl.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <system_error>

#include "base/constants.hpp"
#include "base/log.hpp"
#include "webpage/fetch_body.hpp"
#include "webpage/fetch_head.hpp"
#include "webpage/fetch_redirect.hpp"
#include "webpage/metadata.hpp"

// libcurl makes the connection (name resolution, each address in turn, TLS with certificate
// verification) and carries the bytes; the HTTP/1.1 exchange itself (RFC 9112) is written and
// read here, so that exactly the request line, Host and User-Agent go out and the response head
// is read with our own limits, whatever curl would accept or refuse.

namespace stowlet::webpage {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view TIMEOUT = "the timeout of the request was reached";
constexpr std::string_view COULD_NOT_RESOLVE = "could not resolve host to a socket address";
constexpr std::string_view NOT_HTTP_URL = "the url does not begin with http:// or https://";
constexpr std::string_view UNSAFE_URL = "the url contains a space or a control character";
constexpr std::string_view NO_CLIENT = "cannot create an HTTP client";

const std::string& user_agent() {
  static const std::string text =
      std::string(NAME) + "/" + std::string(VERSION) + "; (+" + std::string(HOME_PAGE) + ")";
  return text;
}

// curl_global_init is not thread-safe itself; fetches may start on several threads.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Connection steps (resolving, connecting, the TLS handshake) from curl's own account.
int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void*) {
  if (type != CURLINFO_TEXT) return 0;
  std::string_view text(data, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!text.empty()) STOWLET_TRACE(log::HTTP_CLIENT, "{}", text);
  return 0;
}

// "Host" and the request target, taken from the URL as written (RFC 9112 section 3.2): the
// authority without user information, with its port only when the URL names one; the path
// and query, "/" when the path is empty.
struct RequestParts {
  std::string host;
  std::string target;
};

RequestParts request_parts(std::string_view url) {
  url = without_fragment(url);
  url.remove_prefix(url.find("://") + 3);
  const auto authority_end = url.find_first_of("/?");
  std::string_view authority = url.substr(0, authority_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.ends_with(':')) authority.remove_suffix(1);
  const std::string_view rest = authority_end == std::string_view::npos ? std::string_view() : url.substr(authority_end);
  RequestParts parts{std::string(authority), {}};
  if (!rest.starts_with('/')) parts.target += '/';
  parts.target += rest;
  return parts;
}

std::string request_bytes(const RequestParts& parts) {
  return "GET " + parts.target + " HTTP/1.1\r\nHost: " + parts.host + "\r\nUser-Agent: " + user_agent() + "\r\n\r\n";
}

// One connection, made by curl and used through curl_easy_send and curl_easy_recv.
class Connection {
 public:
  Connection() = default;
  [[nodiscard]] static std::expected<std::unique_ptr<Connection>, std::string> open(
      const std::string& url, const FetchOptions& options, Clock::time_point deadline);

  [[nodiscard]] std::expected<void, std::string> send_all(std::string_view bytes, Clock::time_point deadline);
  // Bytes received, 0 once the server has closed the connection.
  [[nodiscard]] std::expected<std::size_t, std::string> receive(std::span<char> buffer, Clock::time_point deadline);

 private:
  bool wait(short events, Clock::time_point deadline) const;
  std::string failure(CURLcode code) const;

  std::unique_ptr<CURL, EasyDeleter> handle_;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  char error_[CURL_ERROR_SIZE] = {};
};

std::string Connection::failure(CURLcode code) const {
  long os_error = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_OS_ERRNO, &os_error);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return std::string(TIMEOUT);
    case CURLE_COULDNT_RESOLVE_HOST: return std::string(COULD_NOT_RESOLVE);
    case CURLE_COULDNT_CONNECT:
      if (os_error != 0) return std::system_category().message(static_cast<int>(os_error));
      break;
    default: break;
  }
  if (error_[0] != '\0') return error_;
  if (os_error != 0) return std::system_category().message(static_cast<int>(os_error));
  return curl_easy_strerror(code);
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(
    const std::string& url, const FetchOptions& options, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return std::unexpected(std::string(TIMEOUT));
  auto connection = std::make_unique<Connection>();
  connection->handle_.reset(curl_easy_init());
  CURL* handle = connection->handle_.get();
  if (handle == nullptr) return std::unexpected(std::string(NO_CLIENT));

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Offered in TLS as the only protocol (ALPN), since we speak HTTP/1.1 on the connection.
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A connection serves one request: each request has a handle of its own, whose cleanup
  // closes it. (Forbidding reuse would close it as soon as it is made.)
  curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  // Straight to the server: no proxy from the environment.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, connection->error_);
  if (log::enabled(log::Level::Trace, log::HTTP_CLIENT)) {
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  }

  if (const CURLcode code = curl_easy_perform(handle); code != CURLE_OK) {
    return std::unexpected(connection->failure(code));
  }
  // The connection steps are over; curl has nothing to tell about the reads and writes.
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
  if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &connection->socket_) != CURLE_OK ||
      connection->socket_ == CURL_SOCKET_BAD) {
    return std::unexpected(std::string(NO_CLIENT));
  }
  return connection;
}

bool Connection::wait(short events, Clock::time_point deadline) const {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{socket_, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let the next call report the failure
  }
}

std::expected<void, std::string> Connection::send_all(std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    std::size_t sent = 0;
    error_[0] = '\0';
    const CURLcode code = curl_easy_send(handle_.get(), bytes.data(), bytes.size(), &sent);
    if (code == CURLE_AGAIN) {
      if (!wait(POLLOUT, deadline)) return std::unexpected(std::string(TIMEOUT));
      continue;
    }
    if (code != CURLE_OK) return std::unexpected(failure(code));
    bytes.remove_prefix(sent);
  }
  return {};
}

std::expected<std::size_t, std::string> Connection::receive(std::span<char> buffer, Clock::time_point deadline) {
  for (;;) {
    if (Clock::now() >= deadline) return std::unexpected(std::string(TIMEOUT));
    std::size_t got = 0;
    error_[0] = '\0';
    const CURLcode code = curl_easy_recv(handle_.get(), buffer.data(), buffer.size(), &got);
    if (code == CURLE_OK) return got;
    if (code == CURLE_AGAIN) {
      if (!wait(POLLIN, deadline)) return std::unexpected(std::string(TIMEOUT));
      continue;
    }
    return std::unexpected(failure(code));
  }
}

// The body is wanted only from a final 200 whose content type contains "text/html",
// compared byte for byte.
bool is_html(const ResponseHead& head) {
  const std::string* type = head.field("content-type");
  return type != nullptr && type->find("text/html") != std::string::npos;
}

// RFC 9110 section 15.2: interim responses precede the final one (101 would switch protocols,
// which is never asked for, and counts as final).
bool is_interim(std::int32_t status) { return status >= 100 && status < 200 && status != 101; }

// What one request of the redirect chain ends in: a head whose body is not wanted (a redirect,
// an unsuccessful status, not HTML), or the outcome of the whole fetch.
struct Answer {
  std::optional<ResponseHead> head;
  std::optional<std::expected<WebPage, WebPageError>> outcome;
};

Answer failed(WebPageError error) {
  Answer answer;
  answer.outcome = std::unexpected(std::move(error));
  return answer;
}

// The URL goes into the request line as written: nothing in it may end or split that line.
bool fits_request_line(std::string_view url) {
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

Answer request(const std::string& url, const FetchOptions& options, Clock::time_point deadline) {
  if (!fits_request_line(url)) return failed(WebPageError::http(std::string(UNSAFE_URL)));
  STOWLET_TRACE(log::HTTP_CLIENT, "GET {}", url);
  auto connection = Connection::open(url, options, deadline);
  if (!connection) return failed(WebPageError::http(std::move(connection.error())));
  Connection& server = **connection;
  if (auto sent = server.send_all(request_bytes(request_parts(url)), deadline); !sent) {
    return failed(WebPageError::http(std::move(sent.error())));
  }

  // The buffer every read of the connection goes through, the body's included.
  std::array<char, EXTRACT_BUFFER_SIZE> buffer;
  std::string_view pending;
  ResponseHeadReader reader;
  while (!reader.complete()) {
    if (pending.empty()) {
      auto got = server.receive(buffer, deadline);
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
  if (head.status != 200 || !is_html(head)) {
    Answer answer;
    answer.head = head;
    return answer;
  }

  MetadataExtractor extractor;
  const BodyDecoder::Sink sink = [&extractor](std::string_view bytes) { extractor.feed(bytes); };
  if (auto fed = decoder->take(pending, sink); !fed) return failed(WebPageError::io(std::move(fed.error())));
  while (!decoder->done()) {
    auto got = server.receive(buffer, deadline);
    if (!got) return failed(WebPageError::io(std::move(got.error())));
    if (*got == 0) {
      if (auto ended = decoder->end_of_input(); !ended) return failed(WebPageError::io(std::move(ended.error())));
      break;
    }
    if (auto fed = decoder->take({buffer.data(), *got}, sink); !fed) {
      return failed(WebPageError::io(std::move(fed.error())));
    }
  }
  Answer answer;
  answer.outcome = extractor.finish();
  return answer;
}

}  // namespace

std::expected<WebPage, WebPageError> fetch_page(std::string_view url, const FetchOptions& options) {
  const Clock::time_point deadline = Clock::now() + options.deadline;
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return std::unexpected(WebPageError::http(std::string(NOT_HTTP_URL)));
  }
  init_curl_once();

  std::string current(without_fragment(url));
  std::set<std::string> requested{current};
  for (int redirects = 0;; ++redirects) {
    Answer answer = request(current, options, deadline);
    if (answer.outcome) return std::move(*answer.outcome);
    const ResponseHead& head = *answer.head;

    if (!is_followed_redirect(head.status)) {
      if (head.status != 200) return std::unexpected(WebPageError::unsuccessful(head.status, head.reason));
      return std::unexpected(WebPageError::not_html());
    }
    const std::string* location = head.field("location");
    if (location == nullptr) return std::unexpected(WebPageError::http(std::string(REDIRECT_WITHOUT_LOCATION)));
    auto next = resolve_location(current, *location);
    if (!next) return std::unexpected(WebPageError::http(std::move(next.error())));
    if (requested.contains(*next)) return std::unexpected(WebPageError::http(std::string(REDIRECT_LOOP)));
    if (redirects >= MAX_REDIRECTS) return std::unexpected(WebPageError::http(std::string(TOO_MANY_REDIRECTS)));
    STOWLET_DEBUG(log::HTTP_CLIENT, "redirect {} from {} to {}", head.status, current, *next);
    requested.insert(*next);
    current = std::move(*next);
  }
}

}  // namespace stowlet::webpage
