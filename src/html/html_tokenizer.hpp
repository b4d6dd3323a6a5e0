// A push tokenizer for HTML bytes, following the tokenization stage of the WHATWG HTML standard
// (section 13.2.5). It stays in the data state, as a reader of tokens alone wants, unless its
// sink (a tree builder) switches it to the RCDATA, RAWTEXT, script data or PLAINTEXT state
// after a start tag, or lets "<![CDATA[" open a CDATA section in foreign content. Feed bytes in
// pieces of any size and call finish() once; tokens go to a TokenSink as they complete.
//
// It works on bytes: no encoding is detected or converted, and names, values and text are byte
// strings (character references are written as UTF-8). Tag and attribute names come lower-cased,
// the first of two equal attribute names wins, and all character data between two tags,
// comments or doctypes arrives as one token (unless the sink asks for it in pieces).
//
// Memory is bounded by the tokenizer, not by the page: every text it builds (character data, a
// tag or attribute name, an attribute value, a comment, a doctype name or identifier) keeps at
// most a limit of bytes, and one tag keeps a bounded number of attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stowlet::html {

// The most bytes a text the tokenizer builds may hold. A longer one keeps its first bytes up to
// the limit, less a UTF-8 sequence that the limit would cut in two; the rest of it is read and
// discarded (character data asked for in pieces is never cut). No real page holds a title, a name or a value this long,
// and an endless one must not take the process's memory with it.
inline constexpr std::size_t MAX_TEXT_SIZE = 64 * 1024;
// The most attributes one tag keeps, and how many times the text limit their names and values
// may take together. Further attributes are read and discarded: they are not delivered and
// not checked for duplicates.
inline constexpr std::size_t MAX_ATTRIBUTES = 256;
inline constexpr std::size_t TAG_ATTRIBUTE_TEXTS = 4;

// The parse errors of the WHATWG HTML standard (section 13.2.2) that this tokenizer can meet.
// Errors about the input stream's code points are not reported: the input is never decoded.
enum class ParseError : std::uint8_t {
  AbruptClosingOfEmptyComment,
  AbruptDoctypePublicIdentifier,
  AbruptDoctypeSystemIdentifier,
  AbsenceOfDigitsInNumericCharacterReference,
  CdataInHtmlContent,
  CharacterReferenceOutsideUnicodeRange,
  ControlCharacterReference,
  DuplicateAttribute,
  EndTagWithAttributes,
  EndTagWithTrailingSolidus,
  EofBeforeTagName,
  EofInCdata,
  EofInComment,
  EofInDoctype,
  EofInScriptHtmlCommentLikeText,
  EofInTag,
  IncorrectlyClosedComment,
  IncorrectlyOpenedComment,
  InvalidCharacterSequenceAfterDoctypeName,
  InvalidFirstCharacterOfTagName,
  MissingAttributeValue,
  MissingDoctypeName,
  MissingDoctypePublicIdentifier,
  MissingDoctypeSystemIdentifier,
  MissingEndTagName,
  MissingQuoteBeforeDoctypePublicIdentifier,
  MissingQuoteBeforeDoctypeSystemIdentifier,
  MissingSemicolonAfterCharacterReference,
  MissingWhitespaceAfterDoctypePublicKeyword,
  MissingWhitespaceAfterDoctypeSystemKeyword,
  MissingWhitespaceBeforeDoctypeName,
  MissingWhitespaceBetweenAttributes,
  MissingWhitespaceBetweenDoctypePublicAndSystemIdentifiers,
  NestedComment,
  NoncharacterCharacterReference,
  NullCharacterReference,
  SurrogateCharacterReference,
  UnexpectedCharacterAfterDoctypeSystemIdentifier,
  UnexpectedCharacterInAttributeName,
  UnexpectedCharacterInUnquotedAttributeValue,
  UnexpectedEqualsSignBeforeAttributeName,
  UnexpectedNullCharacter,
  UnexpectedQuestionMarkInsteadOfTagName,
  UnexpectedSolidusInTag,
  UnknownNamedCharacterReference,
};

// The standard's code for the error, such as "eof-in-tag".
[[nodiscard]] std::string_view parse_error_code(ParseError error);

struct Attribute {
  std::string_view name;
  std::string_view value;
};

