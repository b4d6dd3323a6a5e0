/*
 * Turns the references of a page into absolute http or https URLs, or mailto ones for links. The
 * constructor settles the base once, from the page's URL and then its base href, and resolve()
 * reads it for each reference. Both pass their text through lenient_reference first, so that
 * Boost.URL's strict parser accepts spaces and non-ASCII bytes. A reference that still fails to
 * parse gives nullopt; a base href that does leaves the page's URL as the base.
 */
#include "article/internal/page_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/ascii.hpp"

namespace stowlet::article {
namespace {

// The WHATWG URL parser drops tabs and line breaks anywhere in a URL and trims spaces and
// controls at its ends; every other byte that RFC 3986 does not allow is percent-encoded here.
std::string lenient_reference(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // '%' is in the list so that existing escapes are not encoded twice: "%20" stays "%20", and a
  // stray "%" is left for the parser to reject.
  constexpr std::string_view ALLOWED = "-._~:/?#[]@!$&'()*+,;=%";
  constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (base::is_alpha(c) || base::is_digit(c) || ALLOWED.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      // The byte must be unsigned for the shift to index HEX: 0xC3 gives 12 and 3, so "%C3".
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    }
  }
  return out;
}

bool is_http(std::string_view scheme) { return base::iequals(scheme, "http") || base::iequals(scheme, "https"); }

// RFC 3986 section 6.2.2.1: a scheme is compared and written in lower case, whatever the page
// wrote ("Http://").
std::string lower_scheme(boost::urls::url url) {
  url.normalize_scheme();
  return std::string(url.buffer());
}

std::optional<boost::urls::url> http_url(std::string_view text) {
  const std::string lenient = lenient_reference(text);
  auto parsed = boost::urls::parse_uri(lenient);
  if (!parsed || !is_http(parsed->scheme()) || !parsed->has_authority() || parsed->encoded_host().empty()) {
    return std::nullopt;
  }
  // The parsed view points into the local string, so an owning copy is made before returning.
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  return url;
}

}  // namespace

struct UrlResolver::State {
  std::optional<boost::urls::url> base;
  std::optional<std::string> page;
};

UrlResolver::UrlResolver(std::string_view page_url, std::string_view base_href) : state_(std::make_unique<State>()) {
  if (page_url.size() <= MAX_URL_SIZE) {
    if (auto page = http_url(page_url)) {
      page->remove_fragment();
      state_->page = std::string(page->buffer());
      state_->base = std::move(*page);
    }
  }
  // A base href counts only on top of a valid page URL, as it may itself be relative to it.
  if (!state_->base || base_href.empty()) return;
  const std::string lenient = lenient_reference(base_href);
  auto reference = boost::urls::parse_uri_reference(lenient);
  if (!reference) return;
  boost::urls::url resolved;
  if (!boost::urls::resolve(*state_->base, *reference, resolved) || !is_http(resolved.scheme())) return;
  state_->base = std::move(resolved);
}

UrlResolver::~UrlResolver() = default;
UrlResolver::UrlResolver(UrlResolver&&) noexcept = default;
UrlResolver& UrlResolver::operator=(UrlResolver&&) noexcept = default;

const std::optional<std::string>& UrlResolver::page() const { return state_->page; }

std::optional<std::string> UrlResolver::resolve(std::string_view reference, UrlUse use) const {
  if (reference.size() > MAX_URL_SIZE) return std::nullopt;
  const std::string lenient = lenient_reference(reference);
  if (lenient.empty() || lenient.front() == '#') return std::nullopt;
  auto parsed = boost::urls::parse_uri_reference(lenient);
  if (!parsed) return std::nullopt;
  if (parsed->has_scheme()) {
    if (use == UrlUse::Link && base::iequals(parsed->scheme(), "mailto")) {
      if (parsed->size() > MAX_URL_SIZE) return std::nullopt;
      return lower_scheme(boost::urls::url(*parsed));
    }
    if (!is_http(parsed->scheme()) || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  }
  // Without a base only a reference with its own scheme can stand, and its scheme and host were
  // checked above.
  if (!state_->base) {
    if (!parsed->has_scheme()) return std::nullopt;
    return lower_scheme(boost::urls::url(*parsed));
  }
  boost::urls::url resolved;
  if (!boost::urls::resolve(*state_->base, *parsed, resolved)) return std::nullopt;
  if (!is_http(resolved.scheme()) || !resolved.has_authority() || resolved.encoded_host().empty()) return std::nullopt;
  // The result is measured again, as encoding makes three bytes of one and resolving adds parts of
  // the base.
  if (resolved.size() > MAX_URL_SIZE) return std::nullopt;
  return lower_scheme(std::move(resolved));
}

}  // namespace stowlet::article
