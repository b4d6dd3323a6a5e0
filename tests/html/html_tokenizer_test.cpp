/*
 * Checks the HTML tokenizer by recording what it reports to a sink and comparing that with
 * expected tokens and error codes. The first half holds the recording sink, a small JSON reader
 * and the loader that turns the html5lib data files into cases. The conformance test then runs
 * each case twice, fed whole and byte by byte, because the result must not depend on how the input
 * is cut. The remaining tests cover size limits, line breaks and invalid bytes, and sinks that ask
 * for less or that switch the tokenizer's state while it runs.
 */
#include "html/html_tokenizer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace stowlet::html {
namespace {

// ---- Tokens as the tests compare them ---------------------------------------------------------

struct Token {
  std::string kind;                                // DOCTYPE, StartTag, EndTag, Comment, Character
  // A DOCTYPE has three entries and the other kinds have one. An entry without a value is a
  // missing name or id, which differs from an empty one.
  std::vector<std::optional<std::string>> fields;  // name / ids / data
  // Being a map, this ignores the order of attributes, so tokens compare equal whatever order the
  // attributes were written in.
  std::map<std::string, std::string> attributes;
  bool flag = false;  // StartTag: self-closing; DOCTYPE: correctness (not force-quirks)
  friend bool operator==(const Token&, const Token&) = default;
};

// Makes control characters, quotes and backslashes visible in failure messages, so a line feed
// prints as \x0a. Bytes from 0x80 up are left alone, which keeps UTF-8 text readable.
std::string show(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and pass for a control character
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Tests compare these strings in place of the tokens to get a readable difference, so everything
// that matters in a token has to appear here. A missing field prints as null and an empty one as
// "".
std::string show(const Token& token) {
  std::string out = "[" + token.kind;
  for (const auto& field : token.fields) out += ", " + (field ? show(*field) : std::string("null"));
  if (token.kind == "StartTag") {
    out += ", {";
    for (const auto& [name, value] : token.attributes) out += show(name) + ": " + show(value) + " ";
    out += "}";
  }
  if (token.kind == "StartTag" || token.kind == "DOCTYPE") out += token.flag ? ", true" : ", false";
  return out + "]";
}

std::string show(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) out += show(t) + "\n";
  return out;
}

// Adjacent character tokens merged, as the conformance data compares them.
void push_token(std::vector<Token>& tokens, Token token) {
  // Character tokens must carry a value in their first field, since both sides are dereferenced
  // here without a check.
  if (token.kind == "Character" && !tokens.empty() && tokens.back().kind == "Character") {
    *tokens.back().fields[0] += *token.fields[0];
    return;
  }
  tokens.push_back(std::move(token));
}

// Copies every view it is handed into strings of its own, so the record can be compared after the
// tokenizer and the input are gone.
class RecordingSink : public TokenSink {
 public:
  void start_tag(const StartTag& tag) override {
    Token token{"StartTag", {std::string(tag.name)}, {}, tag.self_closing};
    // emplace() refuses a name that is already present, which shows up a tokenizer that passes on
    // a repeated attribute when it should keep only the first.
    for (const Attribute& a : tag.attributes) {
      EXPECT_TRUE(token.attributes.emplace(a.name, a.value).second) << "repeated " << a.name;
    }
    push_token(tokens, std::move(token));
  }
  void end_tag(std::string_view name) override { push_token(tokens, {"EndTag", {std::string(name)}, {}, false}); }
  void characters(std::string_view data) override {
    // Both checks have to come before push_token(), which merges adjacent character tokens and
    // would hide a split run.
    EXPECT_FALSE(data.empty());
    // Two character tokens in a row would mean a split run of character data.
    EXPECT_TRUE(tokens.empty() || tokens.back().kind != "Character") << "split character data";
    push_token(tokens, {"Character", {std::string(data)}, {}, false});
  }
  void comment(std::string_view data) override { push_token(tokens, {"Comment", {std::string(data)}, {}, false}); }
  // The flag is the inverse of force_quirks, because the conformance data states whether a doctype
  // is correct.
  void doctype(const Doctype& d) override {
    const auto copy = [](std::optional<std::string_view> v) {
      return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    push_token(tokens, {"DOCTYPE", {copy(d.name), copy(d.public_id), copy(d.system_id)}, {}, !d.force_quirks});
  }
  void parse_error(ParseError error) override { errors.emplace_back(parse_error_code(error)); }
  void end_of_input() override { ++ends; }

  std::vector<Token> tokens;
  std::vector<std::string> errors;
  // Counted and not just flagged, so that a second end of input would be noticed as well.
  int ends = 0;
};

struct Tokenized {
  std::vector<Token> tokens;
  std::vector<std::string> errors;
};

// Feeds the input in pieces of `piece` bytes (0: whole), from the given state.
Tokenized tokenize(std::string_view input, std::size_t piece = 0, std::size_t text_limit = MAX_TEXT_SIZE,
                   TextState state = TextState::Data, std::string_view last_start_tag = {}) {
  RecordingSink sink;
  HtmlTokenizer tokenizer(sink, text_limit);
  // The starting state has to be set before the first byte is fed. The last start tag goes with it
  // because in states such as RCDATA only an end tag of that name closes the text.
  if (state != TextState::Data) tokenizer.start_in(state, last_start_tag);
  if (piece == 0) {
    tokenizer.feed(input);
  } else {
    // substr() shortens the last piece to what is left. With an empty input no piece is fed at
    // all, and finish() does all the work.
    for (std::size_t i = 0; i < input.size(); i += piece) tokenizer.feed(input.substr(i, piece));
  }
  tokenizer.finish();
  EXPECT_EQ(sink.ends, 1);
  return {std::move(sink.tokens), std::move(sink.errors)};
}

// ---- A small JSON reader for the conformance data ----------------------------------------------
// Strings are kept as code points, because some inputs hold lone surrogates (\ud800) that no
// UTF-8 JSON library accepts; those cases are excluded later.

struct Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::vector<std::pair<std::u32string, Json>>;
// A JSON value that can contain itself: a vector may be declared with an element type that is
// still incomplete, which is what allows the two container alternatives.
struct Json {
  std::variant<std::nullptr_t, bool, double, std::u32string, JsonArray, JsonObject> value;
  // Returns the first member with this key, or null when there is none. The pointer refers into
  // this object and lasts no longer than it does. On a value that is not an object std::get
  // throws.
  [[nodiscard]] const Json* find(std::u32string_view key) const {
    for (const auto& [k, v] : std::get<JsonObject>(value)) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

// A recursive descent parser over one view of the text, with pos_ as its only state. Each function
// starts at pos_ and leaves it just after what it has read, and any error ends the parse with an
// exception.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  Json parse() {
    Json json = value();
    skip_space();
    // Only white space may follow the top-level value, so trailing text is an error.
    if (pos_ != text_.size()) fail();
    return json;
  }

