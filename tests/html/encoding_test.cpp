/*
 * Checks how a page's bytes become UTF-8, from the smallest step to the largest. Labels are looked
 * up first, then the encoding a page declares is found from its first bytes and its content type,
 * and then whole pages are decoded. The last two tests feed the streaming decoders in pieces and
 * expect the same text wherever the input is cut. Bytes in the tables are written as hex escapes,
 * so the encoding of the source file has no influence on them.
 */
#include "html/encoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "html/decode.hpp"

namespace stowlet::html {
namespace {

// Reduces an encoding to its name so that a result can be compared with a table entry, with no
// encoding staying distinct from any name.
std::optional<std::string_view> name_of(const std::optional<Encoding>& encoding) {
  if (!encoding) return std::nullopt;
  return encoding->name;
}

// The result is the name of the encoding that a label stands for, which may differ from the label:
// "latin1" and "us-ascii" both give windows-1252, and "gb2312" gives GBK. Spaces around a label
// are ignored, and an unknown or empty label gives no encoding.
TEST(EncodingForLabel, KnowsTheWhatwgLabelsInAnyCase) {
  struct Case {
    int line;
    std::string_view label;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {__LINE__, "utf-8", "UTF-8"},
      {__LINE__, " UTF8 ", "UTF-8"},
      {__LINE__, "ISO-8859-1", "windows-1252"},
      {__LINE__, "latin1", "windows-1252"},
      {__LINE__, "us-ascii", "windows-1252"},
      {__LINE__, "iso-8859-15", "ISO-8859-15"},
      {__LINE__, "Shift_JIS", "Shift_JIS"},
      {__LINE__, "gb2312", "GBK"},
      {__LINE__, "ks_c_5601-1987", "EUC-KR"},
      {__LINE__, "koi8-r", "KOI8-R"},
      {__LINE__, "utf-16", "UTF-16LE"},
      {__LINE__, "x-unknown", std::nullopt},
      {__LINE__, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(name_of(encoding_for_label(c.label)), c.name);
  }
}

// The rows set the sources against each other. A UTF-8 BOM beats a windows-1252 charset in the
// content type, and that charset in turn beats a meta tag. A charset nobody knows counts as none,
// so "charset=nonsense" leaves the page undeclared.
TEST(DeclaredEncoding, TakesTheBomThenTheHttpCharsetThenTheMetaPrescan) {
  struct Case {
    int line;
    std::string prefix;
    std::string_view content_type;
    std::optional<std::string_view> name;
    std::size_t bom_length;
  };
  const Case cases[] = {
      {__LINE__, "<p>plain", "text/html", std::nullopt, 0},
      {__LINE__, "<p>plain", "text/html; charset=ISO-8859-2", "ISO-8859-2", 0},
      {__LINE__, "<p>plain", "text/html;charset=\"koi8-r\"", "KOI8-R", 0},
      {__LINE__, "<p>plain", "text/html; charset=nonsense", std::nullopt, 0},
      {__LINE__, "\xEF\xBB\xBF<p>", "text/html; charset=windows-1252", "UTF-8", 3},
      {__LINE__, "\xFF\xFE<\0p\0", "text/html", "UTF-16LE", 2},
      {__LINE__, "<meta charset=\"windows-1251\">", "text/html", "windows-1251", 0},
      {__LINE__, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-jp\">", "", "EUC-JP", 0},
      // Without http-equiv a content attribute declares nothing.
      {__LINE__, "<meta content=\"text/html; charset=euc-jp\">", "", std::nullopt, 0},
      // The HTTP charset wins over the document's own.
      {__LINE__, "<meta charset=\"windows-1251\">", "text/html; charset=utf-8", "UTF-8", 0},
      // Comments and other tags' attributes are passed over.
      {__LINE__, "<!-- <meta charset=\"koi8-r\"> --><div title='<meta charset=big5>'><meta charset=gbk>", "", "GBK", 0},
      // A UTF-16 label in ASCII-compatible bytes means UTF-8.
      {__LINE__, "<meta charset=utf-16>", "", "UTF-8", 0},
      // Past the 1024 bytes of the standard's prescan, as browsers look, but no further than
      // PRESCAN_SIZE.
      {__LINE__, "<script>" + std::string(1200, 'x') + "</script><meta charset=gb2312>", "", "GBK", 0},
      {__LINE__, std::string(PRESCAN_SIZE, ' ') + "<meta charset=koi8-r>", "", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto declared = declared_encoding(c.prefix, c.content_type);
    EXPECT_EQ(declared ? std::optional(declared->encoding.name) : std::nullopt, c.name);
    // Without a declaration there is no BOM length to read, so the 0 in those rows is not
    // compared.
    if (declared) {
      EXPECT_EQ(declared->bom_length, c.bom_length);
    }
  }
}

// The expected text is UTF-8 without the BOM. In the ISO-8859-2 row the bytes B3 F3 BF stand for
// U+0142, U+00F3 and U+017C, which come out as C5 82, C3 B3 and C5 BC.
TEST(DecodePage, DecodesDeclaredEncodingsAndDefaultsByTheBytes) {
  struct Case {
    int line;
    std::string body;
    std::string_view content_type;
    std::string expected;
  };
  const Case cases[] = {
      {__LINE__, "<p>Caf\xE9</p>", "text/html; charset=windows-1252", "<p>Caf\xC3\xA9</p>"},
      {__LINE__, "<meta charset=iso-8859-2><p>\xB3\xF3\xBF", "text/html",
       "<meta charset=iso-8859-2><p>\xC5\x82\xC3\xB3\xC5\xBC"},
      {__LINE__, "\xEF\xBB\xBF<p>\xC3\xA9", "", "<p>\xC3\xA9"},
      {__LINE__, std::string("\xFF\xFE<\0p\0>\0\xE9\0", 10), "", "<p>\xC3\xA9"},
      {__LINE__, "<p>\x82\xA0\x82\xA2", "text/html; charset=shift_jis", "<p>\xE3\x81\x82\xE3\x81\x84"},
      // Nothing declared: valid UTF-8 stays UTF-8, anything else is windows-1252.
      {__LINE__, "<p>\xC3\xA9t\xC3\xA9", "text/html", "<p>\xC3\xA9t\xC3\xA9"},
      {__LINE__, "<p>\xE9t\xE9 \x80", "text/html", "<p>\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
      // The bytes from the first one above ASCII decide, however far into the page.
      {__LINE__, std::string(3 * PRESCAN_SIZE, ' ') + "\xE9", "", std::string(3 * PRESCAN_SIZE, ' ') + "\xC3\xA9"},
      // A stray byte past SNIFF_SIZE leaves a UTF-8 page UTF-8.
      {__LINE__, "\xC3\xA9" + std::string(SNIFF_SIZE, 'x') + "\xE9", "",
       "\xC3\xA9" + std::string(SNIFF_SIZE, 'x') + "\xEF\xBF\xBD"},
      // Declared UTF-8 with bad bytes: each becomes U+FFFD.
      {__LINE__,
       "<p>a\xFF"
       "b",
       "text/html; charset=utf-8",
       "<p>a\xEF\xBF\xBD"
       "b"},
      // windows-1252 defines every byte: the five Microsoft leaves out are the C1 controls.
      {__LINE__, "\x81\x8D\x8F\x90\x9D\x9F\xFF", "text/html; charset=windows-1252",
       "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC5\xB8\xC3\xBF"},
      {__LINE__, "\x81", "", "\xC2\x81"},
      // A byte the encoding does not define becomes U+FFFD and decoding goes on.
      {__LINE__,
       "<p>a\xFF"
       "b",
       "text/html; charset=iso-8859-7",
       "<p>a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(decode_page(c.body, c.content_type), c.expected);
  }
}

// The one decision the metadata and the readable copy share, with the bytes split anywhere.
TEST(PageDecoder, DecidesTheEncodingOnceForAnySplit) {
  struct Case {
    int line;
    std::string body;
    std::string_view content_type;
    std::string_view name;
    // True only where the encoding was chosen from undeclared bytes that are not UTF-8. Pure
    // ASCII, valid UTF-8 and an empty body give UTF-8 and do not count as a guess.
    bool guessed;
    std::string expected;  // BadUtf8::Replace
  };
  // The padding moves the title beyond PRESCAN_SIZE, so the row that uses it has its first
  // non-ASCII byte after the part searched for a declaration.
  const std::string head = "<head>" + std::string(PRESCAN_SIZE, ' ') + "</head>";
  const Case cases[] = {
      {__LINE__, "<title>ASCII</title>", "", "UTF-8", false, "<title>ASCII</title>"},
      {__LINE__, "<title>Caf\xC3\xA9</title>", "", "UTF-8", false, "<title>Caf\xC3\xA9</title>"},
      {__LINE__, "<title>Caf\xE9</title>", "", "windows-1252", true, "<title>Caf\xC3\xA9</title>"},
      {__LINE__, head + "<title>Caf\xE9</title>", "", "windows-1252", true, head + "<title>Caf\xC3\xA9</title>"},
      {__LINE__, "<title>Caf\xE9</title>", "text/html; charset=iso-8859-1", "windows-1252", false,
       "<title>Caf\xC3\xA9</title>"},
      {__LINE__, "<meta charset=utf-8><title>Caf\xE9</title>", "", "UTF-8", false,
       "<meta charset=utf-8><title>Caf\xEF\xBF\xBD</title>"},
      {__LINE__, "\xEF\xBB\xBF<p>\xE9", "", "UTF-8", false, "<p>\xEF\xBF\xBD"},
      {__LINE__, "", "", "UTF-8", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(decode_page(c.body, c.content_type), c.expected);
    for (const BadUtf8 bad : {BadUtf8::Replace, BadUtf8::Keep}) {
      // Pieces of one byte cut through the BOM, the meta tag and every multi-byte character, while
      // 4096 bytes take the short bodies whole.
      for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        PageDecoder decoder(c.content_type, bad);
        std::string out;
        // The decoder must not call its sink with nothing to say, so for the empty body it must
        // not call it at all.
        const PageDecoder::Sink append = [&out](std::string_view utf8) {
          EXPECT_FALSE(utf8.empty());
          out += utf8;
        };
        for (std::size_t at = 0; at < c.body.size(); at += piece) {
          decoder.feed(std::string_view(c.body).substr(at, piece), append);
        }
        // For an empty body the loop above never runs, so finish() alone has to settle the
        // encoding. The text is complete only after this call too, since the decoder may still
        // hold back bytes.
        decoder.finish(append);
        ASSERT_TRUE(decoder.encoding().has_value());
        EXPECT_EQ(decoder.encoding()->encoding.name, c.name);
        EXPECT_EQ(decoder.encoding()->guessed, c.guessed);
        // With Keep, bad bytes in a UTF-8 page pass through unreplaced, so the expected text of
        // the table does not apply. For windows-1252 with Keep only the encoding and the guess are
        // checked.
        if (bad == BadUtf8::Replace) {
          EXPECT_EQ(out, c.expected);
        } else if (c.name == "UTF-8") {
          // As it came, less the BOM.
          EXPECT_EQ(out, c.body.starts_with("\xEF\xBB\xBF") ? c.body.substr(3) : c.body);
        }
      }
    }
  }
}

TEST(Utf8Decoder, GivesTheSameTextForAnySplit) {
  const std::string euc_jp = "\xC6\xFC\xCB\xDC\xB8\xEC abc \xA4\xA2";  // 日本語 abc あ
  const std::string utf8 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E abc \xE3\x81\x82";
  const Encoding encoding = *encoding_for_label("euc-jp");
  // The 13 bytes give 14 splits, including an empty first and an empty second piece. At split 1
  // the decoder gets C6 alone and must keep it until FC arrives, because only the pair makes a
  // character.
  for (std::size_t split = 0; split <= euc_jp.size(); ++split) {
    SCOPED_TRACE(split);
    Utf8Decoder decoder(encoding);
    std::string out;
    decoder.feed(std::string_view(euc_jp).substr(0, split), out);
    decoder.feed(std::string_view(euc_jp).substr(split), out);
    decoder.finish(out);
    EXPECT_EQ(out, utf8);
  }
  // A sequence the input ends in the middle of becomes U+FFFD.
  Utf8Decoder decoder(encoding);
  // Here the second byte never comes, so feed() cannot decide about C6 and finish() has to write
  // the replacement character.
  std::string out;
  decoder.feed("a\xC6", out);
  decoder.finish(out);
  EXPECT_EQ(out, "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace stowlet::html
