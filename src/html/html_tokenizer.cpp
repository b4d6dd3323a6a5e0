/*
 * Splits HTML, fed in pieces of any size, into tags, text, comments and doctypes for a TokenSink.
 * feed() normalises line ends and passes the bytes to run(), a state machine that keeps all
 * progress in members, so it can stop after any byte. Text gathers in a buffer that is flushed
 * before each other token, which keeps the sink's calls in document order. The sink steers the
 * work: its interest decides what is stored, and read_text_as(), called while it handles a start
 * tag, picks the state for the content. finish() comes last, settles what is half read and ends
 * with end_of_input().
 */
#include "html/html_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "html/internal/html_entities.hpp"
#include "html/windows_1252.hpp"

namespace stowlet::html {

// The states of the WHATWG HTML standard's tokenizer (section 13.2.5) that can be reached from
// the data state. Three are split where the standard looks ahead over several characters, so
// that a match can run across the pieces of input.
enum class HtmlTokenizer::State : std::uint8_t {
  Data,
  TagOpen,
  EndTagOpen,
  TagName,
  BeforeAttributeName,
  AttributeName,
  AfterAttributeName,
  BeforeAttributeValue,
  AttributeValueDoubleQuoted,
  AttributeValueSingleQuoted,
  AttributeValueUnquoted,
  AfterAttributeValueQuoted,
  SelfClosingStartTag,
  BogusComment,
  MarkupDeclarationOpen,  // with lookahead_ holding the part of "--", "DOCTYPE" or "[CDATA[" seen
  CommentStart,
  CommentStartDash,
  Comment,
  // This state and the three after it exist to notice a comment opener inside a comment. They
  // change which errors are reported, not the comment's text or where it ends.
  CommentLessThanSign,
  CommentLessThanSignBang,
  CommentLessThanSignBangDash,
  CommentLessThanSignBangDashDash,
  CommentEndDash,
  CommentEnd,
  CommentEndBang,
  Doctype,
  BeforeDoctypeName,
  DoctypeName,
  AfterDoctypeName,
  AfterDoctypeNameKeyword,  // with lookahead_ holding the part of "public" or "system" seen
  AfterDoctypePublicKeyword,
  BeforeDoctypePublicIdentifier,
  DoctypePublicIdentifierDoubleQuoted,
  DoctypePublicIdentifierSingleQuoted,
  AfterDoctypePublicIdentifier,
  BetweenDoctypePublicAndSystemIdentifiers,
  AfterDoctypeSystemKeyword,
  BeforeDoctypeSystemIdentifier,
  DoctypeSystemIdentifierDoubleQuoted,
  DoctypeSystemIdentifierSingleQuoted,
  AfterDoctypeSystemIdentifier,
  BogusDoctype,
  // The reference states gather in reference_ what was consumed since the "&" and, when done, go
  // back to return_state_, the text or attribute value state that the "&" stood in.
  CharacterReference,
  NamedCharacterReference,
  AmbiguousAmpersand,
  NumericCharacterReference,
  HexadecimalCharacterReferenceStart,
  DecimalCharacterReferenceStart,
  HexadecimalCharacterReference,
  DecimalCharacterReference,
  // The text states a tree builder switches to, and the CDATA section.
  Rcdata,
  RcdataLessThanSign,
  RcdataEndTagOpen,
  RcdataEndTagName,
  Rawtext,
  RawtextLessThanSign,
  RawtextEndTagOpen,
  RawtextEndTagName,
  ScriptData,
  ScriptDataLessThanSign,
  ScriptDataEndTagOpen,
  ScriptDataEndTagName,
  // From here to ScriptDataDoubleEscapeEnd: a script that holds a comment opener is "escaped", and
  // a script start tag inside that makes it "double escaped", where the next script end tag is
  // text and does not end the element.
  ScriptDataEscapeStart,
  ScriptDataEscapeStartDash,
  ScriptDataEscaped,
  ScriptDataEscapedDash,
  ScriptDataEscapedDashDash,
  ScriptDataEscapedLessThanSign,
  ScriptDataEscapedEndTagOpen,
  ScriptDataEscapedEndTagName,
  ScriptDataDoubleEscapeStart,
  ScriptDataDoubleEscaped,
  ScriptDataDoubleEscapedDash,
  ScriptDataDoubleEscapedDashDash,
  ScriptDataDoubleEscapedLessThanSign,
  ScriptDataDoubleEscapeEnd,
  Plaintext,
  CdataSection,
  CdataSectionBracket,
  CdataSectionEnd,
};

namespace {

using State = HtmlTokenizer::State;
using base::is_alpha;
using base::is_digit;

// Input is normalised in slices of this size, so a large piece needs no large copy.
constexpr std::size_t NORMALIZE_SLICE = 16 * 1024;
// Up to this many attributes, duplicates are found by a linear search.
constexpr std::size_t LINEAR_ATTRIBUTE_SEARCH = 16;

// CR is missing on purpose of the input's form: feed() has turned each one into LF before run()
// sees it.
bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// For finish_named_reference(), where the next character may be -1, the end of input, which is not
// alphanumeric.
bool is_alnum(int c) { return c >= 0 && is_alnum(static_cast<char>(c)); }
// Changes ASCII letters alone ('A' is 65, 'a' is 97), so the bytes of UTF-8 sequences in names
// pass unchanged.
char lower(char c) { return is_upper(c) ? static_cast<char>(c + 32) : c; }

// Byte classes for the loops that take runs of ordinary bytes in one go: a byte is "special" in
// a class when the state must look at it on its own.
using ByteSet = std::array<bool, 256>;

// Upper-case letters are special where a name is lower-cased on the way.
enum class UpperCase : std::uint8_t { Ordinary, Special };

// Indexes through unsigned char, as a plain char above ASCII may be negative and would fall
// outside the table.
constexpr ByteSet byte_set(std::string_view special, UpperCase upper_case = UpperCase::Ordinary) {
  ByteSet set{};
  for (char c : special) set[static_cast<unsigned char>(c)] = true;
  if (upper_case == UpperCase::Special) {
    for (int c = 'A'; c <= 'Z'; ++c) set[static_cast<std::size_t>(c)] = true;
  }
  return set;
}

using namespace std::string_view_literals;

// The sv suffix is needed: a view's length counts the "\0", which a plain C string would lose.
// Each set must hold every byte that its state handles apart; one left out would be taken as part
// of a run, and its branch would not be reached.
constexpr ByteSet DATA_SPECIAL = byte_set("<&\0"sv);
constexpr ByteSet TAG_NAME_SPECIAL = byte_set("\t\n\f />\0"sv, UpperCase::Special);
constexpr ByteSet ATTRIBUTE_NAME_SPECIAL = byte_set("\t\n\f />=\"'<\0"sv, UpperCase::Special);
constexpr ByteSet DOUBLE_QUOTED_SPECIAL = byte_set("\"&\0"sv);
constexpr ByteSet SINGLE_QUOTED_SPECIAL = byte_set("'&\0"sv);
constexpr ByteSet UNQUOTED_SPECIAL = byte_set("\t\n\f &>\"'<=`\0"sv);
constexpr ByteSet COMMENT_SPECIAL = byte_set("<-\0"sv);
constexpr ByteSet BOGUS_COMMENT_SPECIAL = byte_set(">\0"sv);
constexpr ByteSet RAWTEXT_SPECIAL = byte_set("<\0"sv);
constexpr ByteSet SCRIPT_ESCAPED_SPECIAL = byte_set("-<\0"sv);
constexpr ByteSet PLAINTEXT_SPECIAL = byte_set("\0"sv);
// NUL is not in this set: in a CDATA section it goes to the sink as it is, like other text.
constexpr ByteSet CDATA_SPECIAL = byte_set("]"sv);

// "script", which the double escape states compare the temporary buffer with.
constexpr std::string_view SCRIPT = "script";

State state_for(TextState text_state) {
  switch (text_state) {
    case TextState::Data: return State::Data;
    case TextState::Rcdata: return State::Rcdata;
    case TextState::Rawtext: return State::Rawtext;
    case TextState::ScriptData: return State::ScriptData;
    case TextState::Plaintext: return State::Plaintext;
    case TextState::CdataSection: return State::CdataSection;
  }
  return State::Data;
}

// The end of the run of bytes at p that are not special.
const char* scan(const char* p, const char* end, const ByteSet& special) {
  while (p != end && !special[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// True for U+FDD0 to U+FDEF and for the last two code points of each plane: 0x1FFFF & 0xFFFE is
// 0xFFFE, whatever the plane's number above it.
bool is_noncharacter(std::uint32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// White space such as LF falls in this range too; finish_numeric_reference() takes it out again
// with the function below.
bool is_control(std::uint32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_ascii_white_space(std::uint32_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// Appends to `buffer` what fits below `limit` bytes of it, of which the bytes from `part_begin`
// on are the text being built, and cuts that text back to whole UTF-8 sequences. Called only
// when `more` does not fit, so it always returns false: something was left out.
[[gnu::noinline]] bool append_cut(std::string& buffer, std::size_t part_begin, std::size_t limit,
                                  std::string_view more) {
  // Fills the buffer to the limit first and then cuts back. With limit 4, "abc" held and the two
  // bytes of "é" coming, one byte fits, the sequence is incomplete, and the text goes back to
  // "abc". The cut looks at bytes from part_begin on, so earlier texts in a shared buffer stay as
  // they are.
  buffer.append(more.substr(0, limit > buffer.size() ? limit - buffer.size() : 0));
  const std::string_view part = std::string_view(buffer).substr(part_begin);
  buffer.resize(part_begin + base::whole_utf8_prefix(part).size());
  return false;
}

// The common case, where everything fits, stays inline in the state machine.
[[gnu::always_inline]] inline bool append_within(std::string& buffer, std::size_t part_begin, std::size_t limit,
                                                 std::string_view more) {
  // `limit` is a size of the whole buffer and not of the part, so that many names and values can
  // share one buffer. False means that the text is now full and its owner must append no more to
  // it.
  if (buffer.size() + more.size() <= limit) {
    buffer.append(more);
    return true;
  }
  return append_cut(buffer, part_begin, limit, more);
}

// Spreads attribute names over the slots of attribute_index_. Names are compared after the hash,
// so a collision costs time and cannot make two names equal.
std::uint64_t hash_name(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

// Gives the WHATWG standard's own code for each error, as a view of a literal. An enumerator added
// without a case here would come out as "unknown".
std::string_view parse_error_code(ParseError error) {
  switch (error) {
    case ParseError::AbruptClosingOfEmptyComment: return "abrupt-closing-of-empty-comment";
    case ParseError::AbruptDoctypePublicIdentifier: return "abrupt-doctype-public-identifier";
    case ParseError::AbruptDoctypeSystemIdentifier: return "abrupt-doctype-system-identifier";
    case ParseError::AbsenceOfDigitsInNumericCharacterReference:
      return "absence-of-digits-in-numeric-character-reference";
    case ParseError::CdataInHtmlContent: return "cdata-in-html-content";
    case ParseError::CharacterReferenceOutsideUnicodeRange: return "character-reference-outside-unicode-range";
    case ParseError::ControlCharacterReference: return "control-character-reference";
    case ParseError::DuplicateAttribute: return "duplicate-attribute";
    case ParseError::EndTagWithAttributes: return "end-tag-with-attributes";
    case ParseError::EndTagWithTrailingSolidus: return "end-tag-with-trailing-solidus";
    case ParseError::EofBeforeTagName: return "eof-before-tag-name";
    case ParseError::EofInCdata: return "eof-in-cdata";
    case ParseError::EofInComment: return "eof-in-comment";
    case ParseError::EofInDoctype: return "eof-in-doctype";
    case ParseError::EofInScriptHtmlCommentLikeText: return "eof-in-script-html-comment-like-text";
    case ParseError::EofInTag: return "eof-in-tag";
    case ParseError::IncorrectlyClosedComment: return "incorrectly-closed-comment";
    case ParseError::IncorrectlyOpenedComment: return "incorrectly-opened-comment";
    case ParseError::InvalidCharacterSequenceAfterDoctypeName: return "invalid-character-sequence-after-doctype-name";
    case ParseError::InvalidFirstCharacterOfTagName: return "invalid-first-character-of-tag-name";
    case ParseError::MissingAttributeValue: return "missing-attribute-value";
    case ParseError::MissingDoctypeName: return "missing-doctype-name";
    case ParseError::MissingDoctypePublicIdentifier: return "missing-doctype-public-identifier";
    case ParseError::MissingDoctypeSystemIdentifier: return "missing-doctype-system-identifier";
    case ParseError::MissingEndTagName: return "missing-end-tag-name";
    case ParseError::MissingQuoteBeforeDoctypePublicIdentifier: return "missing-quote-before-doctype-public-identifier";
    case ParseError::MissingQuoteBeforeDoctypeSystemIdentifier: return "missing-quote-before-doctype-system-identifier";
    case ParseError::MissingSemicolonAfterCharacterReference: return "missing-semicolon-after-character-reference";
    case ParseError::MissingWhitespaceAfterDoctypePublicKeyword:
      return "missing-whitespace-after-doctype-public-keyword";
    case ParseError::MissingWhitespaceAfterDoctypeSystemKeyword:
      return "missing-whitespace-after-doctype-system-keyword";
    case ParseError::MissingWhitespaceBeforeDoctypeName: return "missing-whitespace-before-doctype-name";
    case ParseError::MissingWhitespaceBetweenAttributes: return "missing-whitespace-between-attributes";
    case ParseError::MissingWhitespaceBetweenDoctypePublicAndSystemIdentifiers:
      return "missing-whitespace-between-doctype-public-and-system-identifiers";
    case ParseError::NestedComment: return "nested-comment";
    case ParseError::NoncharacterCharacterReference: return "noncharacter-character-reference";
    case ParseError::NullCharacterReference: return "null-character-reference";
    case ParseError::SurrogateCharacterReference: return "surrogate-character-reference";
    case ParseError::UnexpectedCharacterAfterDoctypeSystemIdentifier:
      return "unexpected-character-after-doctype-system-identifier";
    case ParseError::UnexpectedCharacterInAttributeName: return "unexpected-character-in-attribute-name";
    case ParseError::UnexpectedCharacterInUnquotedAttributeValue:
      return "unexpected-character-in-unquoted-attribute-value";
    case ParseError::UnexpectedEqualsSignBeforeAttributeName: return "unexpected-equals-sign-before-attribute-name";
    case ParseError::UnexpectedNullCharacter: return "unexpected-null-character";
    case ParseError::UnexpectedQuestionMarkInsteadOfTagName: return "unexpected-question-mark-instead-of-tag-name";
    case ParseError::UnexpectedSolidusInTag: return "unexpected-solidus-in-tag";
    case ParseError::UnknownNamedCharacterReference: return "unknown-named-character-reference";
  }
  return "unknown";
}

// finish_attribute_name() has dropped duplicates, so the first hit is the only one. Ask in lower
// case, as ASCII letters in names are stored that way. An attribute written without a value gives
// an empty view; an absent one gives nullopt.
std::optional<std::string_view> StartTag::attribute(std::string_view attribute_name) const {
  for (const Attribute& a : attributes) {
    if (a.name == attribute_name) return a.value;
  }
  return std::nullopt;
}

// Once something was left out, `full` blocks all later bytes. Without it, a short run after a long
// one that was cut would still fit, and the text would have a gap in its middle.
[[gnu::always_inline]] inline void HtmlTokenizer::BoundedText::append(std::string_view more, std::size_t limit) {
  if (!full) full = !append_within(bytes, 0, limit, more);
}

// Two bounds apply to attributes: text_limit for each name and value, and attribute_budget_ for
// all the bytes of one tag together.
HtmlTokenizer::HtmlTokenizer(TokenSink& sink, std::size_t text_limit)
    : sink_(sink),
      text_limit_(text_limit),
      attribute_budget_(TAG_ATTRIBUTE_TEXTS * text_limit),
      state_(State::Data),
      return_state_(State::Data),
      after_tag_(State::Data) {
  assert(text_limit <= MAX_TEXT_SIZE);
}

// For a sink to call while it handles start_tag(): tag_name_ still holds that tag's name, which
// becomes the name whose end tag closes the text. The state waits in after_tag_ until run() has
// finished the tag. There, Data also stands for "nothing asked".
void HtmlTokenizer::read_text_as(TextState state) {
  assert(state != TextState::CdataSection);
  after_tag_ = state_for(state);
  last_start_tag_ = tag_name_.bytes;
}

// Sets the state at once, where read_text_as() waits for the tag's end, so it belongs before the
// first feed(). With an empty `last_start_tag` no end tag is appropriate, and RCDATA, RAWTEXT or
// script text then runs to the end of the input.
void HtmlTokenizer::start_in(TextState state, std::string_view last_start_tag) {
  state_ = state_for(state);
  last_start_tag_ = last_start_tag;
}

// Both names were lower-cased while they were read as tags, so a title element ends at its end tag
// in any mix of cases. A name given to start_in() has to be in lower case already.
bool HtmlTokenizer::appropriate_end_tag() const {
  return !last_start_tag_.empty() && tag_name_.bytes == last_start_tag_;
}

// "Anything else" of an end tag name state: what was read goes out as text, and the character
// is read again in the text state.
void HtmlTokenizer::leave_end_tag_name(State text_state) {
  // temporary_ holds the letters as written. tag_name_ has them in lower case and would change the
  // text. The character that ended the name is not consumed by this.
  append_text("</");
  append_text(temporary_);
  state_ = text_state;
}

// The input stream preprocessing of section 13.2.3.5: each CR LF pair and each lone CR become
// one LF, also when the pair is split between two pieces. The state machine sees no CR.
void HtmlTokenizer::feed(std::string_view bytes) {
  assert(!finished_);
  // Returns before skip_lf_ is looked at, so an empty piece between the CR and the LF of a pair
  // does not break the pair.
  if (bytes.empty()) return;
  // The last piece ended in a CR that already went out as LF. An LF at the start of this one is
  // the pair's second half and would otherwise count as another line.
  if (skip_lf_) {
    skip_lf_ = false;
    if (bytes.front() == '\n') bytes.remove_prefix(1);
  }
  while (!bytes.empty()) {
    // What comes before the first CR is run in place, without a copy. A piece that holds no CR
    // takes this path alone.
    const void* cr = std::memchr(bytes.data(), '\r', bytes.size());
    if (cr == nullptr) {
      run(bytes.data(), bytes.data() + bytes.size());
      return;
    }
    const std::size_t clean = static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data());
    if (clean > 0) {
      run(bytes.data(), bytes.data() + clean);
      bytes.remove_prefix(clean);
    }
    // Convert a slice that starts at a CR.
    char slice[NORMALIZE_SLICE];
    // `size` counts bytes written and `i` bytes read, which part at each CR LF. For "\r\nb" the
    // slice becomes "\nb", with size 2 and i 3, and the input moves on by i. The slice may be
    // reused each round, as run() copies whatever it has to keep.
    std::size_t size = 0;
    std::size_t i = 0;
    while (i < bytes.size() && size < NORMALIZE_SLICE) {
      const char c = bytes[i++];
      if (c != '\r') {
        slice[size++] = c;
        continue;
      }
      slice[size++] = '\n';
      // The CR is the last byte of the piece, so whether an LF follows is known at the next
      // feed(). The LF for it goes out now in either case.
      if (i == bytes.size()) {
        skip_lf_ = true;
      } else if (bytes[i] == '\n') {
        ++i;
      }
    }
    run(slice, slice + size);
    bytes.remove_prefix(i);
  }
}

// Reporting changes nothing in the machine: each state recovers in the same way whether or not the
// sink wants to hear of errors.
void HtmlTokenizer::error(ParseError code) {
  if (sink_.interest().parse_errors) sink_.parse_error(code);
}

// Text reaches the sink in one of two ways. With whole_text it gathers until the next token and is
// cut at the limit. Otherwise nothing is cut: when the next bytes would not fit, what is held goes
// out first, so the sink may get several characters() calls for one stretch of text.
void HtmlTokenizer::append_text(std::string_view bytes) {
  const TokenInterest& interest = sink_.interest();
  if (!interest.text) return;
  if (!interest.whole_text && text_.bytes.size() + bytes.size() > text_limit_) {
    // In pieces: what is held goes out first, and a piece larger than the limit goes out as it is.
    flush_text();
    // Passed on without a copy: the sink gets a view of the caller's bytes, valid during the call.
    if (bytes.size() > text_limit_) {
      sink_.characters(bytes);
      return;
    }
  }
  // Without whole_text these bytes fit, either as they did before or because the buffer was just
  // emptied, so the bounded append cuts nothing.
  text_.append(bytes, text_limit_);
}

void HtmlTokenizer::append_text(char c) { append_text(std::string_view(&c, 1)); }

// With nothing held there is no call, so the sink does not get empty texts from here. clear()
// makes room for the next stretch of text.
void HtmlTokenizer::flush_text() {
  if (text_.bytes.empty()) return;
  sink_.characters(text_.bytes);
  text_.clear();
}

// Clears all that the last tag left, which ends the life of the views its sink was given. For a
// start tag, collecting begins switched off, and decide_attribute_interest() sets it once the name
// is known.
void HtmlTokenizer::begin_tag(TagKind kind) {
  tag_kind_ = kind;
  self_closing_ = false;
  // End tags keep no attributes, but their names are still needed to report duplicates.
  collect_attributes_ = kind == TagKind::End && sink_.interest().parse_errors;
  tag_name_.clear();
  attribute_bytes_.clear();
  attribute_spans_.clear();
  attribute_index_.clear();
}

[[gnu::always_inline]] inline void HtmlTokenizer::append_tag_name(std::string_view bytes) {
  tag_name_.append(bytes, text_limit_);
}

// Called at the space or slash that ends the name, the first moment at which the sink can be asked
// about the whole of it. A tag closed straight after its name has no attributes and skips the
// question. End tags keep what begin_tag() chose.
void HtmlTokenizer::decide_attribute_interest() {
  if (tag_kind_ == TagKind::Start) collect_attributes_ = sink_.wants_attributes(tag_name_.bytes);
}

// An attribute is dropped whole if the sink does not want it, the tag has MAX_ATTRIBUTES already
// or its budget is used up. The machine still reads through it to find the tag's end, while the
// append functions do nothing.
[[gnu::always_inline]] inline void HtmlTokenizer::begin_attribute() {
  attribute_part_full_ = false;
  attribute_kept_ =
      collect_attributes_ && attribute_spans_.size() < MAX_ATTRIBUTES && attribute_bytes_.size() < attribute_budget_;
  if (!attribute_kept_) return;
  // Spans hold offsets and not pointers, as attribute_bytes_ may move when it grows. value_begin
  // is provisional here and is set when the name ends.
  const std::size_t at = attribute_bytes_.size();
  attribute_spans_.push_back({at, 0, at, 0});
}

// The name or value being read, which begins at `part_begin` of attribute_bytes_, takes what
// fits within the text limit and what is left of the tag's budget.
void HtmlTokenizer::append_attribute_part(std::size_t part_begin, std::string_view bytes) {
  if (attribute_part_full_) return;
  // For instance, with a text limit of 100, a budget of 400 and a part that begins at 350, the
  // limit is min(450, 400) = 400, so 50 bytes are left for it.
  const std::size_t limit = std::min(part_begin + text_limit_, attribute_budget_);
  attribute_part_full_ = !append_within(attribute_bytes_, part_begin, limit, bytes);
}

void HtmlTokenizer::append_attribute_name(std::string_view bytes) {
  if (attribute_kept_) append_attribute_part(attribute_spans_.back().name_begin, bytes);
}

void HtmlTokenizer::append_attribute_name(char c) { append_attribute_name(std::string_view(&c, 1)); }

// Leaving the attribute name state: the first of two equal names wins (section 13.2.5.33). Names
// cut at the limit compare by what was kept.
void HtmlTokenizer::finish_attribute_name() {
  if (!attribute_kept_) return;
  // The flag goes back to false for the value, which has a text limit of its own even when the
  // name was cut.
  attribute_part_full_ = false;
  AttributeSpan& current = attribute_spans_.back();
  // Name and value lie one behind the other in attribute_bytes_, so the end of the name is where
  // the value begins. Every attribute must pass through here before its value is read.
  current.name_size = attribute_bytes_.size() - current.name_begin;
  current.value_begin = attribute_bytes_.size();
  const std::string_view name(attribute_bytes_.data() + current.name_begin, current.name_size);
  const std::size_t earlier = attribute_spans_.size() - 1;
  const auto name_of = [&](std::size_t i) {
    const AttributeSpan& span = attribute_spans_[i];
    return std::string_view(attribute_bytes_.data() + span.name_begin, span.name_size);
  };

  bool duplicate = false;
  if (earlier <= LINEAR_ATTRIBUTE_SEARCH) {
    for (std::size_t i = 0; i < earlier && !duplicate; ++i) duplicate = name_of(i) == name;
  } else {
    // Many attributes: an open-addressing set of span indices (plus one; zero is empty),
    // kept at most half full.
    if (attribute_index_.size() < 2 * attribute_spans_.size()) {
      // The set is first built at the 18th attribute: it is empty, 36 slots are wanted, and it
      // gets 64. At the 33rd, 64 is less than 66 and it grows to 128. Sizes are powers of two so
      // that the mask can replace a division, and growing adds all earlier names anew, as their
      // slots depend on the mask.
      const std::size_t capacity = std::max<std::size_t>(64, attribute_index_.size() * 2);
      attribute_index_.assign(std::bit_ceil(capacity), 0);
      const std::size_t mask = attribute_index_.size() - 1;
      for (std::size_t i = 0; i < earlier; ++i) {
        std::size_t slot = hash_name(name_of(i)) & mask;
        while (attribute_index_[slot] != 0) slot = (slot + 1) & mask;
        attribute_index_[slot] = static_cast<std::uint32_t>(i + 1);
      }
    }
    const std::size_t mask = attribute_index_.size() - 1;
    std::size_t slot = hash_name(name) & mask;
    // At least half of the slots are empty, so the probe comes to an end. If it ends without a
    // match, `slot` is the empty one where the new name belongs.
    while (attribute_index_[slot] != 0 && !duplicate) {
      duplicate = name_of(attribute_index_[slot] - 1) == name;
      slot = (slot + 1) & mask;
    }
    if (!duplicate) attribute_index_[slot] = static_cast<std::uint32_t>(earlier + 1);
  }
  if (duplicate) {
    error(ParseError::DuplicateAttribute);
    // Taking the name's bytes back returns its share of the budget. With attribute_kept_ off, the
    // value that may follow is read and dropped, so it cannot end up in the attribute before it.
    attribute_bytes_.resize(current.name_begin);
    attribute_spans_.pop_back();
    attribute_kept_ = false;
  }
}

// A value comes in several runs, with references between them. Its size is measured from the
// buffer after each one, not added up, because a run may have been cut at the limit.
void HtmlTokenizer::append_attribute_value(std::string_view bytes) {
  if (!attribute_kept_) return;
  AttributeSpan& current = attribute_spans_.back();
  append_attribute_part(current.value_begin, bytes);
  current.value_size = attribute_bytes_.size() - current.value_begin;
}

void HtmlTokenizer::append_attribute_value(char c) { append_attribute_value(std::string_view(&c, 1)); }

// Held text goes out first, as it stood before the tag. For an end tag the attributes serve the
// error check alone and are not passed on.
void HtmlTokenizer::emit_tag() {
  flush_text();
  if (tag_kind_ == TagKind::End) {
    if (!attribute_spans_.empty()) error(ParseError::EndTagWithAttributes);
    if (self_closing_) error(ParseError::EndTagWithTrailingSolidus);
    sink_.end_tag(tag_name_.bytes);
    return;
  }
  // The views are made here, when attribute_bytes_ has stopped growing; any made earlier could
  // point to memory it has left. They stay valid until the next tag begins, so a sink that wants
  // to keep a name or value must copy it.
  attribute_views_.clear();
  for (const AttributeSpan& span : attribute_spans_) {
    attribute_views_.push_back({std::string_view(attribute_bytes_.data() + span.name_begin, span.name_size),
                                std::string_view(attribute_bytes_.data() + span.value_begin, span.value_size)});
  }
  sink_.start_tag(StartTag{tag_name_.bytes, attribute_views_, self_closing_});
}

// The sink's interest is read once, at the start, so that one comment is kept or dropped as a
// whole.
void HtmlTokenizer::begin_comment() {
  collect_comment_ = sink_.interest().comments;
  comment_.clear();
}

void HtmlTokenizer::append_comment(std::string_view bytes) {
  if (collect_comment_) comment_.append(bytes, text_limit_);
}

void HtmlTokenizer::append_comment(char c) { append_comment(std::string_view(&c, 1)); }

// The flush happens even for a comment nobody wants, so the text before and after a comment
// reaches the sink in separate calls.
void HtmlTokenizer::emit_comment() {
  flush_text();
  if (collect_comment_) sink_.comment(comment_.bytes);
}

// The flags stand apart from the texts because a missing identifier is not the same as an empty
// one: PUBLIC followed by two quotes sets the flag and leaves the text empty.
void HtmlTokenizer::begin_doctype() {
  collect_doctype_ = sink_.interest().doctypes;
  doctype_has_name_ = doctype_has_public_id_ = doctype_has_system_id_ = false;
  force_quirks_ = false;
  doctype_name_.clear();
  public_id_.clear();
  system_id_.clear();
}

// Works byte by byte, so a UTF-8 sequence may arrive half before the limit and half after it.
// append_cut() then removes the half already stored. NUL is replaced here, and the callers just
// report it.
void HtmlTokenizer::append_doctype(BoundedText& field, char c) {
  if (!collect_doctype_) return;
  field.append(c == '\0' ? base::REPLACEMENT_UTF8 : std::string_view(&c, 1), text_limit_);
}

// A name or identifier that was not seen is left unset in the Doctype, so the sink can tell it
// from an empty one.
void HtmlTokenizer::emit_doctype() {
  flush_text();
  if (!collect_doctype_) return;
  Doctype doctype;
  if (doctype_has_name_) doctype.name = doctype_name_.bytes;
  if (doctype_has_public_id_) doctype.public_id = public_id_.bytes;
  if (doctype_has_system_id_) doctype.system_id = system_id_.bytes;
  doctype.force_quirks = force_quirks_;
  sink_.doctype(doctype);
}

// The state to return to tells where the "&" stood, so no separate flag has to be kept in step
// with it.
bool HtmlTokenizer::reference_in_attribute() const {
  return return_state_ == State::AttributeValueDoubleQuoted || return_state_ == State::AttributeValueSingleQuoted ||
         return_state_ == State::AttributeValueUnquoted;
}

// "Flush code points consumed as a character reference".
void HtmlTokenizer::flush_reference_text(std::string_view text) {
  if (reference_in_attribute()) {
    append_attribute_value(text);
  } else {
    append_text(text);
  }
}

// Character reference state, entered on "&" only when its text is being collected: where the
// text is dropped, an "&" changes nothing but parse errors, as no reference consumes a "<",
// a quote, ">" or white space.
void HtmlTokenizer::begin_character_reference(State return_state) {
  // One return state is enough, as a reference cannot hold another. reference_ keeps the text from
  // the "&" on, which goes out as written if it turns out to be no reference.
  return_state_ = return_state;
  reference_.assign(1, '&');
  state_ = State::CharacterReference;
}

// Named character reference state: narrows the range of table names that begin with what was
// consumed so far. Returns false, consuming nothing, when c extends no name.
bool HtmlTokenizer::named_reference_step(char c) {
  const auto references = named_references();
  const auto table = references.entries;
  const char* const text = references.text.data();
  // reference_ starts with the "&", which the table's names leave out: with "&am" held, the next
  // letter has index 2 in its name.
  const std::size_t position = reference_.size() - 1;  // index of c in the name
  // The byte of a name at this position, or -1 where the name has ended. As -1 is below any byte,
  // a name sorts before the longer ones that begin with it, which is the order the searches below
  // count on.
  const auto key = [position, text](const NamedReference& r) {
    return r.name_size > position ? static_cast<int>(static_cast<unsigned char>(text[r.name_offset + position])) : -1;
  };
  const int wanted = static_cast<unsigned char>(c);
  // All names in this range begin with what was consumed, so they are in order of the byte at
  // `position`. The first search finds where that byte reaches `wanted`, the second where it
  // passes it, and the range shrinks to the names in between.
  const auto* first = table.data() + match_begin_;
  const auto* last = table.data() + match_end_;
  const auto* lo = std::partition_point(first, last, [&](const NamedReference& r) { return key(r) < wanted; });
  const auto* hi = std::partition_point(lo, last, [&](const NamedReference& r) { return key(r) == wanted; });
  if (lo == hi) return false;
  reference_ += c;
  match_begin_ = static_cast<std::size_t>(lo - table.data());
  match_end_ = static_cast<std::size_t>(hi - table.data());
  // A name that ends exactly here is the shortest in the range and so stands first. It is noted as
  // the longest match so far, and reading goes on, since a longer name may still match.
  if (lo->name_size == position + 1) {
    matched_size_ = reference_.size();
    matched_index_ = match_begin_;
  }
  return true;
}

// The end of the named character reference state, with `next` the input character after the
// consumed ones (-1 at the end of input). Characters consumed past the longest match go back to
// the input; as every name is made of ASCII letters and digits they are plain text in every
// return state, so they are appended here directly.
void HtmlTokenizer::finish_named_reference(int next) {
  const std::string_view consumed = reference_;
  // No name matched. The consumed text goes out as written, and the next state takes the letters
  // and digits that follow, so that a ";" behind them can be reported.
  if (matched_size_ == 0) {
    flush_reference_text(consumed);
    state_ = State::AmbiguousAmpersand;
    return;
  }
  // For "&notit" the names allow "&noti", of which "&not" is a match, so `rest` is "i" and `after`
  // is 'i'. In text this gives the "not" sign and "i", and the "t" is read next. In an attribute
  // value it stays as written, because a letter follows and there is no semicolon.
  const std::string_view rest = consumed.substr(matched_size_);
  const int after = rest.empty() ? next : static_cast<unsigned char>(rest.front());
  const bool semicolon = consumed[matched_size_ - 1] == ';';
  if (!semicolon && reference_in_attribute() && (after == '=' || is_alnum(after))) {
    // For historical reasons, "&amp=" and "&ampx" stay as written inside attribute values.
    flush_reference_text(consumed);
  } else {
    if (!semicolon) error(ParseError::MissingSemicolonAfterCharacterReference);
    const auto references = named_references();
    flush_reference_text(references.value(references.entries[matched_index_]));
    flush_reference_text(rest);
  }
  state_ = return_state_;
}

// Numeric character reference end state.
void HtmlTokenizer::finish_numeric_reference() {
  // Zero, surrogates and values above U+10FFFF become U+FFFD. Noncharacters and controls are
  // reported and kept, but for the C1 range, which is mapped: "&#x80;" gives 0x80, which in
  // windows-1252 is the euro sign.
  std::uint32_t c = code_;
  if (c == 0) {
    error(ParseError::NullCharacterReference);
    c = 0xFFFD;
  } else if (c > 0x10FFFF) {
    error(ParseError::CharacterReferenceOutsideUnicodeRange);
    c = 0xFFFD;
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    error(ParseError::SurrogateCharacterReference);
    c = 0xFFFD;
  } else if (is_noncharacter(c)) {
    error(ParseError::NoncharacterCharacterReference);
  } else if (c == 0x0D || (is_control(c) && !is_ascii_white_space(c))) {
    // CR has its own test above because is_ascii_white_space() would let it through without an
    // error. It is kept, so a text can hold a CR that was written as a reference, though run()
    // sees none in its input.
    error(ParseError::ControlCharacterReference);
    // Numeric character reference end state: references to the C1 controls stand for what
    // those bytes are in windows-1252.
    if (c >= 0x80 && c <= 0x9F) c = windows_1252_code_point(static_cast<unsigned char>(c));
  }
  std::string text;
  base::append_utf8(text, c);
  flush_reference_text(text);
  state_ = return_state_;
}

void HtmlTokenizer::run(const char* p, const char* const end) {
  // A transition to a known state jumps straight to that state's code: one indirect jump shared
  // by all transitions, at the top of the loop, would be predicted badly.
#define SWITCH_TO(next)   \
  do {                    \
    state_ = State::next; \
    if (p == end) return; \
    c = *p;               \
    goto at_##next;       \
  } while (false)

  // After a start tag, the state its sink asked for (read_text_as), else the data state.
#define SWITCH_AFTER_TAG()                           \
  if (after_tag_ != State::Data) {                   \
    state_ = std::exchange(after_tag_, State::Data); \
    continue;                                        \
  }                                                  \
  SWITCH_TO(Data)

  // `p` moves past a byte when a state consumes it; a state that leaves `p` alone hands the byte
  // to the next one to read again. After each move `c` is out of date until SWITCH_TO or the top
  // of the loop loads it. state_ is set before any return, so the next call goes on where this one
  // stopped.
  char c;
  while (p != end) {
    c = *p;
    switch (state_) {
      case State::Data:
      at_Data : {
        if (!sink_.interest().text) {
          // Nothing of the text is kept: only "<" matters.
          const void* lt = std::memchr(p, '<', static_cast<std::size_t>(end - p));
          if (lt == nullptr) return;
          p = static_cast<const char*>(lt) + 1;
          SWITCH_TO(TagOpen);
        }
        // Takes a run of ordinary bytes in one append, as most text states do. The break comes
        // back to this same state, where the special byte is now first, or ends the call if the
        // piece is used up.
        const char* run_end = scan(p, end, DATA_SPECIAL);
        if (run_end != p) {
          append_text(std::string_view(p, static_cast<std::size_t>(run_end - p)));
          p = run_end;
          break;
        }
        ++p;
        if (c == '<') {
          SWITCH_TO(TagOpen);
        } else if (c == '&') {
          begin_character_reference(State::Data);
        } else {
          error(ParseError::UnexpectedNullCharacter);
          // NUL is left in here for the sink to judge, where RCDATA, RAWTEXT and script data put
          // U+FFFD in its place.
          append_text('\0');
        }
        break;
      }

      case State::TagOpen:
      at_TagOpen:
        if (c == '!') {
          ++p;
          lookahead_size_ = 0;
          SWITCH_TO(MarkupDeclarationOpen);
        } else if (c == '/') {
          ++p;
          SWITCH_TO(EndTagOpen);
        } else if (is_alpha(c)) {
          // The letter is not consumed: the TagName state reads it as the first of the name, and
          // lower-cases it.
          begin_tag(TagKind::Start);
          SWITCH_TO(TagName);
        } else if (c == '?') {
          error(ParseError::UnexpectedQuestionMarkInsteadOfTagName);
          // The "?" is not consumed either, so it becomes the first character of the comment's
          // text.
          begin_comment();
          SWITCH_TO(BogusComment);
        } else {
          error(ParseError::InvalidFirstCharacterOfTagName);
          // The "<" was an ordinary character, as in "a < b". It was held back until now, and `c`
          // is read again as text, since it may be a "<" or "&" itself.
          append_text('<');
          SWITCH_TO(Data);
        }
        break;

      case State::EndTagOpen:
      at_EndTagOpen:
        if (is_alpha(c)) {
          begin_tag(TagKind::End);
          SWITCH_TO(TagName);
        } else if (c == '>') {
          // An end tag without a name disappears: neither a token nor text comes from it.
          ++p;
          error(ParseError::MissingEndTagName);
          SWITCH_TO(Data);
        } else {
          error(ParseError::InvalidFirstCharacterOfTagName);
          begin_comment();
          SWITCH_TO(BogusComment);
        }
        break;

      case State::TagName:
      at_TagName : {
        const char* run_end = scan(p, end, TAG_NAME_SPECIAL);
        if (run_end != p) {
          append_tag_name(std::string_view(p, static_cast<std::size_t>(run_end - p)));
          p = run_end;
          break;
        }
        ++p;
        if (is_space(c)) {
          // Must come before the first begin_attribute(), which looks at the answer.
          decide_attribute_interest();
          SWITCH_TO(BeforeAttributeName);
        } else if (c == '/') {
          decide_attribute_interest();
          SWITCH_TO(SelfClosingStartTag);
        } else if (c == '>') {
          emit_tag();
          SWITCH_AFTER_TAG();
        } else if (c == '\0') {
          error(ParseError::UnexpectedNullCharacter);
          append_tag_name(base::REPLACEMENT_UTF8);
        } else {
          // The one special byte left at this point is an upper-case letter. A run thus ends at
          // each capital, and names in lower case go through in one append.
          const char lowered = lower(c);
          append_tag_name(std::string_view(&lowered, 1));
        }
        break;
      }

      case State::BeforeAttributeName:
      at_BeforeAttributeName:
        if (is_space(c)) {
          ++p;
        } else if (c == '/' || c == '>') {
          // Not consumed, so that the end of the tag is handled in one place, the state after an
          // attribute name.
          SWITCH_TO(AfterAttributeName);
        } else if (c == '=') {
          ++p;
          error(ParseError::UnexpectedEqualsSignBeforeAttributeName);
          // An "=" where a name should begin becomes its first character. It is appended here
          // because the name state would take it as the end of the name.
          begin_attribute();
          append_attribute_name(c);
          SWITCH_TO(AttributeName);
        } else {
          begin_attribute();
          SWITCH_TO(AttributeName);
        }
        break;

      case State::AttributeName:
      at_AttributeName : {
        const char* run_end = scan(p, end, ATTRIBUTE_NAME_SPECIAL);
        if (run_end != p) {
          append_attribute_name(std::string_view(p, static_cast<std::size_t>(run_end - p)));
          p = run_end;
          break;
        }
        if (is_space(c) || c == '/' || c == '>') {
          // Every way out of this state within a tag finishes the name first: that fixes its size
          // and settles whether it is a duplicate before anything else is stored.
          finish_attribute_name();
          SWITCH_TO(AfterAttributeName);
        }
        ++p;
        if (c == '=') {
          finish_attribute_name();
          SWITCH_TO(BeforeAttributeValue);
        } else if (c == '\0') {
          error(ParseError::UnexpectedNullCharacter);
          append_attribute_name(base::REPLACEMENT_UTF8);
        } else {
          if (c == '"' || c == '\'' || c == '<') error(ParseError::UnexpectedCharacterInAttributeName);
          append_attribute_name(lower(c));
        }
        break;
      }

      case State::AfterAttributeName:
      at_AfterAttributeName:
        if (is_space(c)) {
          ++p;
        } else if (c == '/') {
          ++p;
          SWITCH_TO(SelfClosingStartTag);
        } else if (c == '=') {
          // White space was allowed before the "=". The value still belongs to the attribute whose
          // name was finished last, which has stayed open in the spans.
          ++p;
          SWITCH_TO(BeforeAttributeValue);
        } else if (c == '>') {
          ++p;
          emit_tag();
          SWITCH_AFTER_TAG();
        } else {
          // The attribute before this one had no value. Its value_size is still 0 from
          // begin_attribute(), which gives the sink an empty value.
          begin_attribute();
          SWITCH_TO(AttributeName);
        }
        break;

      case State::BeforeAttributeValue:
      at_BeforeAttributeValue:
        if (is_space(c)) {
          ++p;
        } else if (c == '"') {
          ++p;
          SWITCH_TO(AttributeValueDoubleQuoted);
        } else if (c == '\'') {
          ++p;
          SWITCH_TO(AttributeValueSingleQuoted);
        } else if (c == '>') {
          ++p;
          error(ParseError::MissingAttributeValue);
          // The tag is emitted all the same, and the attribute has an empty value.
          emit_tag();
          SWITCH_AFTER_TAG();
        } else {
          SWITCH_TO(AttributeValueUnquoted);
        }
        break;

      case State::AttributeValueDoubleQuoted:
      at_AttributeValueDoubleQuoted:
      case State::AttributeValueSingleQuoted:
      at_AttributeValueSingleQuoted : {
        // The two quote states share this code, and state_, set by SWITCH_TO before its jump,
        // tells which one it is.
        const bool double_quoted = state_ == State::AttributeValueDoubleQuoted;
        const char quote = double_quoted ? '"' : '\'';
        // In a value that is not kept nothing but the closing quote matters, so the search goes
        // straight to it. The reference states are not entered either, as they would have nowhere
        // to put their text.
        if (!attribute_kept_) {
          const void* found = std::memchr(p, quote, static_cast<std::size_t>(end - p));
          if (found == nullptr) return;
          p = static_cast<const char*>(found) + 1;
          SWITCH_TO(AfterAttributeValueQuoted);
        }
        const char* run_end = scan(p, end, double_quoted ? DOUBLE_QUOTED_SPECIAL : SINGLE_QUOTED_SPECIAL);
        if (run_end != p) {
          append_attribute_value(std::string_view(p, static_cast<std::size_t>(run_end - p)));
          p = run_end;
          break;
        }
        ++p;
        if (c == quote) {
          SWITCH_TO(AfterAttributeValueQuoted);
        } else if (c == '&') {
          // The argument is taken by value before the call changes state_, so the reference
          // returns to the quote state it came from.
          begin_character_reference(state_);
        } else {
          error(ParseError::UnexpectedNullCharacter);
          append_attribute_value(base::REPLACEMENT_UTF8);
        }
        break;
      }

      case State::AttributeValueUnquoted:
      at_AttributeValueUnquoted : {
        const char* run_end = scan(p, end, UNQUOTED_SPECIAL);
        if (run_end != p) {
          append_attribute_value(std::string_view(p, static_cast<std::size_t>(run_end - p)));
          p = run_end;
          break;
        }
        ++p;
        if (is_space(c)) {
          SWITCH_TO(BeforeAttributeName);
        } else if (c == '&') {
          // For an attribute that is dropped, the "&" is passed over and the letters behind it are
          // read as ordinary bytes.
          if (attribute_kept_) {
            begin_character_reference(State::AttributeValueUnquoted);
          }
        } else if (c == '>') {
          emit_tag();
          SWITCH_AFTER_TAG();
        } else if (c == '\0') {
          error(ParseError::UnexpectedNullCharacter);
          append_attribute_value(base::REPLACEMENT_UTF8);
        } else {
          // Quotes, "<", "=" and the backquote are reported and kept, so an unquoted address with
          // an "=" in its query stays whole.
          error(ParseError::UnexpectedCharacterInUnquotedAttributeValue);
          append_attribute_value(c);
        }
        break;
      }

      case State::AfterAttributeValueQuoted:
      at_AfterAttributeValueQuoted:
        if (is_space(c)) {
          ++p;
          SWITCH_TO(BeforeAttributeName);
        } else if (c == '/') {
          ++p;
          SWITCH_TO(SelfClosingStartTag);
        } else if (c == '>') {
          ++p;
          emit_tag();
          SWITCH_AFTER_TAG();
        } else {
          // In a="1"b="2" the "b" is not consumed and begins a new attribute, just as if a space
          // stood before it.
          error(ParseError::MissingWhitespaceBetweenAttributes);
          SWITCH_TO(BeforeAttributeName);
        }
        break;

      case State::SelfClosingStartTag:
      at_SelfClosingStartTag:
        if (c == '>') {
          ++p;
          self_closing_ = true;
          emit_tag();
          SWITCH_AFTER_TAG();
        } else {
          // A slash that is not followed by ">" separates attributes as a space does and does not
          // mark the tag as self-closing.
          error(ParseError::UnexpectedSolidusInTag);
          SWITCH_TO(BeforeAttributeName);
        }
        break;

      case State::BogusComment:
      at_BogusComment : {
        const char* run_end = scan(p, end, BOGUS_COMMENT_SPECIAL);
        if (run_end != p) {
          append_comment(std::string_view(p, static_cast<std::size_t>(run_end - p)));
          p = run_end;
          break;
        }
        ++p;
        if (c == '>') {
          emit_comment();
          SWITCH_TO(Data);
        } else {
          error(ParseError::UnexpectedNullCharacter);
          append_comment(base::REPLACEMENT_UTF8);
        }
        break;
      }

      case State::MarkupDeclarationOpen:
      at_MarkupDeclarationOpen : {
        // Which of "--", "DOCTYPE" (any case) and "[CDATA[" the next characters may spell.
        std::string_view word;
        // The first character settles which word is possible, so it is enough to keep the matched
        // part and compare one character at a time. This is what lets the word run across two
        // pieces of input.
        const char first = lookahead_size_ == 0 ? c : lookahead_[0];
        if (first == '-') {
          word = "--";
        } else if (first == 'D' || first == 'd') {
          word = "doctype";
        } else if (first == '[') {
          word = "[CDATA[";
        }
        const bool fold = word == "doctype";
        if (!word.empty() && (fold ? lower(c) : c) == word[lookahead_size_]) {
          ++p;
          // Stored as written and not folded, since on a mismatch it becomes the text of a
          // comment.
          lookahead_[lookahead_size_++] = c;
          if (lookahead_size_ < word.size()) break;
          lookahead_size_ = 0;
          if (word == "--") {
            begin_comment();
            SWITCH_TO(CommentStart);
          } else if (fold) {
            // Nothing of the doctype is set up yet; begin_doctype() runs at the first character
            // that is not white space.
            SWITCH_TO(Doctype);
          } else if (cdata_sections_) {
            SWITCH_TO(CdataSection);
          } else {
            // In HTML content a CDATA section is a comment, which ends at the first ">".
            error(ParseError::CdataInHtmlContent);
            begin_comment();
            append_comment(word);
            SWITCH_TO(BogusComment);
          }
          break;
        }
        error(ParseError::IncorrectlyOpenedComment);
        begin_comment();
        // The mismatching character is not consumed. After "<!" the input "doc>" puts "doc" in the
        // comment, and the ">" then closes it.
        append_comment(std::string_view(lookahead_, lookahead_size_));
        lookahead_size_ = 0;
        SWITCH_TO(BogusComment);
      }

      case State::CommentStart:
      at_CommentStart:
        if (c == '-') {
          ++p;
          SWITCH_TO(CommentStartDash);
        } else if (c == '>') {
          ++p;
          // A ">" or "->" straight after the opener closes the comment, which is then empty.
          error(ParseError::AbruptClosingOfEmptyComment);
          emit_comment();
          SWITCH_TO(Data);
        } else {
          SWITCH_TO(Comment);
        }
        break;

      case State::CommentStartDash:
      at_CommentStartDash:
        if (c == '-') {
          ++p;
          SWITCH_TO(CommentEnd);
        } else if (c == '>') {
          ++p;
          error(ParseError::AbruptClosingOfEmptyComment);
          emit_comment();
          SWITCH_TO(Data);
        } else {
          // The first dash was held back, as it could have begun the end of the comment. It is
          // text after all and goes in before `c` is read again.
          append_comment('-');
          SWITCH_TO(Comment);
        }
        break;

      case State::Comment:
      at_Comment : {
        const char* run_end = scan(p, end, COMMENT_SPECIAL);
        if (run_end != p) {
          append_comment(std::string_view(p, static_cast<std::size_t>(run_end - p)));
          p = run_end;
          break;
        }
        ++p;
        if (c == '<') {
          append_comment(c);
          SWITCH_TO(CommentLessThanSign);
        } else if (c == '-') {
          // The dash is not stored yet. Each state that follows puts in the dashes it still owes
          // when the comment goes on, and drops them when it ends.
          SWITCH_TO(CommentEndDash);
        } else {
          error(ParseError::UnexpectedNullCharacter);
          append_comment(base::REPLACEMENT_UTF8);
        }
        break;
      }

      case State::CommentLessThanSign:
      at_CommentLessThanSign:
        if (c == '!') {
          ++p;
          append_comment(c);
          SWITCH_TO(CommentLessThanSignBang);
        } else if (c == '<') {
          // A row of "<" stays in this state, as each one may begin a nested opener.
          ++p;
          append_comment(c);
        } else {
          SWITCH_TO(Comment);
        }
        break;

      case State::CommentLessThanSignBang:
      at_CommentLessThanSignBang:
        if (c == '-') {
          ++p;
          SWITCH_TO(CommentLessThanSignBangDash);
        } else {
          SWITCH_TO(Comment);
        }
        break;

      case State::CommentLessThanSignBangDash:
      at_CommentLessThanSignBangDash:
        if (c == '-') {
          ++p;
          SWITCH_TO(CommentLessThanSignBangDashDash);
        } else {
          // One dash has been read and not stored, which is exactly the position of
          // CommentEndDash, so that state can go on from here.
          SWITCH_TO(CommentEndDash);
        }
        break;

      case State::CommentLessThanSignBangDashDash:
      at_CommentLessThanSignBangDashDash:
        // Two dashes followed by ">" end the comment in the normal way and are no error. With
        // anything else, an opener was repeated inside the comment. Two dashes are owed in both
        // cases, as CommentEnd expects.
        if (c != '>') error(ParseError::NestedComment);
        SWITCH_TO(CommentEnd);

      case State::CommentEndDash:
      at_CommentEndDash:
        if (c == '-') {
          ++p;
          SWITCH_TO(CommentEnd);
        } else {
          append_comment('-');
          SWITCH_TO(Comment);
        }
        break;

      case State::CommentEnd:
      at_CommentEnd:
        if (c == '>') {
          ++p;
          emit_comment();
          SWITCH_TO(Data);
        } else if (c == '!') {
          ++p;
          SWITCH_TO(CommentEndBang);
        } else if (c == '-') {
          ++p;
          // With three dashes the first is text and the last two may still end the comment: "a"
          // followed by "--->" gives the text "a-".
          append_comment('-');
        } else {
          append_comment("--");
          SWITCH_TO(Comment);
        }
        break;

      case State::CommentEndBang:
      at_CommentEndBang:
        if (c == '-') {
          ++p;
          // The "--!" turns out to be text. The new dash is owed in its turn and may begin another
          // end.
          append_comment("--!");
          SWITCH_TO(CommentEndDash);
        } else if (c == '>') {
          ++p;
          error(ParseError::IncorrectlyClosedComment);
          emit_comment();
          SWITCH_TO(Data);
        } else {
          append_comment("--!");
          SWITCH_TO(Comment);
        }
        break;

      case State::Doctype:
      at_Doctype:
        if (is_space(c)) {
          ++p;
        } else if (c != '>') {
          // Reported, but `c` is left alone, so a name written straight after the keyword is read
          // in full.
          error(ParseError::MissingWhitespaceBeforeDoctypeName);
        }
        SWITCH_TO(BeforeDoctypeName);

      case State::BeforeDoctypeName:
      at_BeforeDoctypeName:
        if (is_space(c)) {
          ++p;
          break;
        }
        ++p;
        // The white space is over, so the fields of the last doctype can be cleared.
        // run_end_of_input() makes this call itself when the input ends before this point.
        begin_doctype();
        if (c == '>') {
          error(ParseError::MissingDoctypeName);
          force_quirks_ = true;
          emit_doctype();
          SWITCH_TO(Data);
        }
        if (c == '\0') error(ParseError::UnexpectedNullCharacter);
        doctype_has_name_ = true;
        // Names are folded to lower case here and in the next state; identifiers keep their case.
        append_doctype(doctype_name_, lower(c));
        SWITCH_TO(DoctypeName);

      case State::DoctypeName:
      at_DoctypeName:
        ++p;
        if (is_space(c)) {
          SWITCH_TO(AfterDoctypeName);
        } else if (c == '>') {
          emit_doctype();
          SWITCH_TO(Data);
        } else {
          if (c == '\0') error(ParseError::UnexpectedNullCharacter);
          append_doctype(doctype_name_, lower(c));
        }
        break;

      case State::AfterDoctypeName:
      at_AfterDoctypeName:
        ++p;
        if (is_space(c)) {
          // ignored
        } else if (c == '>') {
          emit_doctype();
          SWITCH_TO(Data);
        } else if (lower(c) == 'p' || lower(c) == 's') {
          // The first letter alone tells "public" from "system". It is kept in lookahead_[0], and
          // the next state compares the rest, in any case, with the word it stands for.
          lookahead_[0] = lower(c);
          lookahead_size_ = 1;
          SWITCH_TO(AfterDoctypeNameKeyword);
        } else {
          error(ParseError::InvalidCharacterSequenceAfterDoctypeName);
          // Marks the doctype as one the sink should treat as broken. The flag stays set until the
          // next begin_doctype().
          force_quirks_ = true;
          --p;  // reconsume
          SWITCH_TO(BogusDoctype);
        }
        break;

      case State::AfterDoctypeNameKeyword:
      at_AfterDoctypeNameKeyword : {
        const std::string_view word = lookahead_[0] == 'p' ? "public" : "system";
        // lookahead_size_ counts the letters matched, the first included, so it is also the index
        // of the letter wanted next.
        if (lower(c) == word[lookahead_size_]) {
          ++p;
          if (++lookahead_size_ == word.size()) {
            lookahead_size_ = 0;
            state_ = word == "public" ? State::AfterDoctypePublicKeyword : State::AfterDoctypeSystemKeyword;
          }
          break;
        }
        // The letters matched so far would be ignored by the bogus DOCTYPE state anyway.
        lookahead_size_ = 0;
        error(ParseError::InvalidCharacterSequenceAfterDoctypeName);
        force_quirks_ = true;
        SWITCH_TO(BogusDoctype);
      }

      case State::AfterDoctypePublicKeyword:
      case State::BeforeDoctypePublicIdentifier:
      at_BeforeDoctypePublicIdentifier : {
        // True as long as no white space has followed the keyword: a space switches to the second
        // of the two states, after which a quote is no longer an error.
        const bool keyword = state_ == State::AfterDoctypePublicKeyword;
        if (is_space(c)) {
          ++p;
          SWITCH_TO(BeforeDoctypePublicIdentifier);
        } else if (c == '"' || c == '\'') {
          ++p;
          if (keyword) error(ParseError::MissingWhitespaceAfterDoctypePublicKeyword);
          doctype_has_public_id_ = true;
          // From here on the identifier counts as present, even if the closing quote follows at
          // once.
          public_id_.clear();
          state_ = c == '"' ? State::DoctypePublicIdentifierDoubleQuoted : State::DoctypePublicIdentifierSingleQuoted;
        } else if (c == '>') {
          ++p;
          error(ParseError::MissingDoctypePublicIdentifier);
          force_quirks_ = true;
          emit_doctype();
          SWITCH_TO(Data);
        } else {
          error(ParseError::MissingQuoteBeforeDoctypePublicIdentifier);
          force_quirks_ = true;
          SWITCH_TO(BogusDoctype);
        }
        break;
      }

      case State::DoctypePublicIdentifierDoubleQuoted:
      case State::DoctypePublicIdentifierSingleQuoted:
      case State::DoctypeSystemIdentifierDoubleQuoted:
      case State::DoctypeSystemIdentifierSingleQuoted: {
        // Four states share this code; is_public picks the field and `quote` the byte that closes
        // it.
        const bool is_public = state_ == State::DoctypePublicIdentifierDoubleQuoted ||
                               state_ == State::DoctypePublicIdentifierSingleQuoted;
        const char quote = (state_ == State::DoctypePublicIdentifierDoubleQuoted ||
                            state_ == State::DoctypeSystemIdentifierDoubleQuoted)
                               ? '"'
                               : '\'';
        ++p;
        if (c == quote) {
          state_ = is_public ? State::AfterDoctypePublicIdentifier : State::AfterDoctypeSystemIdentifier;
        } else if (c == '>') {
          // A ">" ends the doctype even inside the quotes. What was read of the identifier is kept
          // and passed on with the quirks flag set.
          error(is_public ? ParseError::AbruptDoctypePublicIdentifier : ParseError::AbruptDoctypeSystemIdentifier);
          force_quirks_ = true;
          emit_doctype();
          SWITCH_TO(Data);
        } else {
          if (c == '\0') error(ParseError::UnexpectedNullCharacter);
          append_doctype(is_public ? public_id_ : system_id_, c);
        }
        break;
      }

      case State::AfterDoctypePublicIdentifier:
      case State::BetweenDoctypePublicAndSystemIdentifiers:
      at_BetweenDoctypePublicAndSystemIdentifiers : {
        // True directly after the closing quote of the public identifier; one space moves on to
        // the second state, and a second quoted text is then no error.
        const bool after = state_ == State::AfterDoctypePublicIdentifier;
        if (is_space(c)) {
          ++p;
          SWITCH_TO(BetweenDoctypePublicAndSystemIdentifiers);
        } else if (c == '>') {
          ++p;
          emit_doctype();
          SWITCH_TO(Data);
        } else if (c == '"' || c == '\'') {
          ++p;
          if (after) error(ParseError::MissingWhitespaceBetweenDoctypePublicAndSystemIdentifiers);
          doctype_has_system_id_ = true;
          system_id_.clear();
          state_ = c == '"' ? State::DoctypeSystemIdentifierDoubleQuoted : State::DoctypeSystemIdentifierSingleQuoted;
        } else {
          // `c` is not consumed: BogusDoctype reads it again, so a NUL here is reported there as
          // well.
          error(ParseError::MissingQuoteBeforeDoctypeSystemIdentifier);
          force_quirks_ = true;
          SWITCH_TO(BogusDoctype);
        }
        break;
      }

      case State::AfterDoctypeSystemKeyword:
      case State::BeforeDoctypeSystemIdentifier:
      at_BeforeDoctypeSystemIdentifier : {
        const bool keyword = state_ == State::AfterDoctypeSystemKeyword;
        if (is_space(c)) {
          ++p;
          SWITCH_TO(BeforeDoctypeSystemIdentifier);
        } else if (c == '"' || c == '\'') {
          ++p;
          if (keyword) error(ParseError::MissingWhitespaceAfterDoctypeSystemKeyword);
          doctype_has_system_id_ = true;
          system_id_.clear();
          state_ = c == '"' ? State::DoctypeSystemIdentifierDoubleQuoted : State::DoctypeSystemIdentifierSingleQuoted;
        } else if (c == '>') {
          ++p;
          error(ParseError::MissingDoctypeSystemIdentifier);
          force_quirks_ = true;
          emit_doctype();
          SWITCH_TO(Data);
        } else {
          error(ParseError::MissingQuoteBeforeDoctypeSystemIdentifier);
          force_quirks_ = true;
          SWITCH_TO(BogusDoctype);
        }
        break;
      }

      case State::AfterDoctypeSystemIdentifier:
        if (is_space(c)) {
          ++p;
        } else if (c == '>') {
          ++p;
          emit_doctype();
          SWITCH_TO(Data);
        } else {
          // Unlike the other errors here, this one leaves the quirks flag alone.
          error(ParseError::UnexpectedCharacterAfterDoctypeSystemIdentifier);
          SWITCH_TO(BogusDoctype);
        }
        break;

      case State::BogusDoctype:
      at_BogusDoctype:
        // All up to the ">" is dropped. The doctype goes out with the name and identifiers it had
        // when the trouble began.
        ++p;
        if (c == '>') {
          emit_doctype();
          SWITCH_TO(Data);
        } else if (c == '\0') {
          error(ParseError::UnexpectedNullCharacter);
        }
        break;

      case State::CharacterReference:
        if (is_alnum(c)) {
          // The range begins as the whole table, and no match has been seen.
          // named_reference_step() narrows it with each character.
          match_begin_ = 0;
          match_end_ = named_references().entries.size();
          matched_size_ = 0;
          SWITCH_TO(NamedCharacterReference);
        } else if (c == '#') {
          ++p;
          reference_ += c;
          SWITCH_TO(NumericCharacterReference);
        } else {
          // A lone "&", as in "a & b", is text, and `c` is read again where the reference began.
          flush_reference_text(reference_);
          state_ = return_state_;
        }
        break;

      case State::NamedCharacterReference:
      at_NamedCharacterReference:
        if (named_reference_step(c)) {
          ++p;
          // Nothing extends a name past its semicolon.
          if (c == ';') finish_named_reference(p == end ? -1 : static_cast<unsigned char>(*p));
        } else {
          // `c` was not taken by the step above. It is passed on as the character that follows,
          // and the next state reads it again.
          finish_named_reference(static_cast<unsigned char>(c));
        }
        break;

      case State::AmbiguousAmpersand:
        if (is_alnum(c)) {
          ++p;
          // These letters go out one by one, into the text or the attribute value, as the "&"
          // before them did.
          flush_reference_text(std::string_view(&c, 1));
        } else {
          // The ";" is reported but not consumed: in "&zzz;" it comes out as text together with
          // the rest.
          if (c == ';') error(ParseError::UnknownNamedCharacterReference);
          state_ = return_state_;
        }
        break;

      case State::NumericCharacterReference:
      at_NumericCharacterReference:
        // Reset here, as both number states below add to whatever is in it.
        code_ = 0;
        if (c == 'x' || c == 'X') {
          ++p;
          reference_ += c;
          SWITCH_TO(HexadecimalCharacterReferenceStart);
        } else {
          SWITCH_TO(DecimalCharacterReferenceStart);
        }
        break;

      case State::HexadecimalCharacterReferenceStart:
      at_HexadecimalCharacterReferenceStart:
      case State::DecimalCharacterReferenceStart:
      at_DecimalCharacterReferenceStart : {
        const bool hex = state_ == State::HexadecimalCharacterReferenceStart;
        if (hex ? is_hex_digit(c) : is_digit(c)) {
          // The digit is not consumed, so the number states read all digits, the first included.
          state_ = hex ? State::HexadecimalCharacterReference : State::DecimalCharacterReference;
        } else {
          error(ParseError::AbsenceOfDigitsInNumericCharacterReference);
          // Without a digit, "&#" or "&#x" goes out as written, with the "x" in its own case, and
          // `c` is read again.
          flush_reference_text(reference_);
          state_ = return_state_;
        }
        break;
      }

      case State::HexadecimalCharacterReference:
      case State::DecimalCharacterReference: {
        const bool hex = state_ == State::HexadecimalCharacterReference;
        // Stays -1 for anything that is no digit in this base, such as "a" in a decimal reference,
        // and that ends the number.
        int digit = -1;
        if (is_digit(c)) {
          digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          digit = c - 'A' + 10;
        }
        if (digit >= 0) {
          ++p;
          // Saturate just above the last code point: larger values all mean the same.
          code_ = std::min<std::uint32_t>(code_ * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit), 0x110000);
        } else {
          // A semicolon belongs to the reference and is consumed. Anything else ends the number as
          // well, but is left for the state returned to.
          if (c == ';') {
            ++p;
          } else {
            error(ParseError::MissingSemicolonAfterCharacterReference);
          }
          finish_numeric_reference();
        }
        break;
      }

        // ---- RCDATA, RAWTEXT and PLAINTEXT (sections 13.2.5.2 to 13.2.5.5, 13.2.5.9 to 13.2.5.15)

      case State::Rcdata: {
        const char* run_end = scan(p, end, DATA_SPECIAL);
        if (run_end != p) {
          append_text(std::string_view(p, static_cast<std::size_t>(run_end - p)));
          p = run_end;
          break;
        }
        ++p;
        if (c == '<') {
          SWITCH_TO(RcdataLessThanSign);
        } else if (c == '&') {
          // If the text is not wanted the "&" is passed over, and what follows it is read as
          // ordinary bytes.
          if (sink_.interest().text) begin_character_reference(State::Rcdata);
        } else {
          error(ParseError::UnexpectedNullCharacter);
          append_text(base::REPLACEMENT_UTF8);
        }
        break;
      }

      case State::Rawtext:
      case State::ScriptData:
      at_ScriptData:
      case State::Plaintext: {
        const bool plaintext = state_ == State::Plaintext;
        // PLAINTEXT has just NUL in its set, so a "<" there is part of the run and the branch for
        // it below serves the other two states. Nothing but the end of the input leaves PLAINTEXT.
        const char* run_end = scan(p, end, plaintext ? PLAINTEXT_SPECIAL : RAWTEXT_SPECIAL);
        if (run_end != p) {
          append_text(std::string_view(p, static_cast<std::size_t>(run_end - p)));
          p = run_end;
          break;
        }
        ++p;
        if (c == '<') {
          state_ = state_ == State::Rawtext ? State::RawtextLessThanSign : State::ScriptDataLessThanSign;
        } else {
          error(ParseError::UnexpectedNullCharacter);
          append_text(base::REPLACEMENT_UTF8);
        }
        break;
      }

      case State::RcdataLessThanSign:
      at_RcdataLessThanSign:
      case State::RawtextLessThanSign: {
        const bool rcdata = state_ == State::RcdataLessThanSign;
        if (c == '/') {
          ++p;
          temporary_.clear();
          state_ = rcdata ? State::RcdataEndTagOpen : State::RawtextEndTagOpen;
        } else {
          // The "<" was held back in case an end tag began here. Now it is text, and `c` is read
          // again.
          append_text('<');
          state_ = rcdata ? State::Rcdata : State::Rawtext;
        }
        break;
      }

      case State::RcdataEndTagOpen:
      case State::RawtextEndTagOpen:
      case State::ScriptDataEndTagOpen:
      case State::ScriptDataEscapedEndTagOpen: {
        const State open = state_;
        if (is_alpha(c)) {
          // The tag is set up before it is known whether it is one. That harms nothing, as the
          // last start tag's name is kept apart in last_start_tag_.
          begin_tag(TagKind::End);
          state_ = open == State::RcdataEndTagOpen       ? State::RcdataEndTagName
                   : open == State::RawtextEndTagOpen    ? State::RawtextEndTagName
                   : open == State::ScriptDataEndTagOpen ? State::ScriptDataEndTagName
                                                         : State::ScriptDataEscapedEndTagName;
        } else {
          append_text("</");
          state_ = open == State::RcdataEndTagOpen       ? State::Rcdata
                   : open == State::RawtextEndTagOpen    ? State::Rawtext
                   : open == State::ScriptDataEndTagOpen ? State::ScriptData
                                                         : State::ScriptDataEscaped;
        }
        break;
      }

      case State::RcdataEndTagName:
      case State::RawtextEndTagName:
      case State::ScriptDataEndTagName:
      case State::ScriptDataEscapedEndTagName: {
        const State text_state = state_ == State::RcdataEndTagName       ? State::Rcdata
                                 : state_ == State::RawtextEndTagName    ? State::Rawtext
                                 : state_ == State::ScriptDataEndTagName ? State::ScriptData
                                                                         : State::ScriptDataEscaped;
        if (is_alpha(c)) {
          ++p;
          // The name is kept twice: in lower case to compare it with the start tag, and in
          // temporary_ as written, in case it turns out to be text.
          const char lowered = lower(c);
          append_tag_name(std::string_view(&lowered, 1));
          temporary_ += c;
          // Longer than the start tag's name, it can only end as text: it goes out now.
          if (temporary_.size() > last_start_tag_.size()) leave_end_tag_name(text_state);
          break;
        }
        // Only the end tag of the element being read ends its text. Inside a title, an end tag for
        // "b" goes out as the characters it is written with.
        if ((is_space(c) || c == '/' || c == '>') && appropriate_end_tag()) {
          ++p;
          // Attributes of this end tag are read by the ordinary tag states. begin_tag() has
          // already decided whether they are collected, so the sink is not asked.
          if (is_space(c)) SWITCH_TO(BeforeAttributeName);
          if (c == '/') SWITCH_TO(SelfClosingStartTag);
          emit_tag();
          SWITCH_TO(Data);
        }
        leave_end_tag_name(text_state);
        break;
      }

        // ---- Script data (sections 13.2.5.4, 13.2.5.15 to 13.2.5.31)

      case State::ScriptDataLessThanSign:
        if (c == '/') {
          ++p;
          temporary_.clear();
          state_ = State::ScriptDataEndTagOpen;
        } else if (c == '!') {
          ++p;
          // "<!" goes out now, as it is text however the script goes on. Just two dashes behind it
          // lead to the escaped states.
          append_text("<!");
          state_ = State::ScriptDataEscapeStart;
        } else {
          append_text('<');
          SWITCH_TO(ScriptData);
        }
        break;

      case State::ScriptDataEscapeStart:
      case State::ScriptDataEscapeStartDash:
        if (c == '-') {
          ++p;
          append_text('-');
          // After the second dash the machine is where two dashes inside an escaped part would put
          // it, so a ">" straight after them ends the escape again.
          state_ = state_ == State::ScriptDataEscapeStart ? State::ScriptDataEscapeStartDash
                                                          : State::ScriptDataEscapedDashDash;
        } else {
          SWITCH_TO(ScriptData);
        }
        break;

      case State::ScriptDataEscaped:
      at_ScriptDataEscaped:
      case State::ScriptDataDoubleEscaped:
      at_ScriptDataDoubleEscaped : {
        const bool doubled = state_ == State::ScriptDataDoubleEscaped;
        const char* run_end = scan(p, end, SCRIPT_ESCAPED_SPECIAL);
        if (run_end != p) {
          append_text(std::string_view(p, static_cast<std::size_t>(run_end - p)));
          p = run_end;
          break;
        }
        ++p;
        if (c == '-') {
          append_text('-');
          state_ = doubled ? State::ScriptDataDoubleEscapedDash : State::ScriptDataEscapedDash;
        } else if (c == '<') {
          // In the double escaped part a "<" cannot begin an end tag that counts, so it goes out
          // at once. In the escaped part it is held back until the next character shows what it
          // is.
          if (doubled) append_text('<');
          state_ = doubled ? State::ScriptDataDoubleEscapedLessThanSign : State::ScriptDataEscapedLessThanSign;
        } else {
          error(ParseError::UnexpectedNullCharacter);
          append_text(base::REPLACEMENT_UTF8);
        }
        break;
      }

      case State::ScriptDataEscapedDash:
      case State::ScriptDataEscapedDashDash:
      case State::ScriptDataDoubleEscapedDash:
      case State::ScriptDataDoubleEscapedDashDash: {
        // The four states differ in two things, which are taken apart here: whether a script tag
        // was seen inside the escape, and whether one or two dashes were just read.
        const bool doubled =
            state_ == State::ScriptDataDoubleEscapedDash || state_ == State::ScriptDataDoubleEscapedDashDash;
        const bool dash_dash =
            state_ == State::ScriptDataEscapedDashDash || state_ == State::ScriptDataDoubleEscapedDashDash;
        ++p;
        if (c == '-') {
          append_text('-');
          state_ = doubled ? State::ScriptDataDoubleEscapedDashDash : State::ScriptDataEscapedDashDash;
        } else if (c == '<') {
          if (doubled) append_text('<');
          state_ = doubled ? State::ScriptDataDoubleEscapedLessThanSign : State::ScriptDataEscapedLessThanSign;
        } else if (c == '>' && dash_dash) {
          // Two dashes and ">" end the escape, the double one as well, and from here an end tag of
          // the script ends the element again.
          append_text('>');
          SWITCH_TO(ScriptData);
        } else {
          if (c == '\0') {
            error(ParseError::UnexpectedNullCharacter);
            append_text(base::REPLACEMENT_UTF8);
          } else {
            append_text(c);
          }
          state_ = doubled ? State::ScriptDataDoubleEscaped : State::ScriptDataEscaped;
        }
        break;
      }

      case State::ScriptDataEscapedLessThanSign:
        if (c == '/') {
          ++p;
          temporary_.clear();
          state_ = State::ScriptDataEscapedEndTagOpen;
        } else if (is_alpha(c)) {
          temporary_.clear();
          // The "<" is text in any case. The letter is left for the next state, which gathers the
          // name in temporary_ to see if it is "script".
          append_text('<');
          state_ = State::ScriptDataDoubleEscapeStart;
        } else {
          append_text('<');
          SWITCH_TO(ScriptDataEscaped);
        }
        break;

      case State::ScriptDataDoubleEscapeStart:
      case State::ScriptDataDoubleEscapeEnd: {
        const bool starting = state_ == State::ScriptDataDoubleEscapeStart;
        if (is_space(c) || c == '/' || c == '>') {
          ++p;
          append_text(c);
          // The name must be exactly "script". At the start that enters the double escape, at the
          // end it leaves it; with another name the state goes back to where it was.
          const bool script = temporary_ == SCRIPT;
          if (starting) {
            state_ = script ? State::ScriptDataDoubleEscaped : State::ScriptDataEscaped;
          } else {
            state_ = script ? State::ScriptDataEscaped : State::ScriptDataDoubleEscaped;
          }
        } else if (is_alpha(c)) {
          ++p;
          // Past "script" nothing can match: the buffer keeps one byte more, enough to differ.
          if (temporary_.size() <= SCRIPT.size()) temporary_ += lower(c);
          append_text(c);
        } else if (starting) {
          // The name broke off at a character that cannot end it. Its letters have gone out as
          // text already, so just `c` is read again.
          SWITCH_TO(ScriptDataEscaped);
        } else {
          SWITCH_TO(ScriptDataDoubleEscaped);
        }
        break;
      }

      case State::ScriptDataDoubleEscapedLessThanSign:
        if (c == '/') {
          ++p;
          temporary_.clear();
          // The slash goes out at once, since an end tag found here is text in either case; only
          // the state after it depends on the name.
          append_text('/');
          state_ = State::ScriptDataDoubleEscapeEnd;
        } else {
          SWITCH_TO(ScriptDataDoubleEscaped);
        }
        break;

        // ---- CDATA sections (sections 13.2.5.69 to 13.2.5.71)

      case State::CdataSection:
      at_CdataSection : {
        const char* run_end = scan(p, end, CDATA_SPECIAL);
        if (run_end != p) {
          append_text(std::string_view(p, static_cast<std::size_t>(run_end - p)));
          p = run_end;
          break;
        }
        ++p;
        // The only special byte of this state is "]", so there is nothing to test. It is held
        // back, not stored, until it is clear whether the section ends.
        state_ = State::CdataSectionBracket;
        break;
      }

      case State::CdataSectionBracket:
        if (c == ']') {
          ++p;
          state_ = State::CdataSectionEnd;
        } else {
          append_text(']');
          SWITCH_TO(CdataSection);
        }
        break;

      case State::CdataSectionEnd:
        if (c == ']') {
          ++p;
          // With three brackets the first is text and the last two may still end the section:
          // "a]]]>" gives "a]".
          append_text(']');
        } else if (c == '>') {
          ++p;
          // Nothing is flushed here, so the section's text joins the text around it.
          SWITCH_TO(Data);
        } else {
          append_text("]]");
          SWITCH_TO(CdataSection);
        }
        break;
    }
  }
#undef SWITCH_AFTER_TAG
#undef SWITCH_TO
}

// The end-of-file rules of each state.
void HtmlTokenizer::run_end_of_input() {
  // A return means that the state has nothing left to settle. A break means that it gave out what
  // it held and set another state, whose own rule for the end of input the next round applies,
  // such as the error for an open script comment.
  for (;;) {
    switch (state_) {
      case State::Data: return;

      case State::TagOpen:
        error(ParseError::EofBeforeTagName);
        // The characters held back when the input ended are given out as text.
        append_text('<');
        return;

      case State::EndTagOpen:
        error(ParseError::EofBeforeTagName);
        append_text("</");
        return;

      case State::TagName:
      case State::BeforeAttributeName:
      case State::AttributeName:
      case State::AfterAttributeName:
      case State::BeforeAttributeValue:
      case State::AttributeValueDoubleQuoted:
      case State::AttributeValueSingleQuoted:
      case State::AttributeValueUnquoted:
      case State::AfterAttributeValueQuoted:
      case State::SelfClosingStartTag:
        // The tag is dropped.
        error(ParseError::EofInTag);
        // Text that came before the tag is still in its buffer and goes out when finish() flushes
        // it.
        return;

      case State::BogusComment: emit_comment(); return;

      case State::MarkupDeclarationOpen:
        error(ParseError::IncorrectlyOpenedComment);
        begin_comment();
        // The part of a keyword that was matched becomes the whole text of the comment.
        append_comment(std::string_view(lookahead_, lookahead_size_));
        lookahead_size_ = 0;
        emit_comment();
        return;

      case State::CommentStart:
      case State::CommentLessThanSign:
      // These states owe the comment nothing, so they end as an ordinary open comment does.
      case State::CommentLessThanSignBang: state_ = State::Comment; break;

      case State::CommentLessThanSignBangDash: state_ = State::CommentEndDash; break;

      case State::CommentLessThanSignBangDashDash: state_ = State::CommentEnd; break;

      case State::CommentStartDash:
      case State::Comment:
      case State::CommentEndDash:
      case State::CommentEnd:
      case State::CommentEndBang:
        // An unfinished comment is still emitted. Dashes that were read but not stored are left
        // out of it, as they would be at a proper end.
        error(ParseError::EofInComment);
        emit_comment();
        return;

      case State::Doctype:
      case State::BeforeDoctypeName:
        error(ParseError::EofInDoctype);
        // begin_doctype() has not run yet in these two states; without it the fields would still
        // be those of an earlier doctype.
        begin_doctype();
        force_quirks_ = true;
        emit_doctype();
        return;

      case State::AfterDoctypeNameKeyword:
        // The same error as for a wrong word, and no second one for the end of input: the standard
        // goes on to the bogus state here, which ends in silence.
        error(ParseError::InvalidCharacterSequenceAfterDoctypeName);
        force_quirks_ = true;
        emit_doctype();
        return;

      case State::DoctypeName:
      case State::AfterDoctypeName:
      case State::AfterDoctypePublicKeyword:
      case State::BeforeDoctypePublicIdentifier:
      case State::DoctypePublicIdentifierDoubleQuoted:
      case State::DoctypePublicIdentifierSingleQuoted:
      case State::AfterDoctypePublicIdentifier:
      case State::BetweenDoctypePublicAndSystemIdentifiers:
      case State::AfterDoctypeSystemKeyword:
      case State::BeforeDoctypeSystemIdentifier:
      case State::DoctypeSystemIdentifierDoubleQuoted:
      case State::DoctypeSystemIdentifierSingleQuoted:
      case State::AfterDoctypeSystemIdentifier:
        error(ParseError::EofInDoctype);
        force_quirks_ = true;
        emit_doctype();
        return;

      case State::BogusDoctype: emit_doctype(); return;

      case State::CharacterReference:
        flush_reference_text(reference_);
        // Goes round again in the state the "&" came from: in text that is the end, in an
        // attribute value the tag is reported and dropped.
        state_ = return_state_;
        break;

      // -1 says that no character follows. A name matched without its semicolon is then replaced
      // even in an attribute, though that tag is dropped next.
      case State::NamedCharacterReference: finish_named_reference(-1); break;

      case State::AmbiguousAmpersand: state_ = return_state_; break;

      case State::NumericCharacterReference:
      case State::HexadecimalCharacterReferenceStart:
      case State::DecimalCharacterReferenceStart:
        error(ParseError::AbsenceOfDigitsInNumericCharacterReference);
        flush_reference_text(reference_);
        state_ = return_state_;
        break;

      case State::HexadecimalCharacterReference:
      case State::DecimalCharacterReference:
        error(ParseError::MissingSemicolonAfterCharacterReference);
        // The digits read so far count as the whole number, so "&#65" at the end of a text gives
        // "A".
        finish_numeric_reference();
        break;

      case State::Rcdata:
      case State::Rawtext:
      case State::ScriptData:
      case State::Plaintext: return;

      case State::RcdataLessThanSign:
      case State::RawtextLessThanSign:
      case State::ScriptDataLessThanSign: append_text('<'); return;

      case State::ScriptDataEscapedLessThanSign:
        append_text('<');
        state_ = State::ScriptDataEscaped;
        break;

      case State::RcdataEndTagOpen:
      case State::RawtextEndTagOpen:
      case State::ScriptDataEndTagOpen: append_text("</"); return;

      case State::RcdataEndTagName:
      case State::RawtextEndTagName:
      // What looked like an end tag goes out as text. The state given no longer matters, as
      // nothing is read after it.
      case State::ScriptDataEndTagName: leave_end_tag_name(State::Data); return;

      case State::ScriptDataEscapedEndTagOpen:
        append_text("</");
        state_ = State::ScriptDataEscaped;
        break;

      case State::ScriptDataEscapedEndTagName: leave_end_tag_name(State::ScriptDataEscaped); break;

      case State::ScriptDataEscapeStart:
      case State::ScriptDataEscapeStartDash: return;

      case State::ScriptDataEscaped:
      case State::ScriptDataEscapedDash:
      case State::ScriptDataEscapedDashDash:
      case State::ScriptDataDoubleEscapeStart:
      case State::ScriptDataDoubleEscaped:
      case State::ScriptDataDoubleEscapedDash:
      case State::ScriptDataDoubleEscapedDashDash:
      case State::ScriptDataDoubleEscapedLessThanSign:
      // The text itself has already gone out piece by piece, so just the error is left.
      case State::ScriptDataDoubleEscapeEnd: error(ParseError::EofInScriptHtmlCommentLikeText); return;

      case State::CdataSection: error(ParseError::EofInCdata); return;

      case State::CdataSectionBracket:
        append_text(']');
        state_ = State::CdataSection;
        break;

      case State::CdataSectionEnd:
        append_text("]]");
        state_ = State::CdataSection;
        break;
    }
  }
}

void HtmlTokenizer::finish() {
  // May be called once, and no feed() may follow it. A CR at the very end of the input needs
  // nothing more here, as its LF went out with the piece it came in.
  assert(!finished_);
  finished_ = true;
  run_end_of_input();
  // The order matters: the rules for the end of input may still add text, and the sink must have
  // all of it before end_of_input().
  flush_text();
  sink_.end_of_input();
}

}  // namespace stowlet::html