 private:
  [[noreturn]] void fail() const { throw std::runtime_error("bad JSON at " + std::to_string(pos_)); }

  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  char next() {
    if (pos_ >= text_.size()) fail();
    return text_[pos_++];
  }

  // Moves forward only on a match. Near the end substr() gives a shorter text, which simply does
  // not match.
  bool take(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Tries the three literals first, then decides by a single character which is already consumed.
  // Each branch therefore begins after its opening bracket, quote or first digit.
  Json value() {
    skip_space();
    if (take("null")) return {nullptr};
    if (take("true")) return {true};
    if (take("false")) return {false};
    const char c = next();
    if (c == '"') return {string()};
    if (c == '[') {
      JsonArray array;
      skip_space();
      // An empty array is recognised only here. After a comma the loop asks for a value again, so
      // "[1,]" fails at the bracket.
      if (take("]")) return {array};
      for (;;) {
        array.push_back(value());
        skip_space();
        const char separator = next();
        if (separator == ']') return {array};
        if (separator != ',') fail();
      }
    }
    if (c == '{') {
      // Members are kept as a list of pairs, in file order and with any repeated keys.
      JsonObject object;
      skip_space();
      if (take("}")) return {object};
      for (;;) {
        skip_space();
        if (next() != '"') fail();
        std::u32string key = string();
        skip_space();
        if (next() != ':') fail();
        object.emplace_back(std::move(key), value());
        skip_space();
        const char separator = next();
        if (separator == '}') return {object};
        if (separator != ',') fail();
      }
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      // The first character of the number is already consumed, so the text to convert starts one
      // position back.
      const std::size_t begin = pos_ - 1;
      while (pos_ < text_.size() && std::string_view("+-.eE0123456789").find(text_[pos_]) != std::string_view::npos)
        ++pos_;
      return {std::stod(std::string(text_.substr(begin, pos_ - begin)))};
    }
    fail();
  }

  std::u32string string() {
    std::u32string out;
    for (;;) {
      const char c = next();
      if (c == '"') return out;
      if (c == '\\') {
        const char e = next();
        switch (e) {
          case 'n': out += U'\n'; break;
          case 'r': out += U'\r'; break;
          case 't': out += U'\t'; break;
          case 'b': out += U'\b'; break;
          case 'f': out += U'\f'; break;
          case 'u': {
            if (pos_ + 4 > text_.size()) fail();
            out += static_cast<char32_t>(std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16));
            pos_ += 4;
            break;
          }
          // A quote, a backslash or a slash after the backslash stands for itself.
          default: out += static_cast<char32_t>(static_cast<unsigned char>(e));
        }
        continue;
      }
      // Raw UTF-8.
      const auto lead = static_cast<unsigned char>(c);
      // The lead byte tells how many bytes follow, and the shifted mask strips its length bits.
      // For C3 A9, extra is 1 and the mask 0x1F, which leaves 3; then 3 << 6 with the low six bits
      // of A9, 0x29, gives U+00E9.
      int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
      char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
      while (extra-- > 0) code = (code << 6) | (static_cast<unsigned char>(next()) & 0x3F);
      out += code;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// High and low surrogates in a row become one code point; lone ones stay.
std::u32string pair_surrogates(std::u32string_view in) {
  std::u32string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
      out += static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// doubleEscaped: the strings hold literal \uHHHH sequences.
std::u32string unescape_twice(std::u32string_view in) {
  std::u32string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == U'\\' && i + 5 < in.size() && in[i + 1] == U'u') {
      std::string hex;
      for (std::size_t k = 2; k < 6; ++k) hex += static_cast<char>(in[i + k]);
      out += static_cast<char32_t>(std::stoul(hex, nullptr, 16));
      // Together with the loop's own increment this steps over the six characters.
      i += 5;
    } else {
      out += in[i];
    }
  }
  return out;
}

struct Text {
  std::string utf8;
  bool lone_surrogate = false;
};

// Converts code points to UTF-8 and reports whether an unpaired surrogate was among them.
Text to_utf8(std::u32string_view in, bool double_escaped) {
  // Unescaping has to come first, as the two halves of a pair may each be written as an escape of
  // their own and can be joined only once both are code points.
  std::u32string code_points = pair_surrogates(double_escaped ? unescape_twice(in) : std::u32string(in));
  Text text;
  for (char32_t c : code_points) {
    // The surrogate is still encoded below, as three bytes that are not valid UTF-8, so a caller
    // has to look at the flag before it uses the text.
    if (c >= 0xD800 && c <= 0xDFFF) text.lone_surrogate = true;
    if (c < 0x80) {
      text.utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      text.utf8 += static_cast<char>(0xC0 | (c >> 6));
      text.utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // The four branches differ in the number of six-bit groups after the lead byte. U+20AC takes
      // this one and becomes E2 82 AC.
      text.utf8 += static_cast<char>(0xE0 | (c >> 12));
      text.utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text.utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text.utf8 += static_cast<char>(0xF0 | (c >> 18));
      text.utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text.utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text.utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

// For names, codes and descriptions, where the surrogate flag is of no interest.
std::string narrow(std::u32string_view ascii) { return to_utf8(ascii, false).utf8; }

// ---- The conformance table ---------------------------------------------------------------------

struct Case {
  std::string file;
  std::string description;
  std::string input;
  std::vector<Token> output;
  std::vector<std::string> errors;
  TextState state = TextState::Data;
  // The start tag the tokenizer is to take as the last one seen, empty when the data names none.
  std::string last_start_tag;
};

// A name outside this list gives no state, and load_cases() then throws, so a new state in the
// data cannot go untested unnoticed.
std::optional<TextState> text_state_named(std::u32string_view name) {
  if (name == U"Data state") return TextState::Data;
  if (name == U"RCDATA state") return TextState::Rcdata;
  if (name == U"RAWTEXT state") return TextState::Rawtext;
  if (name == U"Script data state") return TextState::ScriptData;
  if (name == U"PLAINTEXT state") return TextState::Plaintext;
  if (name == U"CDATA section state") return TextState::CdataSection;
  return std::nullopt;
}

std::filesystem::path conformance_dir() {
  // The html5lib tokenizer tests (MIT, with their LICENSE), under tests/data of the checkout
  // this file was compiled from.
  const auto candidate = std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "html5lib-tokenizer";
  // An empty path stands for missing data, which the conformance test turns into a failure instead
  // of passing with no cases.
  return std::filesystem::is_directory(candidate) ? candidate : std::filesystem::path();
}

// Errors about the input stream's code points come from decoding, which this tokenizer does not
// do; positions are not compared.
bool is_input_stream_error(std::string_view code) {
  return code == "control-character-in-input-stream" || code == "noncharacter-in-input-stream" ||
         code == "surrogate-in-input-stream";
}

struct Loaded {
  std::vector<Case> cases;
  int excluded_surrogate = 0;
};

// Reads every .test file of the directory and turns each JSON test into one Case per initial
// state. Malformed JSON or a missing required key is not handled gently, as the data is a fixed
// part of the checkout.
Loaded load_cases(const std::filesystem::path& dir) {
  Loaded loaded;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".test") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    // The reader only views the temporary string, which lives to the end of this statement; the
    // returned Json holds copies of all it needs.
    const Json root = JsonReader(buffer.str()).parse();
    // xmlViolation.test keeps its cases under another key: they expect the changes made when
    // coercing an HTML DOM into an XML infoset, not plain tokenization.
    const Json* tests = root.find(U"tests");
    if (tests == nullptr) continue;
    for (const Json& test : std::get<JsonArray>(tests->value)) {
      // Each case runs from each of its initial states (the data state when none is given).
      std::vector<TextState> states;
      if (const Json* initial = test.find(U"initialStates")) {
        for (const Json& name : std::get<JsonArray>(initial->value)) {
          const auto state = text_state_named(std::get<std::u32string>(name.value));
          if (!state) throw std::runtime_error("unknown initial state");
          states.push_back(*state);
        }
      } else {
        states.push_back(TextState::Data);
      }
      const Json* escaped = test.find(U"doubleEscaped");
      const bool twice = escaped != nullptr && std::get<bool>(escaped->value);
      bool surrogate = false;
      // Besides converting, this remembers a lone surrogate found in any string it is given,
      // whether input, expected data or an attribute value, so that the whole test can be excluded
      // below.
      const auto text = [&](const Json& json) {
        const Text t = to_utf8(std::get<std::u32string>(json.value), twice);
        surrogate = surrogate || t.lone_surrogate;
        return t.utf8;
      };
      Case c;
      c.file = entry.path().filename().string();
      c.description = narrow(std::get<std::u32string>(test.find(U"description")->value));
      c.input = text(*test.find(U"input"));
      for (const Json& item : std::get<JsonArray>(test.find(U"output")->value)) {
        const auto& parts = std::get<JsonArray>(item.value);
        Token token;
        token.kind = narrow(std::get<std::u32string>(parts[0].value));
        if (token.kind == "DOCTYPE") {
          // Elements 1 to 3 are the name, the public id and the system id, with JSON null for a
          // missing one. Element 4 tells whether the doctype is correct.
          for (std::size_t i = 1; i <= 3; ++i) {
            if (std::holds_alternative<std::nullptr_t>(parts[i].value)) {
              token.fields.emplace_back();
            } else {
              token.fields.emplace_back(text(parts[i]));
            }
          }
          token.flag = std::get<bool>(parts[4].value);
        } else {
          token.fields.emplace_back(text(parts[1]));
          if (token.kind == "StartTag") {
            for (const auto& [name, value] : std::get<JsonObject>(parts[2].value)) {
              token.attributes.emplace(to_utf8(name, twice).utf8, text(value));
            }
            // The fourth element is present only in some start tags; without it the tag is not
            // self-closing.
            token.flag = parts.size() > 3 && std::get<bool>(parts[3].value);
          }
        }
        // The expected tokens go through the same merging as the recorded ones, so neighbouring
        // character tokens in the data do not cause a false difference.
        push_token(c.output, std::move(token));
      }
      if (const Json* errors = test.find(U"errors")) {
        for (const Json& e : std::get<JsonArray>(errors->value)) {
          std::string code = narrow(std::get<std::u32string>(e.find(U"code")->value));
          if (!is_input_stream_error(code)) c.errors.push_back(std::move(code));
        }
      }
      if (const Json* last = test.find(U"lastStartTag"))
        c.last_start_tag = narrow(std::get<std::u32string>(last->value));
      // A lone surrogate cannot be written as UTF-8, so a byte tokenizer never meets one.
      if (surrogate) {
        // This happens before the loop over the states, so an excluded test counts once, however
        // many initial states it has.
        ++loaded.excluded_surrogate;
        continue;
      }
      for (const TextState state : states) {
        c.state = state;
        loaded.cases.push_back(c);
      }
    }
  }
  return loaded;
}

TEST(HtmlTokenizer, PassesTheHtml5libTokenizerTests) {
  const auto dir = conformance_dir();
  ASSERT_FALSE(dir.empty()) << "html5lib tokenizer data not found";
  const Loaded loaded = load_cases(dir);
  // 6810 cases, less 4 with lone surrogates and the 4 of xmlViolation.test, each run from each
  // of its initial states (the data state, RCDATA, RAWTEXT, script data, PLAINTEXT and CDATA
  // section).
  EXPECT_EQ(loaded.cases.size(), 7028u);
  EXPECT_EQ(loaded.excluded_surrogate, 4);

  int failures = 0;
  for (const Case& c : loaded.cases) {
    SCOPED_TRACE(c.file + ": " + c.description + " " + show(c.input) + " from state " +
                 std::to_string(static_cast<int>(c.state)) + " after <" + c.last_start_tag + ">");
    const Tokenized whole = tokenize(c.input, 0, MAX_TEXT_SIZE, c.state, c.last_start_tag);
    const Tokenized bytewise = tokenize(c.input, 1, MAX_TEXT_SIZE, c.state, c.last_start_tag);
    // Tokens and errors are compared directly first, since building the printed form of several
    // thousand passing cases would be wasted work.
    const bool ok = whole.tokens == c.output && bytewise.tokens == c.output && whole.errors == c.errors &&
                    bytewise.errors == c.errors;
    if (ok) continue;
    // Only the first 30 failing cases print their differences. Later ones are still counted, and
    // the check after the loop fails on the total.
    if (++failures > 30) continue;  // enough to go on
    EXPECT_EQ(show(whole.tokens), show(c.output));
    EXPECT_EQ(show(bytewise.tokens), show(c.output)) << "fed one byte at a time";
    EXPECT_EQ(whole.errors, c.errors);
    EXPECT_EQ(bytewise.errors, c.errors) << "fed one byte at a time";
  }
  EXPECT_EQ(failures, 0);
}

// ---- Behaviour beyond the conformance data ----------------------------------------------------

Token start(std::string name, std::map<std::string, std::string> attributes = {}, bool self_closing = false) {
  return {"StartTag", {std::move(name)}, std::move(attributes), self_closing};
}
Token end(std::string name) { return {"EndTag", {std::move(name)}, {}, false}; }
Token text(std::string data) { return {"Character", {std::move(data)}, {}, false}; }
Token comment(std::string data) { return {"Comment", {std::move(data)}, {}, false}; }
// Builds a doctype with all three parts present and no forced quirks.
Token doctype(std::string name, std::string public_id, std::string system_id) {
  return {"DOCTYPE", {std::move(name), std::move(public_id), std::move(system_id)}, {}, true};
}

// The limit applies to each text on its own, so the "xy" after the <p> starts afresh. In the row
// with a1 to a5, the first three attributes use 10 bytes each of the tag's 32 and the name a4 uses
// the last two. Its value is therefore empty, and a5 and the second a1 are dropped without a
// duplicate error. Names are compared after the cut, which makes abcdefghX and abcdefghY
// duplicates.
TEST(HtmlTokenizer, CutsEveryTextAtTheLimitOnAWholeCharacter) {
  struct Cut {
    int line;
    std::string input;
    std::vector<Token> expected;
    std::vector<std::string> errors = {};
  };
  // With a limit of 8 bytes a tag keeps 32 bytes of attribute names and values.
  const std::vector<Cut> cases = {
      {__LINE__, "abcdefghij<p>xy", {text("abcdefgh"), start("p"), text("xy")}},
      {__LINE__, "abcdef\xC3\xA9", {text("abcdef\xC3\xA9")}},  // exactly full
      {__LINE__, "abcdef\xC3\xA9x", {text("abcdef\xC3\xA9")}},
      {__LINE__, "abcdefg\xC3\xA9z", {text("abcdefg")}},  // the straddling character goes whole
      {__LINE__, "abcde\xF0\x9F\x98\x80", {text("abcde")}},
      {__LINE__, "abcdefg&eacute;x", {text("abcdefg")}},    // also when a reference made it
      {__LINE__, "abcdefg\xFFxyz", {text("abcdefg\xFF")}},  // bytes that are not UTF-8 stay
      {__LINE__, "<ABCDEFGHIJ x=1>", {start("abcdefgh", {{"x", "1"}})}},
      {__LINE__,
       "<p abcdefghij=0123456789 b='12345678&amp;'>",
       {start("p", {{"abcdefgh", "01234567"}, {"b", "12345678"}})}},
      {__LINE__, "<p abcdefghX=1 abcdefghY=2>", {start("p", {{"abcdefgh", "1"}})}, {"duplicate-attribute"}},
      {__LINE__,
       "<p a1=xxxxxxxx a2=xxxxxxxx a3=xxxxxxxx a4=xxxxxxxx a5=x a1=y>",
       {start("p", {{"a1", "xxxxxxxx"}, {"a2", "xxxxxxxx"}, {"a3", "xxxxxxxx"}, {"a4", ""}})}},
      {__LINE__, "<!--0123456789-->x", {comment("01234567"), text("x")}},
      {__LINE__, "<?0123456789>", {comment("?0123456")}, {"unexpected-question-mark-instead-of-tag-name"}},
      {__LINE__,
       "<!DOCTYPE abcdefghij PUBLIC '0123456789' \"9876543210\">",
       {doctype("abcdefgh", "01234567", "98765432")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(piece);
      const Tokenized result = tokenize(c.input, piece, 8);
      EXPECT_EQ(show(result.tokens), show(c.expected));
      EXPECT_EQ(result.errors, c.errors);
    }
  }
}

TEST(HtmlTokenizer, KeepsABoundedNumberOfAttributesPerTag) {
  std::string input = "<p";
  std::map<std::string, std::string> expected;
  // Goes 20 past the bound, and only the names below it are expected in the tag.
  for (std::size_t i = 0; i < MAX_ATTRIBUTES + 20; ++i) {
    input += " a" + std::to_string(i);
    if (i < MAX_ATTRIBUTES) expected["a" + std::to_string(i)] = "";
  }
  // The repeated a0 comes after the bound, so it is ignored without an error. The second tag shows
  // that the count starts again for each tag.
  input += " a0=again><b c=1>";
  const Tokenized result = tokenize(input);
  EXPECT_EQ(show(result.tokens), show(std::vector<Token>{start("p", expected), start("b", {{"c", "1"}})}));
  EXPECT_TRUE(result.errors.empty());  // attributes past the bound are not compared
}

// Without a sink that asks for another text state, the content of script, title and plaintext is
// read as ordinary markup. That is why the "<b" inside the script becomes a start tag here.
TEST(HtmlTokenizer, NeverLeavesTheDataStateForRawTextElements) {
  const std::vector<Token> expected = {start("script"), text("if (a"), start("b", {{"x", ""}}),
                                       text(")"),       end("script"), text("\"")};
  EXPECT_EQ(show(tokenize("<script>if (a<b x=\"\">)</script>\"").tokens), show(expected));
  EXPECT_EQ(show(tokenize("<title><!--x--></title>").tokens),
            show(std::vector<Token>{start("title"), comment("x"), end("title")}));
  EXPECT_EQ(show(tokenize("<plaintext><b>").tokens), show(std::vector<Token>{start("plaintext"), start("b")}));
}

TEST(HtmlTokenizer, PassesBytesThatAreNotUtf8Through) {
  const std::string input = "\xFF<a b='\xC3(\xE9'>\xE9<!--\x80-->";
  const std::vector<Token> expected = {text("\xFF"), start("a", {{"b", "\xC3(\xE9"}}), text("\xE9"), comment("\x80")};
  EXPECT_EQ(show(tokenize(input).tokens), show(expected));
  EXPECT_TRUE(tokenize(input).errors.empty());
}

TEST(HtmlTokenizer, NormalisesLineBreaksAcrossPiecesOfAnySize) {
  std::string input;
  std::string expected;
  // One round is 13 bytes long and holds a CR LF pair, a CR within an attribute value and a CR on
  // its own, each of which has to become one line feed.
  for (int i = 0; i < 6000; ++i) {  // several normalisation slices
    input += "a\r\n<b c='\r'>\r";
    expected += "a\n<b c='\n'>\n";
  }
  const Tokenized normalised = tokenize(expected);
  EXPECT_TRUE(tokenize(input).tokens == normalised.tokens);
  EXPECT_TRUE(tokenize(input, 1).tokens == normalised.tokens);
  // 16383 is no multiple of the 13 bytes of a round, so the successive cuts fall at different
  // places in the pattern. Pieces of one byte, above, part every CR from its LF.
  EXPECT_TRUE(tokenize(input, 16 * 1024 - 1).tokens == normalised.tokens);

  // A CR ending one piece and a LF opening the next, with an empty piece between them.
  RecordingSink sink;
  HtmlTokenizer tokenizer(sink);
  // The LF that opens the third piece belongs to the CR before the empty piece and adds no line of
  // its own. The last two CRs have no LF and count as one line break each.
  for (std::string_view piece : {"x\r", "", "\ny\r", "\r"}) tokenizer.feed(piece);
  tokenizer.finish();
  EXPECT_EQ(show(sink.tokens), show(std::vector<Token>{text("x\ny\n\n")}));
}

// The names are written in upper case and compared in lower case. Of three rounds with 200 names
// each, the first is kept with the value 0, and the other two give the 400 errors expected below.
TEST(HtmlTokenizer, KeepsTheFirstOfManyEqualAttributeNames) {
  std::string input = "<p";
  std::map<std::string, std::string> expected;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 200; ++i) {
      input += " A" + std::to_string(i) + "=" + std::to_string(round);
      if (round == 0) expected["a" + std::to_string(i)] = "0";
    }
  }
  input += ">";
  const Tokenized result = tokenize(input);
  EXPECT_EQ(show(result.tokens), show(std::vector<Token>{start("p", expected)}));
  EXPECT_EQ(result.errors, std::vector<std::string>(400, "duplicate-attribute"));
}

// Builds only what it asks for, as the metadata extraction does.
class NarrowSink : public RecordingSink {
 public:
  // All four interests start switched off, and only the text is switched on later, between the
  // title tags.
  NarrowSink() { interest_ = {false, false, false, false}; }
  void start_tag(const StartTag& tag) override {
    RecordingSink::start_tag(tag);
    // Changed inside the callback, so it already applies to the text right after the tag.
    if (tag.name == "title") interest_.text = true;
  }
  void end_tag(std::string_view name) override {
    RecordingSink::end_tag(name);
    if (name == "title") interest_.text = false;
  }
  void comment(std::string_view) override { ADD_FAILURE() << "comment not asked for"; }
  void doctype(const Doctype&) override { ADD_FAILURE() << "doctype not asked for"; }
  void parse_error(ParseError) override { ADD_FAILURE() << "parse error not asked for"; }
  // No merging: without the comment between them, two runs of text may follow each other.
  void characters(std::string_view data) override { tokens.push_back(text(std::string(data))); }
  // Other tags still arrive, but with no attributes, as the expected <p>, <a> and <title> tokens
  // show.
  bool wants_attributes(std::string_view name) override { return name == "meta"; }
};

TEST(HtmlTokenizer, BuildsOnlyWhatTheSinkAsksForWithTheSameBoundaries) {
  using namespace std::string_literals;
  // The s suffix gives a std::string of the full length; a plain literal would end at the zero
  // byte in "V\0W". Parts that are not asked for must still be read correctly: the comment
  // separates "T<" from "U", and the quoted "<title>" in the href opens no title.
  const std::string input =
      "<!DOCTYPE html><p class='a&amp;b'>x &amp; y<title a=1>T&lt;<!-- c -->U</title>"
      "<meta name=\"&lt;\" content=x name=y>&#0;<a href=\"<title>\">z</a><title x='>'>V\0W"s;
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(piece);
    NarrowSink sink;
    HtmlTokenizer tokenizer(sink);
    if (piece == 0) {
      tokenizer.feed(input);
    } else {
      for (std::size_t i = 0; i < input.size(); i += piece) tokenizer.feed(std::string_view(input).substr(i, piece));
    }
    tokenizer.finish();
    const std::vector<Token> expected = {start("p"),     start("title"),
                                         text("T<"),     text("U"),
                                         end("title"),   start("meta", {{"name", "<"}, {"content", "x"}}),
                                         start("a"),     end("a"),
                                         start("title"), text(std::string("V\0W", 3))};
    EXPECT_EQ(show(sink.tokens), show(expected));
  }
}

// Switches to the text states a tree builder picks for these elements, lets CDATA sections open
// inside <svg>, and takes character data in pieces of at most the text limit.
class TreeBuilderSink : public RecordingSink {
 public:
  // The tokenizer needs its sink when it is built, so it cannot exist yet at this point. The sink
  // keeps a reference to the caller's pointer, which is filled in afterwards. With whole_text off,
  // one run of text may arrive in several calls.
  explicit TreeBuilderSink(HtmlTokenizer*& tokenizer) : tokenizer_(tokenizer) { interest_.whole_text = false; }
  void start_tag(const StartTag& tag) override {
    RecordingSink::start_tag(tag);
    // The switch has to happen during this callback, before the tokenizer reads what follows the
    // tag.
    if (tag.name == "title" || tag.name == "textarea") tokenizer_->read_text_as(TextState::Rcdata);
    if (tag.name == "style" || tag.name == "xmp") tokenizer_->read_text_as(TextState::Rawtext);
    if (tag.name == "script") tokenizer_->read_text_as(TextState::ScriptData);
    if (tag.name == "plaintext") tokenizer_->read_text_as(TextState::Plaintext);
    if (tag.name == "svg") tokenizer_->set_cdata_sections(true);
  }
  void end_tag(std::string_view name) override {
    RecordingSink::end_tag(name);
    if (name == "svg") tokenizer_->set_cdata_sections(false);
  }
  // Pieces are joined as the tree builder joins them; none is empty.
  void characters(std::string_view data) override {
    // Replaces the inherited check against split character data, which would fail here because
    // pieces are allowed.
    EXPECT_FALSE(data.empty());
    push_token(tokens, text(std::string(data)));
  }

