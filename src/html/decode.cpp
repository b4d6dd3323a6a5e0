#include "html/decode.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "base/utf8.hpp"
#include "html/windows_1252.hpp"

namespace stowlet::html {
namespace {

constexpr std::size_t OUTPUT_CHUNK = 16 * 1024;
// The longest sequence any of our encodings has (GB18030 has four bytes, ISO-2022-JP escapes
// three): a cut sequence never holds more.
constexpr std::size_t MAX_PENDING = 8;

const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);

}  // namespace

struct Utf8Decoder::State {
  State(const Encoding& encoding, BadUtf8 bad)
      : utf8(encoding.is_utf8()),
        keep(bad == BadUtf8::Keep),
        windows_1252(encoding == WINDOWS_1252),
        converter(utf8 || windows_1252 ? NO_ICONV : iconv_open("UTF-8", std::string(encoding.iconv_name).c_str())) {}
  ~State() {
    if (converter != NO_ICONV) iconv_close(converter);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // glibc's CP1252 leaves five bytes undefined that the WHATWG table maps to C1 controls, and
  // a table is faster than iconv anyway.
  static void convert_windows_1252(std::string_view bytes, std::string& out) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t ascii = at;
      while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
      out.append(bytes.substr(at, ascii - at));
      if (ascii == bytes.size()) return;
      base::append_utf8(out, windows_1252_code_point(static_cast<unsigned char>(bytes[ascii])));
      at = ascii + 1;
    }
  }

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
  const bool keep;  // UTF-8 passes unchecked
  const bool windows_1252;
  const iconv_t converter;
  std::string pending;
};

Utf8Decoder::Utf8Decoder(const Encoding& encoding, BadUtf8 bad_utf8)
    : state_(std::make_unique<State>(encoding, bad_utf8)) {}
Utf8Decoder::~Utf8Decoder() = default;
Utf8Decoder::Utf8Decoder(Utf8Decoder&&) noexcept = default;
Utf8Decoder& Utf8Decoder::operator=(Utf8Decoder&&) noexcept = default;

void Utf8Decoder::feed(std::string_view bytes, std::string& out) {
  State& state = *state_;
  if (state.utf8) {
    if (state.keep) {
      out.append(bytes);
    } else {
      state.feed_utf8(bytes, out);
    }
    return;
  }
  if (state.windows_1252) {
    State::convert_windows_1252(bytes, out);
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

struct PageDecoder::State {
  State(std::string_view type, BadUtf8 bad) : content_type(type), bad_utf8(bad) {}

  enum class Phase {
    Prescan,   // held: the first bytes, up to PRESCAN_SIZE, for the BOM and the meta prescan
    Sniff,     // nothing declared; held: the bytes from the first one above ASCII on
    Decoding,  // decided
  };

  void start(PageEncoding chosen) {
    encoding = chosen;
    decoder.emplace(chosen.encoding, bad_utf8);
    passes_unchanged = chosen.encoding.is_utf8() && bad_utf8 == BadUtf8::Keep;
    phase = Phase::Decoding;
  }

  void decode(std::string_view bytes, const Sink& out) {
    if (bytes.empty()) return;
    if (passes_unchanged) {
      out(bytes);
      return;
    }
    scratch.clear();
    decoder->feed(bytes, scratch);
    if (!scratch.empty()) out(scratch);
  }

  void prescan(std::string_view& bytes, bool end, const Sink& out) {
    const std::size_t taken = std::min(PRESCAN_SIZE - held.size(), bytes.size());
    held.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (held.size() < PRESCAN_SIZE && !end) return;
    const std::string first = std::move(held);
    held.clear();
    if (const auto declared = declared_encoding(first, content_type)) {
      start({declared->encoding, false});
      decode(std::string_view(first).substr(declared->bom_length), out);
    } else {
      phase = Phase::Sniff;
      take(first, end, out);
    }
  }

  // Bytes after the prescan, while undecided: ASCII reads the same in both candidates and goes
  // out at once.
  void sniff(std::string_view& bytes, bool end, const Sink& out) {
    if (held.empty()) {
      std::size_t ascii = 0;
      while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
      if (ascii > 0) out(bytes.substr(0, ascii));
      bytes.remove_prefix(ascii);
      if (bytes.empty()) {
        if (end) start({UTF_8, false});
        return;
      }
    }
    const std::size_t taken = std::min(SNIFF_SIZE - held.size(), bytes.size());
    held.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (held.size() < SNIFF_SIZE && !end) return;
    // A sequence cut at the window's end may go on after it; at the page's end it is bad.
    if (base::is_valid_utf8(end ? std::string_view(held) : base::whole_utf8_prefix(held))) {
      start({UTF_8, false});
    } else {
      start({WINDOWS_1252, true});
    }
    const std::string window = std::move(held);
    held.clear();
    decode(window, out);
  }

  // Gives `out` the UTF-8 of `bytes` that can go now.
  void take(std::string_view bytes, bool end, const Sink& out) {
    if (phase == Phase::Prescan) prescan(bytes, end, out);
    if (phase == Phase::Sniff) sniff(bytes, end, out);
    if (phase == Phase::Decoding) decode(bytes, out);
  }

  const std::string content_type;
  const BadUtf8 bad_utf8;
  Phase phase = Phase::Prescan;
  std::string held;
  std::string scratch;
  std::optional<PageEncoding> encoding;
  std::optional<Utf8Decoder> decoder;
  bool passes_unchanged = false;
};

PageDecoder::PageDecoder(std::string_view content_type, BadUtf8 bad_utf8)
    : state_(std::make_unique<State>(content_type, bad_utf8)) {}
PageDecoder::~PageDecoder() = default;
PageDecoder::PageDecoder(PageDecoder&&) noexcept = default;
PageDecoder& PageDecoder::operator=(PageDecoder&&) noexcept = default;

void PageDecoder::feed(std::string_view bytes, const Sink& out) { state_->take(bytes, false, out); }

void PageDecoder::finish(const Sink& out) {
  state_->take({}, true, out);
  state_->scratch.clear();
  state_->decoder->finish(state_->scratch);
  if (!state_->scratch.empty()) out(state_->scratch);
}

const std::optional<PageEncoding>& PageDecoder::encoding() const { return state_->encoding; }

std::string decode_page(std::string_view body, std::string_view content_type) {
  PageDecoder decoder(content_type, BadUtf8::Replace);
  std::string out;
  out.reserve(body.size() + body.size() / 8);
  const PageDecoder::Sink append = [&out](std::string_view utf8) { out.append(utf8); };
  decoder.feed(body, append);
  decoder.finish(append);
  return out;
}

}  // namespace stowlet::html