// Views into the tokenizer's buffers: valid only during the sink call that receives them.
struct StartTag {
  std::string_view name;
  std::span<const Attribute> attributes;  // in source order, names unique
  bool self_closing = false;

  // The value of the attribute with this (lower-case) name, if the tag has one.
  [[nodiscard]] std::optional<std::string_view> attribute(std::string_view attribute_name) const;
};

struct Doctype {
  std::optional<std::string_view> name;
  std::optional<std::string_view> public_id;
  std::optional<std::string_view> system_id;
  bool force_quirks = false;
};

// What a sink wants built. A token kind the sink does not want is still tokenized exactly (the
// token boundaries never change), but its text is not collected and it is not delivered.
struct TokenInterest {
  bool text = true;  // character data; may be changed from inside any sink call
  bool comments = true;
  bool doctypes = true;
  bool parse_errors = true;
  // Character data as one token, cut at the text limit; or, when false, in pieces (consecutive
  // characters() calls), never cut, of which the tokenizer holds at most the limit at a time.
  bool whole_text = true;
};

// The states a tree builder reads an element's text in (WHATWG HTML section 13.2.6.2, the
// generic raw text and RCDATA element parsing algorithms; script; plaintext), and the CDATA
// section state, reached from the data state in foreign content.
enum class TextState : std::uint8_t { Data, Rcdata, Rawtext, ScriptData, Plaintext, CdataSection };

// Receives the tokens in document order, then end_of_input() once.
class TokenSink {
 public:
  virtual ~TokenSink() = default;

  virtual void start_tag(const StartTag& tag) = 0;
  virtual void end_tag(std::string_view name) = 0;
  virtual void characters(std::string_view data) = 0;
  virtual void comment(std::string_view data) = 0;
  virtual void doctype(const Doctype& doctype) = 0;
  virtual void parse_error(ParseError error) = 0;
  virtual void end_of_input() = 0;

  // Asked once per start tag when its name is complete. When false, the tag arrives with no
  // attributes, and their values (and errors about them) are not worked out.
  virtual bool wants_attributes(std::string_view /*tag_name*/) { return true; }

  [[nodiscard]] const TokenInterest& interest() const { return interest_; }

 protected:
  TokenInterest interest_;
};

class HtmlTokenizer {
 public:
  // The sink must outlive the tokenizer. Tokens are delivered from inside feed() and finish().
  // `text_limit` bounds each text the tokenizer builds: MAX_TEXT_SIZE, or less where a test
  // wants small inputs to reach the bound. One tag's attributes take at most
  // TAG_ATTRIBUTE_TEXTS times as much together.
  explicit HtmlTokenizer(TokenSink& sink, std::size_t text_limit = MAX_TEXT_SIZE);
  HtmlTokenizer(const HtmlTokenizer&) = delete;
  HtmlTokenizer& operator=(const HtmlTokenizer&) = delete;

  // Any split of the input into pieces gives the same tokens.
  void feed(std::string_view bytes);
  // Ends the input: completes or drops the token in progress as the standard says for the end
  // of the file in each state, delivers the pending character data and then end_of_input().
  void finish();

  // Inside TokenSink::characters: whether the character data being delivered was cut at the
  // text limit (more of it followed in the page).
  [[nodiscard]] bool text_truncated() const { return text_.full; }

  // Inside TokenSink::start_tag: the text after this tag is read in `state` (not CdataSection),
  // up to an end tag of the tag's own name, or to the end of the input for Plaintext.
  void read_text_as(TextState state);
  // Before the first feed(): starts in `state` as if a start tag named `last_start_tag` had
  // switched to it (empty: no end tag ends the text). For conformance tests.
  void start_in(TextState state, std::string_view last_start_tag);
  // Whether "<![CDATA[" opens a CDATA section, as it does where the tree builder's adjusted
  // current node is not an HTML element; otherwise (the start) it is a bogus comment. May be
  // set from inside any sink call.
  void set_cdata_sections(bool allowed) { cdata_sections_ = allowed; }

  // The tokenizer states; defined with the state machine.
  enum class State : std::uint8_t;

 private:
  struct AttributeSpan {
    std::size_t name_begin;
    std::size_t name_size;
    std::size_t value_begin;
    std::size_t value_size;
  };