 private:
  HtmlTokenizer*& tokenizer_;
};

// The same "&amp;" is decoded inside title and left alone inside style, which tells RCDATA from
// RAWTEXT. In the last row the text is 21 bytes long against a limit of 12, so it needs at least
// two calls, and none of it may be lost.
TEST(HtmlTokenizer, ReadsTheTextStatesItsSinkAsksFor) {
  struct Switching {
    int line;
    std::string input;
    std::vector<Token> expected;
  };
  const std::vector<Switching> cases = {
      {__LINE__, "<title>a<b>&amp;</title >c", {start("title"), text("a<b>&"), end("title"), text("c")}},
      {__LINE__, "<textarea></textareax></textarea>", {start("textarea"), text("</textareax>"), end("textarea")}},
      {__LINE__, "<style>a<p>&amp;</STYLE>", {start("style"), text("a<p>&amp;"), end("style")}},
      {__LINE__,
       "<script>if (a<b) x='</scr'+'ipt>'</script><p>",
       {start("script"), text("if (a<b) x='</scr'+'ipt>'"), end("script"), start("p")}},
      // An escaped script ends only at its own end tag, a double-escaped one not even there.
      {__LINE__,
       "<script><!--<script></script>--></script>x",
       {start("script"), text("<!--<script></script>-->"), end("script"), text("x")}},
      {__LINE__, "<plaintext></plaintext><b>", {start("plaintext"), text("</plaintext><b>")}},
      // CDATA sections only where the sink allows them; elsewhere a comment up to the first ">".
      {__LINE__,
       "<svg><![CDATA[a<b>]]></svg><![CDATA[>c]]>",
       {start("svg"), text("a<b>"), end("svg"), comment("[CDATA["), text("c]]>")}},
      // A text state entered by the last tag of the input.
      {__LINE__, "<script>", {start("script")}},
      // Character data over the limit of 12 comes in pieces, none of them cut.
      {__LINE__, "<p>0123456789abcdef&amp;ghij</p>", {start("p"), text("0123456789abcdef&ghij"), end("p")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(piece);
      HtmlTokenizer* pointer = nullptr;
      TreeBuilderSink sink(pointer);
      HtmlTokenizer tokenizer(sink, 12);
      // Must be set before the first feed(), as the sink follows this pointer as soon as one of
      // the switching tags arrives.
      pointer = &tokenizer;
      if (piece == 0) {
        tokenizer.feed(c.input);
      } else {
        for (std::size_t i = 0; i < c.input.size(); i += piece)
          tokenizer.feed(std::string_view(c.input).substr(i, piece));
      }
      tokenizer.finish();
      EXPECT_EQ(show(sink.tokens), show(c.expected));
    }
  }
}

}  // namespace
}  // namespace stowlet::html
