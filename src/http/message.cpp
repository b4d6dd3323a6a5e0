/*
 * Both header lookups share one linear scan, a request is emptied in place for reuse, and both
 * ways of adding a response header end in the name-and-value overload.
 */
#include "http/message.hpp"

#include "base/ascii.hpp"

namespace stowlet::http {
namespace {

// Body storage up to this size stays with the connection from one request to the next.
constexpr std::size_t KEPT_BODY_CAPACITY = 16384;

// The result points into the vector, so adding or clearing fields can leave it dangling.
const std::string* find_field(const std::vector<Field>& fields, std::string_view name) {
  for (const auto& field : fields) {
    if (base::iequals(field.name, name)) return &field.value;
  }
  return nullptr;
}

}  // namespace

const std::string* Request::header(std::string_view name) const { return find_field(headers, name); }

void Request::reset() {
  method.clear();
  target.clear();
  version = 11;
  headers.clear();
  remote.reset();
  // Kept-alive connections would otherwise each hold the storage of the largest body they
  // carried.
  if (body.capacity() > KEPT_BODY_CAPACITY) {
    // clear() would keep the capacity; swapping with an empty temporary lets the storage go. A
    // capacity of exactly 16384 takes the other branch.
    std::string().swap(body);
  } else {
    body.clear();
  }
  body_status = BodyStatus::Complete;
  body_error.clear();
}

Response Response::text(std::string body) {
  Response response;
  response.headers.push_back({std::string(CONTENT_TYPE), "text/plain; charset=UTF-8"});
  response.body = std::move(body);
  return response;
}

void Response::add_header(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) {
    add_header(base::trim_ascii(line), "");
    return;
  }
  // Later colons stay in the value: "X-Time: 10:30" gives "X-Time" and "10:30".
  add_header(line.substr(0, colon), base::trim_ascii(line.substr(colon + 1)));
}

void Response::add_header(std::string_view name, std::string_view value) {
  if (base::iequals(name, CONTENT_TYPE)) {
    // A response from text() already has this field, so appending would give it two; other names
    // may repeat.
    for (auto& field : headers) {
      if (base::iequals(field.name, CONTENT_TYPE)) {
        field.value = value;
        return;
      }
    }
  }
  headers.push_back({std::string(name), std::string(value)});
}

const std::string* Response::header(std::string_view name) const { return find_field(headers, name); }

}  // namespace stowlet::http
