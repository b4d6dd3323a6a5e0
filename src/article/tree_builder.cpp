/*
 * Builds a document tree from the tokens of an HTML page, much as browsers do, with simpler
 * handling of misnested formatting and of stray content in tables. The tokenizer calls back into
 * the state, which sends each tag to the rules for foreign content or for the current phase, and
 * in the body to those for the mode read off the stack of open elements. A handler finishes the
 * token, or changes the stack or phase and has it read again. Pushes and pops are mirrored to the
 * document builder, and finish() closes what is still open.
 */
#include "article/internal/tree_builder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "article/internal/document_builder.hpp"
#include "base/ascii.hpp"
#include "html/html_tokenizer.hpp"

namespace stowlet::article {
namespace {

// The element names the construction tells apart; every other name is Other.
// clang-format off
#define STOWLET_ELEMENT_NAMES(X)                                                                         \
  X(A, "a") X(Address, "address") X(AnnotationXml, "annotation-xml") X(Applet, "applet") X(Area, "area")  \
  X(Article, "article") X(Aside, "aside") X(B, "b") X(Base, "base") X(Basefont, "basefont")               \
  X(Bgsound, "bgsound") X(Big, "big") X(Blockquote, "blockquote") X(Body, "body") X(Br, "br")             \
  X(Button, "button") X(Caption, "caption") X(Center, "center") X(Code, "code") X(Col, "col")             \
  X(Colgroup, "colgroup") X(Dd, "dd") X(Desc, "desc") X(Details, "details") X(Dialog, "dialog")           \
  X(Dir, "dir") X(Div, "div") X(Dl, "dl") X(Dt, "dt") X(Em, "em") X(Embed, "embed")                       \
  X(Fieldset, "fieldset") X(Figcaption, "figcaption") X(Figure, "figure") X(Font, "font")                 \
  X(Footer, "footer") X(ForeignObject, "foreignobject") X(Form, "form") X(Frame, "frame")                 \
  X(Frameset, "frameset") X(H1, "h1") X(H2, "h2") X(H3, "h3") X(H4, "h4") X(H5, "h5") X(H6, "h6")         \
  X(Head, "head") X(Header, "header") X(Hgroup, "hgroup") X(Hr, "hr") X(Html, "html") X(I, "i")           \
  X(Iframe, "iframe") X(Img, "img") X(Input, "input") X(Keygen, "keygen") X(Li, "li") X(Link, "link")     \
  X(Listing, "listing") X(Main, "main") X(Marquee, "marquee") X(Math, "math") X(Menu, "menu")             \
  X(Meta, "meta") X(Mi, "mi") X(Mn, "mn") X(Mo, "mo") X(Ms, "ms") X(Mtext, "mtext") X(Nav, "nav")         \
  X(Nobr, "nobr") X(Noembed, "noembed") X(Noframes, "noframes") X(Noscript, "noscript")                   \
  X(Object, "object") X(Ol, "ol") X(Optgroup, "optgroup") X(Option, "option") X(P, "p")                   \
  X(Param, "param") X(Plaintext, "plaintext") X(Pre, "pre") X(Rb, "rb") X(Rp, "rp") X(Rt, "rt")           \
  X(Rtc, "rtc") X(Ruby, "ruby") X(S, "s") X(Script, "script") X(Search, "search") X(Section, "section")   \
  X(Select, "select") X(Small, "small") X(Source, "source") X(Span, "span") X(Strike, "strike")           \
  X(Strong, "strong") X(Style, "style") X(Sub, "sub") X(Summary, "summary") X(Sup, "sup") X(Svg, "svg")   \
  X(Table, "table") X(Tbody, "tbody") X(Td, "td") X(Template, "template") X(Textarea, "textarea")         \
  X(Tfoot, "tfoot") X(Th, "th") X(Thead, "thead") X(Title, "title") X(Tr, "tr") X(Track, "track")         \
  X(Tt, "tt") X(U, "u") X(Ul, "ul") X(Var, "var") X(Wbr, "wbr") X(Xmp, "xmp")
// clang-format on

#define STOWLET_ENUMERATOR(name, text) name,
// Other is 0 and stands for each name not in the list. Count comes last, so its value is the
// number of enumerators before it and sizes the table indexed by name.
enum class Name : std::uint8_t { Other, STOWLET_ELEMENT_NAMES(STOWLET_ENUMERATOR) Count };
#undef STOWLET_ENUMERATOR

constexpr std::size_t NAME_COUNT = static_cast<std::size_t>(Name::Count);

// The table is built on the first call and matches exactly, so only lower-case names are found.
// Names that map to Other share one value and can be told apart only by their text.
Name name_of(std::string_view text) {
#define STOWLET_ENTRY(name, text) {text, Name::name},
  static const std::unordered_map<std::string_view, Name> NAMES{STOWLET_ELEMENT_NAMES(STOWLET_ENTRY)};
#undef STOWLET_ENTRY
  const auto found = NAMES.find(text);
  return found == NAMES.end() ? Name::Other : found->second;
}

// The fold stops at the first match and is false for an empty list.
template <typename... Names>
bool is_one_of(Name name, Names... names) {
  return ((name == names) || ...);
}

// The namespace an element was opened in. It matters for names that stand in two: a title is read
// as RCDATA in HTML but is an integration point in SVG.
enum class Space : std::uint8_t { Html, Svg, MathMl };

// The special category of WHATWG HTML section 13.2.4.2, for HTML elements.
bool is_special(Name n) {
  // Through Open::special_floor, a name listed here stops the search for an end tag of any other
  // name, and makes a formatting element opened before it wait for its end.
  switch (n) {
    case Name::Address:
    case Name::Applet:
    case Name::Area:
    case Name::Article:
    case Name::Aside:
    case Name::Base:
    case Name::Basefont:
    case Name::Bgsound:
    case Name::Blockquote:
    case Name::Body:
    case Name::Br:
    case Name::Button:
    case Name::Caption:
    case Name::Center:
    case Name::Col:
    case Name::Colgroup:
    case Name::Dd:
    case Name::Details:
    case Name::Dir:
    case Name::Div:
    case Name::Dl:
    case Name::Dt:
    case Name::Embed:
    case Name::Fieldset:
    case Name::Figcaption:
    case Name::Figure:
    case Name::Footer:
    case Name::Form:
    case Name::Frame:
    case Name::Frameset:
    case Name::H1:
    case Name::H2:
    case Name::H3:
    case Name::H4:
    case Name::H5:
    case Name::H6:
    case Name::Head:
    case Name::Header:
    case Name::Hgroup:
    case Name::Hr:
    case Name::Html:
    case Name::Iframe:
    case Name::Img:
    case Name::Input:
    case Name::Keygen:
    case Name::Li:
    case Name::Link:
    case Name::Listing:
    case Name::Main:
    case Name::Marquee:
    case Name::Menu:
    case Name::Meta:
    case Name::Nav:
    case Name::Noembed:
    case Name::Noframes:
    case Name::Noscript:
    case Name::Object:
    case Name::Ol:
    case Name::P:
    case Name::Param:
    case Name::Plaintext:
    case Name::Pre:
    case Name::Script:
    case Name::Search:
    case Name::Section:
    case Name::Select:
    case Name::Source:
    case Name::Style:
    case Name::Summary:
    case Name::Table:
    case Name::Tbody:
    case Name::Td:
    case Name::Template:
    case Name::Textarea:
    case Name::Tfoot:
    case Name::Th:
    case Name::Thead:
    case Name::Title:
    case Name::Tr:
    case Name::Track:
    case Name::Ul:
    case Name::Wbr:
    case Name::Xmp: return true;
    default: return false;
  }
}

// An end tag of one of these goes to end_formatting(), which may leave the element open until a
// block inside it ends.
bool is_formatting(Name n) {
  return is_one_of(n, Name::A, Name::B, Name::Big, Name::Code, Name::Em, Name::Font, Name::I, Name::Nobr, Name::S,
                   Name::Small, Name::Strike, Name::Strong, Name::Tt, Name::U);
}

bool is_heading(Name n) { return is_one_of(n, Name::H1, Name::H2, Name::H3, Name::H4, Name::H5, Name::H6); }

// "Generate implied end tags".
bool has_implied_end(Name n) {
  return is_one_of(n, Name::Dd, Name::Dt, Name::Li, Name::Optgroup, Name::Option, Name::P, Name::Rb, Name::Rp, Name::Rt,
                   Name::Rtc);
}

// Start tags of elements that close an open p first.
bool closes_p(Name n) {
  // Headings, li, pre and table can close a p as well, in branches of in_body_start() that do
  // something more.
  return is_one_of(n, Name::Address, Name::Article, Name::Aside, Name::Blockquote, Name::Center, Name::Details,
                   Name::Dialog, Name::Dir, Name::Div, Name::Dl, Name::Fieldset, Name::Figcaption, Name::Figure,
                   Name::Footer, Name::Header, Name::Hgroup, Name::Main, Name::Menu, Name::Nav, Name::Ol, Name::P,
                   Name::Search, Name::Section, Name::Summary, Name::Ul);
}

// End tags that close their element when it is in scope, after the implied ones.
bool is_block_end(Name n) {
  // p is taken out because in_body_end() handles its end tag apart, opening an empty p when none
  // is in scope.
  return (closes_p(n) && n != Name::P) ||
         is_one_of(n, Name::Button, Name::Listing, Name::Pre, Name::Form, Name::Applet, Name::Marquee, Name::Object);
}

// insert() pops these at once and overflow_start() doesn't count them, as there is no end tag to
// wait for.
bool is_void(Name n) {
  return is_one_of(n, Name::Area, Name::Base, Name::Basefont, Name::Bgsound, Name::Br, Name::Col, Name::Embed,
                   Name::Frame, Name::Hr, Name::Img, Name::Input, Name::Keygen, Name::Link, Name::Meta, Name::Param,
                   Name::Source, Name::Track, Name::Wbr);
}

// The text state an HTML element's content is read in.
html::TextState text_state_of(Name n) {
  // Any state but Data is also how end_tag() and characters() recognise that the top element holds
  // raw text, so the answer must be the one the tokenizer was given in insert().
  switch (n) {
    case Name::Title:
    case Name::Textarea: return html::TextState::Rcdata;
    case Name::Style:
    case Name::Xmp:
    case Name::Iframe:
    case Name::Noembed:
    case Name::Noframes: return html::TextState::Rawtext;
    case Name::Script: return html::TextState::ScriptData;
    case Name::Plaintext: return html::TextState::Plaintext;
    default: return html::TextState::Data;
  }
}

// Start tags that leave foreign content (WHATWG HTML section 13.2.6.5).
bool breaks_out_of_foreign_content(Name n) {
  // font isn't here because it breaks out only with a color, face or size attribute, which
  // foreign_start() checks.
  return is_one_of(n, Name::B, Name::Big, Name::Blockquote, Name::Body, Name::Br, Name::Center, Name::Code, Name::Dd,
                   Name::Div, Name::Dl, Name::Dt, Name::Em, Name::Embed, Name::H1, Name::H2, Name::H3, Name::H4,
                   Name::H5, Name::H6, Name::Head, Name::Hr, Name::I, Name::Img, Name::Li, Name::Listing, Name::Menu,
                   Name::Meta, Name::Nobr, Name::Ol, Name::P, Name::Pre, Name::Ruby, Name::S, Name::Small, Name::Span,
                   Name::Strong, Name::Strike, Name::Sub, Name::Sup, Name::Table, Name::Tt, Name::U, Name::Ul,
                   Name::Var);
}

// The elements whose content the table modes read: the nearest of them on the stack picks the
// insertion mode.
bool is_table_context(Name n) {
  // html and template are here to shut off a table outside them: with either as the nearest,
  // mode() gives Body.
  return is_one_of(n, Name::Table, Name::Tbody, Name::Thead, Name::Tfoot, Name::Tr, Name::Td, Name::Th, Name::Caption,
                   Name::Select, Name::Template, Name::Html);
}

// Public identifiers of doctypes that put a page in quirks mode (WHATWG HTML section 13.2.6.4.1),
// the common ones, in lower case.
constexpr std::array QUIRKS_PREFIXES{
    std::string_view("-//w3c//dtd html 3"),
    std::string_view("-//w3c//dtd html 4.0 transitional//"),
    std::string_view("-//w3c//dtd html 4.0 frameset//"),
    std::string_view("-//ietf//dtd html"),
    std::string_view("-//netscape comm. corp.//"),
    std::string_view("-//microsoft//dtd internet explorer"),
    std::string_view("-//w3o//dtd w3 html"),
    std::string_view("-//webtechs//dtd mozilla html"),
    std::string_view("-//softquad"),
    std::string_view("-//spyglass//"),
};

// The values index Open::scope_floor, so they must run from 0 and agree with SCOPE_COUNT.
enum class Scope { Default, ListItem, Button, Table };

// Not stored: mode() works it out from the stack for each use, so no pop has to reset it.
enum class Mode { Body, Table, TableBody, Row, Cell, Caption, Select, SelectInTable };

// How far the page has come. It moves forward, except that InHeadNoscript goes back to InHead, and
// InBody is final.
enum class Phase { Initial, BeforeHead, InHead, InHeadNoscript, AfterHead, InBody };

// What a handler did with a token: all it does, or it changed the state and the token is read
// again from the top.
enum class Step { Done, Again };

// A token is read again only after the stack or the phase changed in a way that leads to another
// handler; no token needs more passes than this.
constexpr int MAX_PASSES = 8;

// Indices into the stack of open elements; NONE for none.
using Index = std::int32_t;
// Lower than every real index, so std::max() over several lookups and comparisons with a floor
// need no special case.
constexpr Index NONE = -1;
constexpr std::size_t SCOPE_COUNT = 4;
// Open elements are also chained by a hash of their name, for end tags of any name.
constexpr std::size_t NAME_BUCKETS = 64;

// The sum may wrap, which is defined for an unsigned type. For hr, 104 * 31 + 114 = 3338, and 3338
// % 64 gives bucket 10. Different names can share a bucket, so whoever walks a chain must compare
// the text too.
std::size_t bucket_of(std::string_view name) {
  std::size_t hash = 0;
  for (char c : name) hash = hash * 31 + static_cast<unsigned char>(c);
  return hash % NAME_BUCKETS;
}

template <std::size_t N>
std::array<Index, N> no_indices() {
  // A value-initialised array would hold 0, the index of the bottom element, so each entry has to
  // be set to NONE.
  std::array<Index, N> indices;
  indices.fill(NONE);
  return indices;
}

// An open element, with what the construction asks of the stack below it worked out when it
// was opened, so that each question costs the same at any depth: the nearest element at or
// below it that ends each kind of scope, that is special, or that is HTML, and the next open
// element below it of the same name and of the same name bucket.
struct Open {
  Name name;
  Space space;
  bool integration;  // a foreign element whose content is HTML (foreignObject, desc, title, mi, ...)
  bool stale;        // its end tag came while blocks opened inside it were open
  // The name is kept as a range of State::names rather than a view, since that string may move its
  // characters when it grows.
  std::uint32_t name_begin;
  std::uint32_t name_size;
  Index context;  // the nearest is_table_context element, itself included
  // Indexed by Scope: an open element is in a scope when its index is at or above the floor of the
  // top element.
  std::array<Index, SCOPE_COUNT> scope_floor;
  Index special_floor;
  Index list_floor;  // the nearest special element other than address, div and p
  Index html_floor;
  // The heads that this element replaced in name_top and bucket_top. pop() puts them back, which
  // keeps both chains in step with the stack.
  Index same_name;
  Index same_bucket;
};

}  // namespace

// Takes the tokenizer's callbacks and owns all that changes during the build. The stack, names,
// name_top and bucket_top describe the same open elements, so they are changed together, in push()
// and pop() alone; the stale flag is the one part of an open element set later.
struct TreeBuilder::State final : html::TokenSink {
  explicit State(std::size_t expected_size) : tokenizer(*this), builder(expected_size) {
    // Comments and parse errors have empty handlers below, so the tokenizer is told they aren't
    // wanted.
    interest_.comments = false;
    interest_.parse_errors = false;
    interest_.whole_text = false;
    open.reserve(64);
  }

