// Form decoding and the media-type test of the POST endpoints on arbitrary bytes. Decoded
// names and values must be valid UTF-8 and no more numerous than the pieces of the input, one
// field read alone must be what the whole form holds last under its name, and a media type
// that parses must parse again, to the same value, from its canonical form.
//
// Run: build/fuzz/fuzz/form_intake/fuzz_form_intake <scratch corpus dir> fuzz/form_intake/corpus
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/form.hpp"
#include "base/utf8.hpp"
#include "server/internal/media_type.hpp"

namespace {

using stowlet::server::MediaType;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// type "/" subtype, then each parameter with its value as a quoted string.
std::string canonical(const MediaType& media) {
  std::string text = media.type + "/" + media.subtype;
  for (const auto& parameter : media.parameters) {
    text += "; " + parameter.name + "=\"";
    for (char c : parameter.value) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

bool same(const MediaType& a, const MediaType& b) {
  if (a.type != b.type || a.subtype != b.subtype || a.parameters.size() != b.parameters.size()) return false;
  for (std::size_t i = 0; i < a.parameters.size(); ++i) {
    if (a.parameters[i].name != b.parameters[i].name || a.parameters[i].value != b.parameters[i].value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto fields = stowlet::base::decode_form(input);
  std::size_t pieces = 1;
  for (char c : input) pieces += c == '&' ? 1 : 0;
  if (fields.size() > pieces) fail("more fields than pieces", input);
  for (const auto& field : fields) {
    if (!stowlet::base::is_valid_utf8(field.name) || !stowlet::base::is_valid_utf8(field.value))
      fail("invalid UTF-8", input);
  }
  // One field read alone is the whole form's last field of that name, for names the input holds.
  const std::string_view last_name = fields.empty() ? std::string_view() : std::string_view(fields.back().name);
  for (const std::string_view name : {std::string_view("token"), last_name}) {
    std::optional<std::string> last;
    for (const auto& field : fields) {
      if (field.name == name) last = field.value;
    }
    if (stowlet::base::last_form_value(input, name) != last) fail("last_form_value differs", input);
  }

  if (const auto media = stowlet::server::parse_media_type(input)) {
    if (media->type.empty() || media->subtype.empty()) fail("empty type or subtype", input);
    const std::string again = canonical(*media);
    const auto reparsed = stowlet::server::parse_media_type(again);
    if (!reparsed) fail("the canonical form does not parse", again);
    if (!same(*media, *reparsed)) fail("the canonical form parses differently", again);
  }
  return 0;
}
