#include "base/markup.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace stowlet::base {

// Text is most of a feed file, so it is scanned 16 bytes at a time where SSE2 is there: & and ' differ only in the
// lowest bit, < and > only in the second lowest, which leaves three comparisons per block.
const char* find_markup_character(const char* at, const char* end) {
#ifdef __SSE2__
  const __m128i bit0 = _mm_set1_epi8(0x01);
  const __m128i bit1 = _mm_set1_epi8(0x02);
  const __m128i ampersand_or_apostrophe = _mm_set1_epi8('\'');
  const __m128i angle_bracket = _mm_set1_epi8('>');
  const __m128i quote = _mm_set1_epi8('"');
  while (end - at >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(block, bit0), ampersand_or_apostrophe),
                                                   _mm_cmpeq_epi8(_mm_or_si128(block, bit1), angle_bracket)),
                                      _mm_cmpeq_epi8(block, quote));
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) return at + __builtin_ctz(mask);
    at += 16;
  }
#endif
  while (at != end && markup_entity(*at).empty()) ++at;
  return at;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* at = find_markup_character(run, end); at != end; at = find_markup_character(run, end)) {
    out.append(run, at);
    out.append(markup_entity(*at));
    run = at + 1;
  }
  out.append(run, end);
  return out;
}

}  // namespace stowlet::base
