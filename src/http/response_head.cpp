/*
 * Works out how a response is framed and writes its status line and headers. ResponseWriter calls
 * plan_response first, then hands the chosen framing to serialize_head, so the headers and the
 * body bytes that follow agree. The body itself is not written here: for a chunked response the
 * writer appends the chunk size right after the finished head. Whether the connection may stay
 * open is a separate question, answered from the request alone by wants_persistent.
 */
#include "http/internal/response_head.hpp"

#include "base/http_date.hpp"
#include "base/ascii.hpp"
#include "base/number.hpp"
#include "http/internal/header_list.hpp"

namespace stowlet::http {
namespace {

enum class Coding { Chunked, Identity };

// The coding the TE header prefers (RFC 9110 section 10.1.4) among those we can produce: the
// highest quality above 0, the first listed on a tie.
std::optional<Coding> preferred_coding(const Request& request) {
  std::optional<Coding> best;
  int best_quality = 0;
  for_each_list_element(request, "TE", [&](std::string_view element) {
    // Without parameters find gives npos, and substr then takes the whole element as the name.
    const auto semicolon = element.find(';');
    const auto name = base::trim_ascii(element.substr(0, semicolon));
    std::optional<Coding> coding;
    if (base::iequals(name, "chunked")) coding = Coding::Chunked;
    if (base::iequals(name, "identity")) coding = Coding::Identity;
    // Codings we cannot produce, and the "trailers" keyword, do not take part in the choice.
    if (!coding) return;
    const int quality = element_quality(element);
    // Starting from 0 rules out q=0, and the strict comparison keeps the earlier of two equals:
    // "identity;q=0.5, chunked;q=0.5" gives identity.
    if (quality > best_quality) {
      best = coding;
      best_quality = quality;
    }
  });
  return best;
}

// Room for the head of every response this service sends, so that it is allocated once.
constexpr std::size_t HEAD_RESERVE = 256;

// Names the fields that serialize_head drops from the caller's headers. It writes Connection,
// Content-Length and Transfer-Encoding itself from its arguments, and a second copy could
// contradict the body really sent.
bool is_framing_header(std::string_view name) {
  return base::iequals(name, "Connection") || base::iequals(name, "Content-Length") || base::iequals(name, "Trailer") ||
         base::iequals(name, "Transfer-Encoding") || base::iequals(name, "Upgrade");
}

}  // namespace

ResponsePlan plan_response(const Request& request, std::uint16_t status, std::uint64_t body_length) {
  ResponsePlan plan;
  // HTTP gives these statuses no body, so neither a length nor a coding is announced. The integer
  // division catches 100 to 199.
  if (status / 100 == 1 || status == 204 || status == 304) {
    plan.framing = Framing::None;
    plan.send_body = false;
    return plan;
  }
  // A HEAD response keeps the framing that the same GET would have; only the body is held back.
  plan.send_body = request.method != "HEAD";
  // HTTP/1.0 has no chunked coding, so TE is not even looked at.
  if (request.version < 11) {
    plan.framing = Framing::ContentLength;
    return plan;
  }
  // A usable TE preference wins over the size. Without one, a body of exactly CHUNKED_THRESHOLD
  // bytes is already chunked.
  switch (preferred_coding(request).value_or(body_length >= CHUNKED_THRESHOLD ? Coding::Chunked : Coding::Identity)) {
    case Coding::Chunked: plan.framing = Framing::Chunked; break;
    case Coding::Identity: plan.framing = Framing::ContentLength; break;
  }
  return plan;
}

// Both flags are gathered before deciding, so that close wins wherever it stands: "keep-alive,
// close" gives false. An upgrade option counts as close. With neither, HTTP/1.1 stays open by
// default, while HTTP/1.0 has to ask with keep-alive.
bool wants_persistent(const Request& request) {
  bool close = false;
  bool keep_alive = false;
  for_each_list_element(request, "Connection", [&](std::string_view option) {
    if (base::iequals(option, "close") || base::iequals(option, "upgrade")) close = true;
    if (base::iequals(option, "keep-alive")) keep_alive = true;
  });
  if (close) return false;
  return request.version >= 11 || keep_alive;
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    // An unlisted status is still sent, with an empty phrase. serialize_head has already written
    // the space after the code, which the status line needs even then.
    default: return "";
  }
}

std::string serialize_head(unsigned version, std::uint16_t status, std::string_view date,
                           const std::vector<Field>& headers, Framing framing, std::uint64_t body_length,
                           ConnectionHeader connection) {
  // Written piece by piece rather than through a format string: this runs for every response.
  std::string head;
  head.reserve(HEAD_RESERVE);
  // The version is major times ten plus minor: 10 leaves remainder 0 and 11 leaves 1.
  head.append(version % 10 == 0 ? "HTTP/1.0 " : "HTTP/1.1 ");
  base::append_number(head, status);
  head.push_back(' ');
  head.append(reason_phrase(status));
  head.append("\r\nServer: ").append(SERVER_SOFTWARE).append("\r\nDate: ").append(date).append("\r\n");
  for (const auto& field : headers) {
    if (is_framing_header(field.name)) continue;
    head.append(field.name).append(": ").append(field.value).append("\r\n");
  }
  switch (connection) {
    case ConnectionHeader::None: break;
    case ConnectionHeader::KeepAlive: head.append("Connection: keep-alive\r\n"); break;
    case ConnectionHeader::Close: head.append("Connection: close\r\n"); break;
  }
  switch (framing) {
    case Framing::None: break;
    // body_length is the full length even when the body is held back for HEAD.
    case Framing::ContentLength:
      head.append("Content-Length: ");
      base::append_number(head, body_length);
      head.append("\r\n");
      break;
    case Framing::Chunked: head.append("Transfer-Encoding: chunked\r\n"); break;
  }
  // The empty line ends the head. Whatever is appended to the string after this, such as a chunk
  // size, already belongs to the body.
  head.append("\r\n");
  return head;
}

std::string_view current_http_date() {
  // One per thread, so that threads formatting a date at the same time need no lock. The time is
  // cut to whole seconds, the finest an HTTP date can show.
  thread_local base::HttpDateText date;
  return date.of(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace stowlet::http