  // ---- The stack of open elements --------------------------------------------------------------

  [[nodiscard]] std::string_view name_text(const Open& element) const {
    return std::string_view(names).substr(element.name_begin, element.name_size);
  }
  // The space is tested too, so an SVG element of the same name doesn't count. The test for an
  // empty stack must come first, as html_at_top() reads the top.
  [[nodiscard]] bool current_is(Name n) const { return !open.empty() && open.back().name == n && html_at_top(); }
  [[nodiscard]] bool html_at_top() const { return open.back().space == Space::Html; }
  // A foreign element is special only as an integration point, where HTML content begins.
  [[nodiscard]] bool special(const Open& element) const {
    return element.space == Space::Html ? is_special(element.name) : element.integration;
  }

  // Integration points end each kind of scope, so a block start tag inside an SVG foreignObject
  // can't close a p outside the svg.
  [[nodiscard]] bool is_boundary(const Open& element, Scope scope) const {
    if (element.space != Space::Html) return element.integration;
    const Name n = element.name;
    if (scope == Scope::Table) return is_one_of(n, Name::Html, Name::Table, Name::Template);
    // The set shared by the other three scopes; ListItem and Button only add names to it.
    if (is_one_of(n, Name::Applet, Name::Caption, Name::Html, Name::Table, Name::Td, Name::Th, Name::Marquee,
                  Name::Object, Name::Template)) {
      return true;
    }
    if (scope == Scope::ListItem) return is_one_of(n, Name::Ol, Name::Ul);
    if (scope == Scope::Button) return n == Name::Button;
    return false;
  }

