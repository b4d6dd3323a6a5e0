#include "html/decode.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "base/utf8.hpp"

namespace stowlet::html {
namespace {

constexpr std::size_t OUTPUT_CHUNK = 16 * 1024;
// The longest sequence any of our encodings has (GB18030 has four bytes, ISO-2022-JP escapes
// three): a cut sequence never holds more.
constexpr std::size_t MAX_PENDING = 8;

const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);

}  // namespace

struct Utf8Decoder::State {
  explicit State(const Encoding& encoding)
      : utf8(encoding.is_utf8()),
        converter(utf8 ? NO_ICONV : iconv_open("UTF-8", std::string(encoding.iconv_name).c_str())) {}
  ~State() {
    if (converter != NO_ICONV) iconv_close(converter);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Converts as much of `bytes` as forms whole sequences; returns what is left (a cut
  // sequence at the end).
  std::string_view convert(std::string_view bytes, std::string& out) {
    if (converter == NO_ICONV) {
      // glibc lacks the encoding: every byte above ASCII is unknown.
      for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80) {
          out += c;
        } else {
          out += base::REPLACEMENT_UTF8;
        }
      }
      return {};
    }
    std::array<char, OUTPUT_CHUNK> buffer;
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
      char* to = buffer.data();
      std::size_t to_left = buffer.size();
      const std::size_t done = iconv(converter, &in, &in_left, &to, &to_left);
      out.append(buffer.data(), buffer.size() - to_left);
      if (done != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) continue;
      if (errno == EINVAL) return {in, in_left};
      // EILSEQ: one bad byte becomes U+FFFD and the conversion goes on after it.
      out += base::REPLACEMENT_UTF8;
      ++in;
      --in_left;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    return {};
  }

  void feed_utf8(std::string_view bytes, std::string& out) {
    std::string joined;
    if (!pending.empty()) {
      joined = pending + std::string(bytes);
      bytes = joined;
      pending.clear();
    }
    const std::string_view whole = base::whole_utf8_prefix(bytes);
    pending.assign(bytes.substr(whole.size()));
    if (base::is_valid_utf8(whole)) {
      out.append(whole);
    } else {
      out += base::lossy_utf8(whole);
    }
  }

  const bool utf8;
  const iconv_t converter;
  std::string pending;
};

Utf8Decoder::Utf8Decoder(const Encoding& encoding) : state_(std::make_unique<State>(encoding)) {}
Utf8Decoder::~Utf8Decoder() = default;
Utf8Decoder::Utf8Decoder(Utf8Decoder&&) noexcept = default;
Utf8Decoder& Utf8Decoder::operator=(Utf8Decoder&&) noexcept = default;

void Utf8Decoder::feed(std::string_view bytes, std::string& out) {
  State& state = *state_;
  if (state.utf8) {
    state.feed_utf8(bytes, out);
    return;
  }
  if (!state.pending.empty()) {
    // Complete the cut sequence from the new bytes, a byte at a time, then go on without copying.
    while (!state.pending.empty() && !bytes.empty()) {
      state.pending += bytes.front();
      bytes.remove_prefix(1);
      const std::string joined = state.pending;
      const std::string_view left = state.convert(joined, out);
      state.pending.assign(left);
      if (state.pending.size() >= MAX_PENDING) {
        out += base::REPLACEMENT_UTF8;
        state.pending.erase(0, 1);
      }
    }
  }
  const std::string_view left = state.convert(bytes, out);
  state.pending.append(left);
}

void Utf8Decoder::finish(std::string& out) {
  if (!state_->pending.empty()) {
    out += base::REPLACEMENT_UTF8;
    state_->pending.clear();
  }
}

std::string decode_page(std::string_view body, std::string_view content_type) {
  Encoding encoding = UTF_8;
  if (const auto declared = declared_encoding(body.substr(0, std::min(body.size(), PRESCAN_SIZE)), content_type)) {
    encoding = declared->encoding;
    body.remove_prefix(declared->bom_length);
  } else if (!base::is_valid_utf8(base::whole_utf8_prefix(body))) {
    encoding = WINDOWS_1252;
  }
  std::string out;
  out.reserve(body.size() + body.size() / 8);
  Utf8Decoder decoder(encoding);
  decoder.feed(body, out);
  decoder.finish(out);
  return out;
}

}  // namespace stowlet::html
