// Tokenizes arbitrary bytes whole, in random pieces and one byte at a time, and checks that every
// run gives the same tokens and parse errors. A run with the interest of the metadata extraction
// (text only inside <title>, attributes only of <meta>, no comments, doctypes or errors) must
// give the same tags and title text as the full run, and a run switched to the text states as a
// tree builder switches it must be the same for every split. With a small text limit chosen
// from the input, the cut tokens must again be the same for every split, and no text longer
// than it.
//
// Run: build/fuzz/fuzz/html_tokenizer/fuzz_html_tokenizer -dict=fuzz/html_tokenizer/html.dict \
//        <scratch corpus dir> fuzz/html_tokenizer/corpus
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "html/html_tokenizer.hpp"

namespace {

using stowlet::html::Attribute;
using stowlet::html::Doctype;
using stowlet::html::HtmlTokenizer;
using stowlet::html::ParseError;
using stowlet::html::StartTag;
using stowlet::html::TokenSink;

void add_field(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
}

// Full interest: every token and error, one record each.
class FullSink : public TokenSink {
 public:
  void start_tag(const StartTag& tag) override {
    std::string record = tag.self_closing ? "S/" : "S ";
    add_field(record, tag.name);
    for (const Attribute& a : tag.attributes) {
      add_field(record, a.name);
      add_field(record, a.value);
    }
    records.push_back(std::move(record));
  }
  void end_tag(std::string_view name) override { records.push_back("E " + std::string(name)); }
  void characters(std::string_view data) override {
    if (data.empty() || (!records.empty() && records.back().starts_with("C "))) std::abort();
    records.push_back("C " + std::string(data));
  }
  void comment(std::string_view data) override { records.push_back("! " + std::string(data)); }
  void doctype(const Doctype& d) override {
    std::string record = d.force_quirks ? "D+" : "D-";
    for (const auto& field : {d.name, d.public_id, d.system_id}) {
      if (field) {
        add_field(record, *field);
      } else {
        record += "-";
      }
    }
    records.push_back(std::move(record));
  }
  void parse_error(ParseError error) override {
    records.push_back("X " + std::string(stowlet::html::parse_error_code(error)));
  }
  void end_of_input() override { records.push_back("EOF"); }

  std::vector<std::string> records;
};

// The metadata extraction's interest.
class MetaSink : public TokenSink {
 public:
  MetaSink() { interest_ = {false, false, false, false}; }
  void start_tag(const StartTag& tag) override {
    std::string record = tag.self_closing ? "S/" : "S ";
    add_field(record, tag.name);
    for (const Attribute& a : tag.attributes) {
      add_field(record, a.name);
      add_field(record, a.value);
    }
    records.push_back(std::move(record));
    if (tag.name == "title") interest_.text = true;
  }
  void end_tag(std::string_view name) override {
    records.push_back("E " + std::string(name));
    if (name == "title") interest_.text = false;
  }
  void characters(std::string_view data) override {
    if (!interest_.text) std::abort();
    records.push_back("C " + std::string(data));
  }
  void comment(std::string_view) override { std::abort(); }
  void doctype(const Doctype&) override { std::abort(); }
  void parse_error(ParseError) override { std::abort(); }
  void end_of_input() override { records.push_back("EOF"); }
  bool wants_attributes(std::string_view name) override { return name == "meta"; }