  // The topmost open HTML element of the name, or NONE.
  [[nodiscard]] Index topmost(Name n) const { return name_top[static_cast<std::size_t>(n)]; }

  [[nodiscard]] Index floor_of(Scope scope) const {
    return open.empty() ? NONE : open.back().scope_floor[static_cast<std::size_t>(scope)];
  }

  // "Has an element in scope" for any of the names: the index of the topmost of them when it is
  // in scope, else NONE. The element that ends the scope is in it itself.
  template <typename... Names>
  [[nodiscard]] Index find_in_scope(Scope scope, Names... any_of) const {
    // With html 0, body 1, p 2 and button 3 open, p is in Default scope, as 2 >= 0, but not in
    // Button scope, where the floor is 3.
    const Index at = std::max({topmost(any_of)...});
    return at != NONE && at >= floor_of(scope) ? at : NONE;
  }
  [[nodiscard]] bool in_scope(Name n, Scope scope = Scope::Default) const { return find_in_scope(scope, n) != NONE; }

  [[nodiscard]] Mode mode() const {
    if (open.empty()) return Mode::Body;
    const Open& context = open[static_cast<std::size_t>(open.back().context)];
    switch (context.name) {
      case Name::Table: return Mode::Table;
      case Name::Tbody:
      case Name::Thead:
      case Name::Tfoot: return Mode::TableBody;
      case Name::Tr: return Mode::Row;
      case Name::Td:
      case Name::Th: return Mode::Cell;
      case Name::Caption: return Mode::Caption;
      case Name::Select: {
        const auto at = static_cast<std::size_t>(open.back().context);
        if (at > 0) {
          // Looks at the context just below the select. With html 0, body 1, table 2, tbody 3, tr
          // 4, td 5 and select 6, open[5].context is 5, a td, so table tags may end the select.
          // With a select directly in the body, that context is html and they are dropped.
          const Name outer = open[static_cast<std::size_t>(open[at - 1].context)].name;
          if (outer != Name::Html && outer != Name::Template) return Mode::SelectInTable;
        }
        return Mode::Select;
      }
      default: return Mode::Body;
    }
  }

  // False when the stack is full: nothing is opened.
  bool push(std::string_view name, Name n, Space space, std::span<const html::Attribute> attributes) {
    // Tested before anything changes, so a refused element leaves the stack, the chains and the
    // document as they were. The caller decides whether it counts as overflow.
    if (open.size() >= MAX_OPEN_ELEMENTS) return false;
    Open element{};
    element.name = n;
    element.space = space;
    element.name_begin = static_cast<std::uint32_t>(names.size());
    element.name_size = static_cast<std::uint32_t>(name.size());
    if (space == Space::Svg) {
      element.integration = is_one_of(n, Name::ForeignObject, Name::Desc, Name::Title);
    } else if (space == Space::MathMl) {
      element.integration = is_one_of(n, Name::Mi, Name::Mo, Name::Mn, Name::Ms, Name::Mtext);
      // annotation-xml holds HTML only when its encoding says so; the value is compared without
      // regard to case.
      if (n == Name::AnnotationXml) {
        for (const html::Attribute& attribute : attributes) {
          if (attribute.name != "encoding") continue;
          const std::string encoding = base::ascii_lowercase(attribute.value);
          element.integration = encoding == "text/html" || encoding == "application/xhtml+xml";
        }
      }
    }
    const auto index = static_cast<Index>(open.size());
    // Points into the vector, so it may be used only up to the push_back() below, which can move
    // the elements.
    const Open* below = open.empty() ? nullptr : &open.back();
    // This element when it is one, else what the element below found.
    const auto own_or = [&](bool own, Index Open::*field) {
      return own ? index : below != nullptr ? below->*field : NONE;
    };
    // The bottom element is its own context whatever its name, so mode() can index the stack
    // without testing for NONE.
    element.context = own_or((space == Space::Html && is_table_context(n)) || below == nullptr, &Open::context);
    for (std::size_t scope = 0; scope < SCOPE_COUNT; ++scope) {
      element.scope_floor[scope] = is_boundary(element, static_cast<Scope>(scope)) ? index
                                   : below != nullptr                              ? below->scope_floor[scope]
                                                                                   : NONE;
    }
    element.special_floor = own_or(special(element), &Open::special_floor);
    // address, div and p are passed over, so that inside ul, li, div a new li still finds the open
    // li.
    element.list_floor =
        own_or(special(element) && !(space == Space::Html && is_one_of(n, Name::Address, Name::Div, Name::P)),
               &Open::list_floor);
    element.html_floor = own_or(space == Space::Html, &Open::html_floor);
    // Only HTML elements are chained by name: those questions are about HTML elements.
    element.same_name = space == Space::Html ? std::exchange(name_top[static_cast<std::size_t>(n)], index) : NONE;
    // Foreign elements join this chain as well, since foreign_end() searches it for them.
    element.same_bucket = std::exchange(bucket_top[bucket_of(name)], index);
    names.append(name);
    open.push_back(element);

    source_attributes.clear();
    for (const html::Attribute& attribute : attributes) source_attributes.push_back({attribute.name, attribute.value});
    builder.start(name, source_attributes);
    // CDATA sections exist only in foreign content, so the tokenizer must know where it is. pop()
    // sets this again for the element that comes back to the top.
    tokenizer.set_cdata_sections(space != Space::Html);
    return true;
  }