  enum class TagKind : std::uint8_t { Start, End };

  // A text that keeps what fits below a byte limit. Once something did not fit it is full, ends
  // on a whole UTF-8 sequence, and takes nothing more until it is cleared.
  struct BoundedText {
    std::string bytes;
    bool full = false;
    void clear() {
      bytes.clear();
      full = false;
    }
    void append(std::string_view more, std::size_t limit);
  };

  void run(const char* p, const char* end);
  void run_end_of_input();

  // The end tag name states of RCDATA, RAWTEXT and script data (escaped or not): `text_state`
  // is the state whose text the end tag would end, where anything else goes back to.
  void end_tag_name_step(const char*& p, char c, State text_state, bool& reconsume);
  void leave_end_tag_name(State text_state);
  [[nodiscard]] bool appropriate_end_tag() const;

  // Character references (section 13.2.5.72 onwards).
  void begin_character_reference(State return_state);
  bool named_reference_step(char c);
  void finish_named_reference(int next);
  void finish_numeric_reference();
  void flush_reference_text(std::string_view text);
  [[nodiscard]] bool reference_in_attribute() const;

  // Token building and delivery.
  void error(ParseError code);
  void append_text(std::string_view bytes);
  void append_text(char c);
  void flush_text();
  void begin_tag(TagKind kind);
  void append_tag_name(std::string_view bytes);
  void decide_attribute_interest();
  void begin_attribute();
  void finish_attribute_name();
  void append_attribute_name(std::string_view bytes);
  void append_attribute_name(char c);
  void append_attribute_part(std::size_t part_begin, std::string_view bytes);
  void append_attribute_value(std::string_view bytes);
  void append_attribute_value(char c);
  void emit_tag();
  void begin_comment();
  void append_comment(std::string_view bytes);
  void append_comment(char c);
  void emit_comment();
  void begin_doctype();
  void emit_doctype();
  void append_doctype(BoundedText& field, char c);

  TokenSink& sink_;
  const std::size_t text_limit_;
  const std::size_t attribute_budget_;  // bytes of one tag's attribute names and values
  State state_;
  State return_state_;
  State after_tag_;  // where a start tag being delivered leaves the tokenizer (read_text_as)
  bool cdata_sections_ = false;
  // The last start tag that switched to a text state, for the "appropriate end tag".
  std::string last_start_tag_;
  // The standard's temporary buffer of the end tag name and double escape states; it keeps no
  // more than one byte beyond what could still match.
  std::string temporary_;
  bool skip_lf_ = false;  // a CR ended the last piece: a LF opening the next one is dropped
  bool finished_ = false;

  BoundedText text_;

  // Current tag.
  TagKind tag_kind_ = TagKind::Start;
  bool self_closing_ = false;
  bool collect_attributes_ = false;
  bool attribute_kept_ = false;       // the attribute being read is collected and no duplicate
  bool attribute_part_full_ = false;  // its name or value (whichever is being read) was cut
  BoundedText tag_name_;
  std::string attribute_bytes_;  // names and values of the tag's attributes, back to back
  std::vector<AttributeSpan> attribute_spans_;
  std::vector<Attribute> attribute_views_;
  std::vector<std::uint32_t> attribute_index_;  // open-addressing set of span indices

  // Current comment.
  BoundedText comment_;
  bool collect_comment_ = false;

  // Current doctype.
  bool collect_doctype_ = false;
  bool doctype_has_name_ = false;
  bool doctype_has_public_id_ = false;
  bool doctype_has_system_id_ = false;
  bool force_quirks_ = false;
  BoundedText doctype_name_;
  BoundedText public_id_;
  BoundedText system_id_;

  // Lookahead of the markup declaration open and after DOCTYPE name states.
  char lookahead_[8] = {};
  std::size_t lookahead_size_ = 0;

  // Character reference in progress.
  std::string reference_;        // the "&" and what was consumed after it
  std::size_t match_begin_ = 0;  // narrowing range of the named reference table
  std::size_t match_end_ = 0;
  std::size_t matched_size_ = 0;  // length (in reference_) of the longest full match so far
  std::size_t matched_index_ = 0;
  std::uint32_t code_ = 0;
};

}  // namespace stowlet::html
