#include "article/parse.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <cstring>
#include <mutex>

#include "article/document_builder.hpp"

namespace stowlet::article {
namespace {

DocumentBuilder& builder_of(void* context) {
  auto* parser = static_cast<htmlParserCtxtPtr>(context);
  return *static_cast<DocumentBuilder*>(parser->_private);
}

void on_start(void* context, const xmlChar* name, const xmlChar** attributes) {
  builder_of(context).start(reinterpret_cast<const char*>(name), reinterpret_cast<const char* const*>(attributes));
}
void on_end(void* context, const xmlChar*) { builder_of(context).end(); }
void on_characters(void* context, const xmlChar* text, int length) {
  builder_of(context).characters({reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)});
}

}  // namespace

Document parse_document(std::string_view html) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });

  DocumentBuilder builder(html.size());

  htmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  handler.startElement = on_start;
  handler.endElement = on_end;
  handler.characters = on_characters;
  handler.ignorableWhitespace = on_characters;
  handler.cdataBlock = on_characters;

  // The push parser takes the whole text as one chunk; with the encoding given and the
  // document's own hints ignored, it reads exactly the UTF-8 we pass.
  htmlParserCtxtPtr parser = htmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
  if (parser == nullptr) return builder.take();
  parser->_private = &builder;
  htmlCtxtUseOptions(parser, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                 HTML_PARSE_IGNORE_ENC);
  constexpr std::size_t CHUNK = 1 << 20;
  for (std::size_t at = 0; at < html.size(); at += CHUNK) {
    const std::size_t size = std::min(CHUNK, html.size() - at);
    htmlParseChunk(parser, html.data() + at, static_cast<int>(size), 0);
  }
  htmlParseChunk(parser, nullptr, 0, 1);
  htmlFreeParserCtxt(parser);
  return builder.take();
}

}  // namespace stowlet::article