  // Undoes push() and needs a stack that isn't empty. The bucket is worked out before names is
  // cut, since the name's text is gone after that, and top must not be read once pop_back() has
  // run.
  void pop() {
    const Open& top = open.back();
    if (top.space == Space::Html) name_top[static_cast<std::size_t>(top.name)] = top.same_name;
    bucket_top[bucket_of(name_text(top))] = top.same_bucket;
    names.resize(top.name_begin);
    open.pop_back();
    builder.end();
    tokenizer.set_cdata_sections(!open.empty() && open.back().space != Space::Html);
  }

  // Pops the elements above `index` and the one at it.
  void pop_through(std::size_t index) {
    while (open.size() > index) pop();
  }

  // Pops the topmost HTML element of the name, if there is one, and all above it.
  void pop_until(Name n) {
    // Scope isn't looked at, so callers test it first where an outer element of the name must stay
    // open.
    if (const Index at = topmost(n); at != NONE) pop_through(static_cast<std::size_t>(at));
  }

  // The default exception, Other, holds nothing back, as it has no implied end. The loop stops at
  // the first element of another kind and at any foreign element.
  void generate_implied_end_tags(Name except = Name::Other) {
    while (!open.empty() && html_at_top() && has_implied_end(open.back().name) && open.back().name != except) pop();
  }

  // The caller makes sure that a p is in button scope; pop_until() alone would also take one
  // outside it.
  void close_p() {
    generate_implied_end_tags(Name::P);
    pop_until(Name::P);
  }
  void close_p_in_button_scope() {
    if (in_scope(Name::P, Scope::Button)) close_p();
  }

  // Formatting elements whose end tag came too early close as soon as the blocks above them did.
  void close_stale() {
    while (!open.empty() && open.back().stale) pop();
  }

  // Pops unclosed elements until the top is one of the context, or html or template, which are
  // never popped here. Foreign elements go too, whatever their name.
  void clear_to(std::initializer_list<Name> context) {
    while (!open.empty()) {
      const Open& top = open.back();
      if (top.space == Space::Html && (top.name == Name::Html || top.name == Name::Template)) return;
      if (top.space == Space::Html && std::find(context.begin(), context.end(), top.name) != context.end()) return;
      pop();
    }
  }

  // ---- Inserting -------------------------------------------------------------------------------

  void insert(const html::StartTag& tag, Name n) {
    // Must run before the push, or the new element would become a child of a formatting element
    // whose end tag has already come.
    close_stale();
    if (!push(tag.name, n, Space::Html, tag.attributes)) {
      overflow_start(n);
      return;
    }
    // A void element is pushed only to reach the builder and the pop gives the builder its
    // matching end.
    if (is_void(n)) {
      pop();
      return;
    }
    const html::TextState text = text_state_of(n);
    // Without this the tokenizer would find tags inside a script or title, whose content is text.
    if (text != html::TextState::Data) tokenizer.read_text_as(text);
  }

  // An element the page did not write: html, head, body, tbody, tr, p.
  void insert_implied(std::string_view name, Name n) {
    close_stale();
    // A failed push counts as overflow here too; when the tag that needed the element is read
    // again, dispatch_start() sees the count and doesn't build that tag either.
    if (!push(name, n, Space::Html, {})) overflow_start(n);
  }

  void insert_foreign(const html::StartTag& tag, Name n, Space space) {
    close_stale();
    if (!push(tag.name, n, space, tag.attributes)) {
      // A self-closing foreign tag has no end tag to wait for, so it must not raise the count.
      if (!tag.self_closing) ++overflow;
      return;
    }
    if (tag.self_closing) pop();
  }

  // A start tag that finds the stack full: not built, and waiting for an end tag, which any end
  // tag is taken for. The text of an element read raw is dropped to its end tag.
  void overflow_start(Name n) {
    if (is_void(n)) return;
    // From here on each start tag that isn't void adds one and each end tag takes one off,
    // whatever its name. With the stack full, a div and a b inside it, then their end tags, run
    // the count 1, 2, 1, 0, after which tags are built again.
    ++overflow;
    const html::TextState text = text_state_of(n);
    if (text != html::TextState::Data) {
      tokenizer.read_text_as(text);
      // characters() drops text while this is set, and the next end tag clears it.
      dropping_raw_text = true;
    }
  }

  void insert_text(std::string_view text, bool raw) {
    if (skip_newline) {
      // Cleared by the first text whether or not it starts with a newline. Only one newline is
      // removed, so a second one stays in the content.
      skip_newline = false;
      if (text.starts_with('\n')) text.remove_prefix(1);
    }
    if (text.empty()) return;
    close_stale();
    // Outside raw text (which the tokenizer gives with U+FFFD) a NUL is left out.
    if (raw || text.find('\0') == std::string_view::npos) {
      builder.characters(text);
      return;
    }
    for (std::size_t at = 0; at < text.size();) {
      // find() gives npos after the last NUL, so min() ends the last run at the end of the text.
      // For a, NUL, b the first pass sends a and moves to 2, the second sends b and moves to 4,
      // past the end.
      const std::size_t nul = std::min(text.find('\0', at), text.size());
      if (nul > at) builder.characters(text.substr(at, nul - at));
      at = nul + 1;
    }
  }

  // ---- Tokens ----------------------------------------------------------------------------------

  void start_tag(const html::StartTag& tag) override {
    // Cleared before the dispatch, because the handlers of pre, listing and textarea set it again
    // for the text after this tag.
    skip_newline = false;
    dispatch_start(tag, name_of(tag.name));
  }

  // The rules are chosen afresh on each pass, since the last one may have left foreign content or
  // changed the phase. A div as the first tag takes five passes: html, head, end of the head,
  // body, then the div itself. A tag still not done after MAX_PASSES is dropped.
  void dispatch_start(const html::StartTag& tag, Name n) {
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
      // Tested inside the loop, as an implied element on an earlier pass may have found the stack
      // full.
      if (overflow > 0) {
        overflow_start(n);
        return;
      }
      const Step step = uses_foreign_rules(n) ? foreign_start(tag, n) : html_start(tag, n);
      if (step == Step::Done) return;
    }
  }

  // The content of an integration point goes by the HTML rules. So does an svg in any
  // annotation-xml, and those rules then open it as SVG.
  [[nodiscard]] bool uses_foreign_rules(Name n) const {
    if (open.empty() || html_at_top()) return false;
    const Open& top = open.back();
    if (top.integration) return false;
    return !(top.name == Name::AnnotationXml && n == Name::Svg);
  }

