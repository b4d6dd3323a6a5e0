// libxml2's HTML parser, as the library used it before its own tree builder: the SAX events of
// its push parser, fed the whole UTF-8 text.
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "article/internal/document_builder.hpp"
#include "gumbo_document.hpp"

namespace {

using stowlet::article::DocumentBuilder;
using stowlet::article::SourceAttribute;

// State the SAX callbacks share for one parse; attributes is cleared at each start tag, which
// keeps its storage.
struct Context {
  DocumentBuilder builder;
  std::vector<SourceAttribute> attributes;
};

// The parser is created with null user data, so libxml2 hands callbacks the parser context itself,
// and _private leads from there to the Context.
Context& context_of(void* parser) { return *static_cast<Context*>(static_cast<htmlParserCtxtPtr>(parser)->_private); }

void on_start(void* parser, const xmlChar* name, const xmlChar** attributes) {
  Context& context = context_of(parser);
  context.attributes.clear();
  // Names and values alternate up to a null name, and the array itself is null for a tag without
  // attributes. A null value, as in <input disabled>, becomes "".
  for (const xmlChar** at = attributes; at != nullptr && at[0] != nullptr; at += 2) {
    context.attributes.push_back(
        {reinterpret_cast<const char*>(at[0]), at[1] != nullptr ? reinterpret_cast<const char*>(at[1]) : ""});
  }
  context.builder.start(reinterpret_cast<const char*>(name), context.attributes);
}
void on_end(void* parser, const xmlChar*) { context_of(parser).builder.end(); }
void on_characters(void* parser, const xmlChar* text, int length) {
  context_of(parser).builder.characters({reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)});
}

}  // namespace

stowlet::article::Document libxml2_document(std::string_view html) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  Context context{DocumentBuilder(html.size()), {}};

  htmlSAXHandler handler;
  // Events left null are dropped, comments among them.
  std::memset(&handler, 0, sizeof handler);
  handler.startElement = on_start;
  handler.endElement = on_end;
  handler.characters = on_characters;
  handler.ignorableWhitespace = on_characters;
  handler.cdataBlock = on_characters;

  htmlParserCtxtPtr parser = htmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
  if (parser == nullptr) return context.builder.take();
  // Set before any input is fed, since the callbacks dereference it.
  parser->_private = &context;
  // The input is already UTF-8, so IGNORE_ENC keeps a charset declared in the page from switching
  // the decoding.
  htmlCtxtUseOptions(parser, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                 HTML_PARSE_IGNORE_ENC);
  constexpr std::size_t CHUNK = 1 << 20;
  // htmlParseChunk takes an int length, so the text goes in pieces: 2,500,000 bytes make two of
  // 1,048,576 and one of 402,848.
  for (std::size_t at = 0; at < html.size(); at += CHUNK) {
    const std::size_t size = std::min(CHUNK, html.size() - at);
    htmlParseChunk(parser, html.data() + at, static_cast<int>(size), 0);
  }
  // The terminating call flushes pending input and closes elements still open, so it must precede
  // take().
  htmlParseChunk(parser, nullptr, 0, 1);
  htmlFreeParserCtxt(parser);
  return context.builder.take();
}