  std::vector<std::string> records;
};

// As a tree builder drives the tokenizer: the elements read raw switch it to their text
// state, CDATA sections open inside <svg>, and character data comes in pieces, joined here.
class SwitchingSink : public FullSink {
 public:
  SwitchingSink() { interest_.whole_text = false; }
  void start_tag(const StartTag& tag) override {
    FullSink::start_tag(tag);
    using stowlet::html::TextState;
    if (tag.name == "title" || tag.name == "textarea") tokenizer->read_text_as(TextState::Rcdata);
    if (tag.name == "style" || tag.name == "xmp" || tag.name == "iframe") tokenizer->read_text_as(TextState::Rawtext);
    if (tag.name == "script") tokenizer->read_text_as(TextState::ScriptData);
    if (tag.name == "plaintext") tokenizer->read_text_as(TextState::Plaintext);
    if (tag.name == "svg") tokenizer->set_cdata_sections(true);
  }
  void end_tag(std::string_view name) override {
    FullSink::end_tag(name);
    if (name == "svg") tokenizer->set_cdata_sections(false);
  }
  void characters(std::string_view data) override {
    if (data.empty()) std::abort();
    if (!records.empty() && records.back().starts_with("C ")) {
      records.back() += data;
    } else {
      records.push_back("C " + std::string(data));
    }
  }
  HtmlTokenizer* tokenizer = nullptr;
};

// What MetaSink should have seen, worked out from the full run.
std::vector<std::string> meta_view(const std::vector<std::string>& full) {
  std::vector<std::string> out;
  bool in_title = false;
  for (const std::string& r : full) {
    if (r.starts_with("S")) {
      // Keep the name field only, unless the tag is a meta.
      const std::size_t colon = r.find(':', 2);
      const std::size_t size = std::stoul(r.substr(2, colon - 2));
      const std::string name = r.substr(colon + 1, size);
      out.push_back(name == "meta" ? r : r.substr(0, colon + 1 + size));
      if (name == "title") in_title = true;
    } else if (r.starts_with("E ")) {
      out.push_back(r);
      if (r == "E title") in_title = false;
    } else if (r.starts_with("C ")) {
      if (in_title) out.push_back(r);
    } else if (r == "EOF") {
      out.push_back(r);
    }
  }
  return out;
}

template <typename Sink>
std::vector<std::string> tokenize(std::string_view input, const std::vector<std::size_t>& pieces,
                                  std::size_t limit = stowlet::html::MAX_TEXT_SIZE) {
  Sink sink;
  HtmlTokenizer tokenizer(sink, limit);
  if constexpr (requires { sink.tokenizer; }) sink.tokenizer = &tokenizer;
  std::size_t at = 0;
  for (std::size_t piece : pieces) {
    tokenizer.feed(input.substr(at, piece));
    at += piece;
  }
  tokenizer.feed(input.substr(at));
  tokenizer.finish();
  return std::move(sink.records);
}

void check(bool same, const char* what) {
  if (!same) {
    std::fprintf(stderr, "token streams differ: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto whole = tokenize<FullSink>(input, {});

  std::minstd_rand random(static_cast<std::uint32_t>(std::hash<std::string_view>{}(input)));
  std::vector<std::size_t> pieces;
  for (std::size_t left = size; left > 0;) {
    const std::size_t piece = std::min<std::size_t>(left, random() % 4 == 0 ? random() % 64 : random() % 4);
    pieces.push_back(piece);  // empty pieces included
    left -= piece;
  }
  check(tokenize<FullSink>(input, pieces) == whole, "random pieces");
  if (size <= 1024) {
    check(tokenize<FullSink>(input, std::vector<std::size_t>(size, 1)) == whole, "one byte at a time");
  }
  check(tokenize<MetaSink>(input, pieces) == meta_view(whole), "extraction interest");

  // Switched to text states as a tree builder switches it: the same tokens for any split.
  const auto switching = tokenize<SwitchingSink>(input, {});
  check(tokenize<SwitchingSink>(input, pieces) == switching, "text states, random pieces");
  if (size <= 1024) {
    check(tokenize<SwitchingSink>(input, std::vector<std::size_t>(size, 1)) == switching,
          "text states, one byte at a time");
  }

  const std::size_t limit = 1 + std::hash<std::string_view>{}(input) % 16;
  const auto cut = tokenize<FullSink>(input, {}, limit);
  check(tokenize<FullSink>(input, pieces, limit) == cut, "random pieces, small limit");
  if (size <= 1024) {
    check(tokenize<FullSink>(input, std::vector<std::size_t>(size, 1), limit) == cut,
          "one byte at a time, small limit");
  }
  for (const std::string& record : cut) {
    // Character data, comments and each field of a tag or doctype record: size, colon, bytes.
    if (record.starts_with("C ") || record.starts_with("! ") || record.starts_with("E ")) {
      check(record.size() - 2 <= limit, "text longer than the limit");
    } else if (record.starts_with("S") || record.starts_with("D")) {
      for (std::size_t at = 2; at < record.size();) {
        if (record[at] == '-') {
          ++at;
          continue;
        }
        const std::size_t colon = record.find(':', at);
        const std::size_t field = std::stoul(record.substr(at, colon - at));
        check(field <= limit, "name or value longer than the limit");
        at = colon + 1 + field;
      }
    }
  }
  return 0;
}