  // WHATWG HTML section 13.2.6.5, for start tags.
  Step foreign_start(const html::StartTag& tag, Name n) {
    bool font_breaks = false;
    if (n == Name::Font) {
      for (const html::Attribute& attribute : tag.attributes) {
        font_breaks = font_breaks || attribute.name == "color" || attribute.name == "face" || attribute.name == "size";
      }
    }
    // The loop stops at an HTML element or an integration point, where uses_foreign_rules() is
    // false, so the next pass takes the HTML rules.
    if (breaks_out_of_foreign_content(n) || font_breaks) {
      while (!open.empty() && !html_at_top() && !open.back().integration) pop();
      return Step::Again;
    }
    // svg and math open their own space, even inside the other one; any other element belongs to
    // the space of its parent.
    const Space space = n == Name::Svg ? Space::Svg : n == Name::Math ? Space::MathMl : open.back().space;
    insert_foreign(tag, n, space);
    return Step::Done;
  }

  Step html_start(const html::StartTag& tag, Name n) {
    // A template may stand in the head, yet its content goes by the body's rules. The phase is
    // neither read nor changed while one is open, so the head goes on after it.
    if (topmost(Name::Template) != NONE) return body_start(tag, n);
    switch (phase) {
      case Phase::Initial:
        // The phase moves on before the insert, so a page that starts with another tag gets its
        // html here and its head on the next pass.
        phase = Phase::BeforeHead;
        if (n == Name::Html) {
          insert(tag, n);
          return Step::Done;
        }
        insert_implied("html", Name::Html);
        return Step::Again;
      case Phase::BeforeHead:
        if (n == Name::Html) return Step::Done;
        phase = Phase::InHead;
        if (n == Name::Head) {
          insert(tag, n);
          return Step::Done;
        }
        insert_implied("head", Name::Head);
        return Step::Again;
      case Phase::InHead:
        if (n == Name::Html || n == Name::Head) return Step::Done;
        // A noscript in the head is read as markup, as browsers do with scripting off.
        if (n == Name::Noscript) {
          insert(tag, n);
          phase = Phase::InHeadNoscript;
          return Step::Done;
        }
        if (is_head_content(n)) {
          insert(tag, n);
          return Step::Done;
        }
        // Any other tag ends the head. The next pass opens a body for it, unless the tag is itself
        // a body or frameset.
        pop_until(Name::Head);
        phase = Phase::AfterHead;
        return Step::Again;
      case Phase::InHeadNoscript:
        if (n == Name::Html || n == Name::Head || n == Name::Noscript) return Step::Done;
        if (is_one_of(n, Name::Basefont, Name::Bgsound, Name::Link, Name::Meta, Name::Noframes, Name::Style)) {
          insert(tag, n);
          return Step::Done;
        }
        // What a noscript in the head can't hold closes it and is tried again as head content, so
        // a script here ends up beside the noscript.
        pop_until(Name::Noscript);
        phase = Phase::InHead;
        return Step::Again;
      case Phase::AfterHead:
        if (n == Name::Html || n == Name::Head) return Step::Done;
        // A frameset takes the place of the body: the phase becomes InBody, so no body is opened
        // after it.
        if (n == Name::Body || n == Name::Frameset) {
          insert(tag, n);
          phase = Phase::InBody;
          return Step::Done;
        }
        // The head has been closed by now, so this goes straight under html, between head and
        // body.
        if (is_head_content(n)) {
          insert(tag, n);
          return Step::Done;
        }
        insert_implied("body", Name::Body);
        phase = Phase::InBody;
        return Step::Again;
      case Phase::InBody: return body_start(tag, n);
    }
    return Step::Done;
  }

  static bool is_head_content(Name n) {
    return is_one_of(n, Name::Base, Name::Basefont, Name::Bgsound, Name::Link, Name::Meta, Name::Title, Name::Noframes,
                     Name::Style, Name::Script, Name::Template);
  }

  // Table structure is repaired one step per pass: a branch opens or closes one missing piece and
  // returns Again, and mode() then leads to the next branch.
  Step body_start(const html::StartTag& tag, Name n) {
    switch (mode()) {
      case Mode::Body: return in_body_start(tag, n);
      case Mode::Table: return table_start(tag, n);
      case Mode::TableBody:
        if (n == Name::Tr) {
          clear_to({Name::Tbody, Name::Thead, Name::Tfoot});
          insert(tag, n);
          return Step::Done;
        }
        // A cell without a row gets one; the next pass, in Row mode, inserts the cell.
        if (n == Name::Td || n == Name::Th) {
          clear_to({Name::Tbody, Name::Thead, Name::Tfoot});
          insert_implied("tr", Name::Tr);
          return Step::Again;
        }
        // None of these can nest in a section, so the open one ends and the table's own rules take
        // the tag.
        if (is_one_of(n, Name::Caption, Name::Col, Name::Colgroup, Name::Tbody, Name::Tfoot, Name::Thead)) {
          return end_table_section();
        }
        return table_start(tag, n);
      case Mode::Row:
        if (n == Name::Td || n == Name::Th) {
          clear_to({Name::Tr});
          insert(tag, n);
          return Step::Done;
        }
        if (is_one_of(n, Name::Caption, Name::Col, Name::Colgroup, Name::Tbody, Name::Tfoot, Name::Thead, Name::Tr)) {
          return end_row();
        }
        return table_start(tag, n);
      case Mode::Cell:
        // A part of the surrounding table ends the cell. For a second td the first is closed, and
        // the next pass, back in Row mode, inserts the new one.
        if (is_table_part(n)) return close_cell();
        return in_body_start(tag, n);
      case Mode::Caption:
        if (is_table_part(n)) return close_caption();
        return in_body_start(tag, n);
      case Mode::Select:
      case Mode::SelectInTable: return select_start(tag, n);
    }
    return Step::Done;
  }

  static bool is_table_part(Name n) {
    return is_one_of(n, Name::Caption, Name::Col, Name::Colgroup, Name::Tbody, Name::Td, Name::Tfoot, Name::Th,
                     Name::Thead, Name::Tr);
  }

  // Serves the start tags above and the end tag of the table alike. With no section in table scope
  // the token is dropped; otherwise the section closes and the token is read again in Table mode.
  Step end_table_section() {
    const auto at = find_in_scope(Scope::Table, Name::Tbody, Name::Thead, Name::Tfoot);
    if (at < 0) return Step::Done;
    clear_to({Name::Tbody, Name::Thead, Name::Tfoot});
    pop();
    return Step::Again;
  }

  // Works like end_table_section(), one level up: afterwards the section is the context, so the
  // token is read again in TableBody mode.
  Step end_row() {
    if (!in_scope(Name::Tr, Scope::Table)) return Step::Done;
    clear_to({Name::Tr});
    pop();
    return Step::Again;
  }

  Step close_cell() {
    const auto at = find_in_scope(Scope::Table, Name::Td, Name::Th);
    if (at < 0) return Step::Done;
    generate_implied_end_tags();
    // Popping by index rather than by name covers both kinds of cell, and takes unclosed elements
    // inside the cell along.
    pop_through(static_cast<std::size_t>(at));
    return Step::Again;
  }

  Step close_caption() {
    if (!in_scope(Name::Caption, Scope::Table)) return Step::Done;
    generate_implied_end_tags();
    pop_until(Name::Caption);
    return Step::Again;
  }

  // In table: what is not a part of a table goes by the body's rules, where it stands (browsers
  // move it before the table).
  Step table_start(const html::StartTag& tag, Name n) {
    switch (n) {
      case Name::Caption:
      case Name::Colgroup:
      case Name::Tbody:
      case Name::Tfoot:
      case Name::Thead:
        // What was left open in the table, such as a colgroup or stray content, closes first, so
        // that the new part becomes a child of the table.
        clear_to({Name::Table});
        insert(tag, n);
        return Step::Done;
      case Name::Col:
        // A col goes straight under the table: colgroup is no table context, so an open one is
        // popped here first.
        clear_to({Name::Table});
        insert(tag, n);
        return Step::Done;
      case Name::Td:
      case Name::Th:
      case Name::Tr:
        // For a td this is the first of three passes: tbody here, tr in TableBody mode, then the
        // cell itself in Row mode.
        clear_to({Name::Table});
        insert_implied("tbody", Name::Tbody);
        return Step::Again;
      case Name::Table:
        // A table directly in a table ends the outer one and opens after it. One inside a cell
        // doesn't come here, as the mode is Cell.
        if (!in_scope(Name::Table, Scope::Table)) return Step::Done;
        pop_until(Name::Table);
        return Step::Again;
      default: return in_body_start(tag, n);
    }
  }

  // Inside a select only option, optgroup, script and template are built. Other tags either close
  // it and are read again or are dropped, while the text between them is still added.
  Step select_start(const html::StartTag& tag, Name n) {
    if (mode() == Mode::SelectInTable &&
        is_one_of(n, Name::Caption, Name::Table, Name::Tbody, Name::Tfoot, Name::Thead, Name::Tr, Name::Td, Name::Th)) {
      pop_until(Name::Select);
      return Step::Again;
    }
    switch (n) {
      case Name::Option:
        if (current_is(Name::Option)) pop();
        insert(tag, n);
        return Step::Done;
      case Name::Optgroup:
        // The option has to go first, as only the top element is looked at each time.
        if (current_is(Name::Option)) pop();
        if (current_is(Name::Optgroup)) pop();
        insert(tag, n);
        return Step::Done;
      // A second select start tag acts as an end tag: it closes the open select and opens nothing.
      case Name::Select: pop_until(Name::Select); return Step::Done;
      case Name::Input:
      case Name::Keygen:
      case Name::Textarea: pop_until(Name::Select); return Step::Again;
      case Name::Script:
      case Name::Template: insert(tag, n); return Step::Done;
      default: return Step::Done;
    }
  }

  // WHATWG HTML section 13.2.6.4.7, the "in body" insertion mode, for start tags.
  Step in_body_start(const html::StartTag& tag, Name n) {
    if (n == Name::Other && tag.name == "image") {
      // An HTML image is an img (in SVG it is SVG's own image).
      html::StartTag img = tag;
      img.name = "img";
      insert(img, Name::Img);
      return Step::Done;
    }
    if (closes_p(n)) {
      close_p_in_button_scope();
      insert(tag, n);
      return Step::Done;
    }
    if (is_heading(n)) {
      close_p_in_button_scope();
      // Only a heading at the very top closes. An h2 after an unclosed h1 stands beside it, but
      // one after a span left open in the h1 nests.
      if (!open.empty() && html_at_top() && is_heading(open.back().name)) pop();
      insert(tag, n);
      return Step::Done;
    }
    if (is_formatting(n)) {
      // An open link ends where another begins, as browsers' adoption agency ends it.
      if (n == Name::A || n == Name::Nobr) end_formatting(n);
      insert(tag, n);
      return Step::Done;
    }
    switch (n) {
      case Name::Body:
        // A further body tag opens nothing and only hands over its attributes. The buffer is the
        // one push() uses, so it is emptied first.
        source_attributes.clear();
        for (const html::Attribute& a : tag.attributes) source_attributes.push_back({a.name, a.value});
        builder.add_body_attributes(source_attributes);
        return Step::Done;
      // Tags that belong before the body, and table parts outside a table, are dropped, but text
      // inside them is kept.
      case Name::Html:
      case Name::Frameset:
      case Name::Head:
      case Name::Caption:
      case Name::Col:
      case Name::Colgroup:
      case Name::Frame:
      case Name::Tbody:
      case Name::Td:
      case Name::Tfoot:
      case Name::Th:
      case Name::Thead:
      case Name::Tr: return Step::Done;
      case Name::Pre:
      case Name::Listing:
      case Name::Form:
      case Name::Plaintext:
      case Name::Xmp:
      case Name::Hr:
        close_p_in_button_scope();
        insert(tag, n);
        // Assigned rather than just set, since form, hr, plaintext and xmp share this branch and
        // the newline after them is kept.
        skip_newline = n == Name::Pre || n == Name::Listing;
        return Step::Done;
      case Name::Textarea:
        insert(tag, n);
        skip_newline = true;
        return Step::Done;
      case Name::Li:
      case Name::Dd:
      case Name::Dt:
        close_list_item(n);
        // A p inside the old item went with it; this closes one that stands outside any item, as
        // when li follows an open p directly.
        close_p_in_button_scope();
        insert(tag, n);
        return Step::Done;
      case Name::Button:
        // Buttons don't nest: the open one ends, with all it holds, before the new one starts.
        if (in_scope(Name::Button)) {
          generate_implied_end_tags();
          pop_until(Name::Button);
        }
        insert(tag, n);
        return Step::Done;
      case Name::Table:
        // In quirks mode a table stays inside an open p; otherwise it ends the p.
        if (!quirks) close_p_in_button_scope();
        insert(tag, n);
        return Step::Done;
      case Name::Option:
      case Name::Optgroup:
        if (current_is(Name::Option)) pop();
        insert(tag, n);
        return Step::Done;
      case Name::Rb:
      case Name::Rtc:
        if (in_scope(Name::Ruby)) generate_implied_end_tags();
        insert(tag, n);
        return Step::Done;
      case Name::Rp:
      case Name::Rt:
        // An open rtc is kept, so that rp and rt can go inside it, while rb and rtc above close
        // it.
        if (in_scope(Name::Ruby)) generate_implied_end_tags(Name::Rtc);
        insert(tag, n);
        return Step::Done;
      // The way into foreign content: unless the tag closes itself, the top is now foreign and
      // foreign_start() gets the tags that follow.
      case Name::Svg: insert_foreign(tag, n, Space::Svg); return Step::Done;
      case Name::Math: insert_foreign(tag, n, Space::MathMl); return Step::Done;
      default: insert(tag, n); return Step::Done;
    }
  }

  // The start tag of li, or of dd and dt: an open one of the same list ends, with what it holds,
  // unless a block other than address, div and p lies between.
  void close_list_item(Name n) {
    // dd and dt end each other, so the one opened later counts.
    const Index same = n == Name::Li ? topmost(Name::Li) : std::max(topmost(Name::Dd), topmost(Name::Dt));
    // With ul 2, li 3 and div 4 the floor is 3, so li 3 closes. With a second ul at 4 the floor is
    // 4, so the outer li stays open and the new one goes into the inner list.
    if (same == NONE || same < open.back().list_floor) return;
    generate_implied_end_tags(open[static_cast<std::size_t>(same)].name);
    pop_through(static_cast<std::size_t>(same));
  }

  // The end tag of a formatting element. Only inline elements opened inside it: they close with
  // it. A block opened inside it: it stays open to the block's end and closes with it, where
  // browsers close it and open a copy inside the block.
  void end_formatting(Name n) {
    const Index at = topmost(n);
    if (at == NONE || at < floor_of(Scope::Default)) return;
    // With b 2 and div 3 the floor is 3, so b is marked and closes after the div. With b 2 and i 3
    // the floor lies below 2, and both are popped now.
    if (open.back().special_floor > at) {
      open[static_cast<std::size_t>(at)].stale = true;
    } else {
      pop_through(static_cast<std::size_t>(at));
    }
  }

  void end_tag(std::string_view name) override {
    skip_newline = false;
    // Taken for the end of the latest start tag that wasn't built, whatever its name, so it must
    // not touch the stack.
    if (overflow > 0) {
      --overflow;
      dropping_raw_text = false;
      return;
    }
    // The end tag of an element whose text the tokenizer read raw.
    if (!open.empty() && html_at_top() && text_state_of(open.back().name) != html::TextState::Data &&
        name_text(open.back()) == name) {
      // No mode is asked, so a script or title closes the same way in the head, a table or the
      // body.
      pop();
      return;
    }
    const Name n = name_of(name);
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
      // Chosen on each pass, as in dispatch_start(), since a pop may bring an HTML element to the
      // top.
      const Step step = !open.empty() && !html_at_top() ? foreign_end(name) : html_end(name, n);
      if (step == Step::Done) break;
    }
    // The block just closed may have been all that kept a marked formatting element open. The loop
    // breaks rather than returns so that this still runs.
    close_stale();
  }

  // WHATWG HTML section 13.2.6.5, for end tags: the nearest open foreign element of the name
  // closes; an HTML element reached first hands the tag to the HTML rules.
  Step foreign_end(std::string_view name) {
    // Elements at or below this index are out of reach, so the search can't close anything outside
    // the nearest HTML element.
    const Index html = open.back().html_floor;
    for (Index i = bucket_top[bucket_of(name)]; i != NONE && i > html;
         i = open[static_cast<std::size_t>(i)].same_bucket) {
      if (name_text(open[static_cast<std::size_t>(i)]) == name) {
        pop_through(static_cast<std::size_t>(i));
        return Step::Done;
      }
    }
    // No foreign element matched, as for a p end tag inside an svg, so the HTML rules get the tag
    // although the top is foreign.
    return html_end(name, name_of(name));
  }

  Step html_end(std::string_view name, Name n) {
    if (topmost(Name::Template) != NONE) return body_end(name, n);
    switch (phase) {
      case Phase::Initial:
      case Phase::BeforeHead:
        // Only these four end tags bring in missing elements; the rest are dropped. A br end tag
        // as the first token takes four passes: html and head here, end of the head, body, then
        // the br.
        if (!is_one_of(n, Name::Head, Name::Body, Name::Html, Name::Br)) return Step::Done;
        if (phase == Phase::Initial) insert_implied("html", Name::Html);
        insert_implied("head", Name::Head);
        phase = Phase::InHead;
        return Step::Again;
      case Phase::InHead:
        if (n == Name::Head) {
          // The tag is used up here, while body, html and br below end the head and are read
          // again.
          pop_until(Name::Head);
          phase = Phase::AfterHead;
          return Step::Done;
        }
        if (!is_one_of(n, Name::Body, Name::Html, Name::Br)) return Step::Done;
        pop_until(Name::Head);
        phase = Phase::AfterHead;
        return Step::Again;
      case Phase::InHeadNoscript:
        if (n == Name::Noscript) {
          pop_until(Name::Noscript);
          phase = Phase::InHead;
          return Step::Done;
        }
        if (n != Name::Br) return Step::Done;
        pop_until(Name::Noscript);
        phase = Phase::InHead;
        return Step::Again;
      case Phase::AfterHead:
        if (!is_one_of(n, Name::Body, Name::Html, Name::Br)) return Step::Done;
        insert_implied("body", Name::Body);
        phase = Phase::InBody;
        return Step::Again;
      case Phase::InBody: return body_end(name, n);
    }
    return Step::Done;
  }

  // The counterpart of body_start(): an end tag whose element lies several levels down closes one
  // level per pass. A table end tag inside a cell takes four: cell, row, section, then the table.
  Step body_end(std::string_view name, Name n) {
    switch (mode()) {
      case Mode::Body: return in_body_end(name, n);
      case Mode::Table: return table_end(name, n);
      case Mode::TableBody:
        if (is_one_of(n, Name::Tbody, Name::Tfoot, Name::Thead)) {
          // Only the kind of section that is open can be ended, so a thead end tag in a tbody is
          // dropped.
          if (!in_scope(n, Scope::Table)) return Step::Done;
          clear_to({Name::Tbody, Name::Thead, Name::Tfoot});
          pop();
          return Step::Done;
        }
        if (n == Name::Table) return end_table_section();
        if (is_one_of(n, Name::Body, Name::Caption, Name::Col, Name::Colgroup, Name::Html, Name::Td, Name::Th,
                      Name::Tr)) {
          return Step::Done;
        }
        return table_end(name, n);
      case Mode::Row:
        if (n == Name::Tr) {
          if (!in_scope(Name::Tr, Scope::Table)) return Step::Done;
          clear_to({Name::Tr});
          pop();
          return Step::Done;
        }
        if (n == Name::Table) return end_row();
        if (is_one_of(n, Name::Tbody, Name::Tfoot, Name::Thead)) {
          // The row closes first, but only if the section named by the tag is open; the next pass
          // closes the section.
          if (!in_scope(n, Scope::Table)) return Step::Done;
          return end_row();
        }
        if (is_one_of(n, Name::Body, Name::Caption, Name::Col, Name::Colgroup, Name::Html, Name::Td, Name::Th)) {
          return Step::Done;
        }
        return table_end(name, n);
      case Mode::Cell:
        if (n == Name::Td || n == Name::Th) {
          // A th end tag in a td is dropped, as no th is in table scope.
          if (!in_scope(n, Scope::Table)) return Step::Done;
          generate_implied_end_tags();
          pop_until(n);
          return Step::Done;
        }
        if (is_one_of(n, Name::Body, Name::Caption, Name::Col, Name::Colgroup, Name::Html)) return Step::Done;
        if (is_one_of(n, Name::Table, Name::Tbody, Name::Tfoot, Name::Thead, Name::Tr)) {
          // Without this test a stray tfoot end tag would close the cell although no tfoot is
          // open.
          if (!in_scope(n, Scope::Table)) return Step::Done;
          return close_cell();
        }
        return in_body_end(name, n);
      case Mode::Caption:
        if (n == Name::Caption) {
          // The result is ignored because the tag is used up here; for a table end tag below it is
          // passed on, and the table closes on the next pass.
          close_caption();
          return Step::Done;
        }
        if (n == Name::Table) return close_caption();
        if (is_one_of(n, Name::Body, Name::Col, Name::Colgroup, Name::Html, Name::Tbody, Name::Td, Name::Tfoot,
                      Name::Th, Name::Thead, Name::Tr)) {
          return Step::Done;
        }
        return in_body_end(name, n);
      case Mode::Select:
      case Mode::SelectInTable:
        if (mode() == Mode::SelectInTable && is_one_of(n, Name::Caption, Name::Table, Name::Tbody, Name::Tfoot,
                                                       Name::Thead, Name::Tr, Name::Td, Name::Th)) {
          // Only the end tag of something open in the surrounding table closes the select.
          if (!in_scope(n, Scope::Table)) return Step::Done;
          pop_until(Name::Select);
          return Step::Again;
        }
        if (n == Name::Optgroup) {
          // An unclosed option directly in the optgroup ends with it. The size test guards the
          // look at the element below the top.
          if (current_is(Name::Option) && open.size() >= 2 && open[open.size() - 2].name == Name::Optgroup) pop();
          if (current_is(Name::Optgroup)) pop();
        } else if (n == Name::Option) {
          if (current_is(Name::Option)) pop();
        } else if (n == Name::Select) {
          pop_until(Name::Select);
        }
        return Step::Done;
    }
    return Step::Done;
  }

  Step table_end(std::string_view name, Name n) {
    if (n == Name::Table) {
      // body_end() has closed sections, rows and cells before this, so what is left above the
      // table is a colgroup or stray content.
      if (in_scope(Name::Table, Scope::Table)) pop_until(Name::Table);
      return Step::Done;
    }
    if (is_one_of(n, Name::Body, Name::Caption, Name::Col, Name::Colgroup, Name::Html, Name::Tbody, Name::Td,
                  Name::Tfoot, Name::Th, Name::Thead, Name::Tr)) {
      return Step::Done;
    }
    return in_body_end(name, n);
  }

  // WHATWG HTML section 13.2.6.4.7, the "in body" insertion mode, for end tags.
  Step in_body_end(std::string_view name, Name n) {
    if (is_block_end(n) || n == Name::Template) {
      // Without this test the tag could close an element outside the current cell or table.
      if (!in_scope(n)) return Step::Done;
      generate_implied_end_tags();
      pop_until(n);
      return Step::Done;
    }
    if (is_formatting(n)) {
      end_formatting(n);
      return Step::Done;
    }
    if (is_heading(n)) {
      // The level doesn't matter: an h2 end tag closes an open h1 when that is the nearest
      // heading.
      const auto at = find_in_scope(Scope::Default, Name::H1, Name::H2, Name::H3, Name::H4, Name::H5, Name::H6);
      if (at < 0) return Step::Done;
      generate_implied_end_tags();
      pop_through(static_cast<std::size_t>(at));
      return Step::Done;
    }
    switch (n) {
      case Name::Body:
      case Name::Html: return Step::Done;
      case Name::P:
        // An end tag without its p yields an empty p.
        if (!in_scope(Name::P, Scope::Button)) insert_implied("p", Name::P);
        close_p();
        return Step::Done;
      case Name::Li:
        // List item scope ends at ol and ul, so inside a nested list this can't close the outer
        // item.
        if (!in_scope(Name::Li, Scope::ListItem)) return Step::Done;
        generate_implied_end_tags(Name::Li);
        pop_until(Name::Li);
        return Step::Done;
      case Name::Dd:
      case Name::Dt:
        if (!in_scope(n)) return Step::Done;
        // Unlike the start tags, which end either kind, an end tag of dd or dt closes only its
        // own.
        generate_implied_end_tags(n);
        pop_until(n);
        return Step::Done;
      case Name::Br: {
        close_stale();
        // Read as a br start tag. push() is called directly, so that a full stack merely leaves
        // the br out, and the pop follows because the element is void.
        if (push("br", Name::Br, Space::Html, {})) pop();
        return Step::Done;
      }
      default: break;
    }
    // Any other end tag: the nearest open element of the name closes, unless a special element
    // comes first.
    const Index special_floor = open.empty() ? NONE : open.back().special_floor;
    // With section 2, span 3 and em 4, a span end tag finds 3, which isn't below the floor of 2,
    // and closes the em too. With span 2 and div 3 the floor is 3, so the tag is dropped. The
    // floor itself is in reach, as it may be the element named.
    for (Index i = bucket_top[bucket_of(name)]; i != NONE && i >= special_floor;
         i = open[static_cast<std::size_t>(i)].same_bucket) {
      const Open& element = open[static_cast<std::size_t>(i)];
      if (element.space == Space::Html && name_text(element) == name) {
        generate_implied_end_tags(n == Name::Other ? Name::Count : n);
        pop_through(static_cast<std::size_t>(i));
        return Step::Done;
      }
    }
    return Step::Done;
  }

  void characters(std::string_view data) override {
    // Only raw text past the limit is dropped; other text there joins the deepest open element.
    if (dropping_raw_text) return;
    // Raw text belongs to the element at the top, so that of a title or script in the head must
    // not open the body.
    const bool raw = !open.empty() && html_at_top() && text_state_of(open.back().name) != html::TextState::Data;
    if (!raw && phase != Phase::InBody && topmost(Name::Template) == NONE) {
      // White space stays with the head; the first other character ends it and opens the body.
      while (!data.empty() && base::is_html_space(data.front())) data.remove_prefix(1);
      // White space alone leaves the phase as it is and adds no text.
      if (data.empty()) return;
      // These tests read the phase in which the text came, which is set only at the end. Text as
      // the first token makes html and head, closes the head and opens the body, all in this call.
      if (phase == Phase::Initial) insert_implied("html", Name::Html);
      if (phase == Phase::Initial || phase == Phase::BeforeHead) insert_implied("head", Name::Head);
      if (phase == Phase::InHeadNoscript) pop_until(Name::Noscript);
      if (phase != Phase::AfterHead) pop_until(Name::Head);
      insert_implied("body", Name::Body);
      phase = Phase::InBody;
    }
    insert_text(data, raw);
  }

  void doctype(const html::Doctype& doctype) override {
    // Once an element has been opened, a doctype has no effect.
    if (phase != Phase::Initial) return;
    // The answer is used in one place, where in_body_start() decides whether a table closes an
    // open p.
    quirks = doctype.force_quirks || doctype.name != "html";
    if (!quirks && doctype.public_id) {
      const std::string id = base::ascii_lowercase(*doctype.public_id);
      for (std::string_view prefix : QUIRKS_PREFIXES) quirks = quirks || id.starts_with(prefix);
      // The two below mean quirks mode only without a system identifier; the prefixes above do so
      // either way.
      if (!doctype.system_id) {
        quirks = quirks || id.starts_with("-//w3c//dtd html 4.01 transitional//") ||
                 id.starts_with("-//w3c//dtd html 4.01 frameset//");
      }
    }
  }

  void comment(std::string_view) override {}
  void parse_error(html::ParseError) override {}
  // The elements still open are closed in finish().
  void end_of_input() override {}

  Document finish() {
    // The tokenizer goes first, so that any token it still delivers finds its open elements.
    // Emptying the stack then gives each element the builder started its end before the document
    // is taken.
    tokenizer.finish();
    while (!open.empty()) pop();
    return builder.take();
  }

  // Constructed with a reference to this object, so the State must stay where it is; TreeBuilder
  // holds it by pointer.
  html::HtmlTokenizer tokenizer;
  DocumentBuilder builder;
  // Bottom element first, current element last.
  std::vector<Open> open;
  std::string names;  // of the open elements, back to back
  // The topmost open HTML element of each name, or NONE; foreign ones are left out.
  std::array<Index, NAME_COUNT> name_top = no_indices<NAME_COUNT>();
  // The topmost open element in each bucket, HTML or foreign.
  std::array<Index, NAME_BUCKETS> bucket_top = no_indices<NAME_BUCKETS>();
  std::size_t overflow = 0;  // start tags past MAX_OPEN_ELEMENTS, not built, waiting for end tags
  Phase phase = Phase::Initial;
  bool quirks = true;  // until a doctype says otherwise
  // Set after pre, listing and textarea start tags, for the text directly behind them.
  bool skip_newline = false;
  bool dropping_raw_text = false;
  // Refilled for each element; clearing it keeps its capacity.
  std::vector<SourceAttribute> source_attributes;
};

TreeBuilder::TreeBuilder(std::size_t expected_size) : state_(std::make_unique<State>(expected_size)) {}
// Defined here, where State is complete, as unique_ptr needs that to delete it.
TreeBuilder::~TreeBuilder() = default;

// The handlers of State run inside this call, as the tokenizer completes tokens.
void TreeBuilder::feed(std::string_view html) { state_->tokenizer.feed(html); }

// Call it last: it closes the stack and takes the document out of the builder.
Document TreeBuilder::finish() { return state_->finish(); }

}  // namespace stowlet::article
