#include "archive/search_text.hpp"

#include <gtest/gtest.h>

namespace stowlet::archive {
namespace {

TEST(MatchExpression, OwnerInputBecomesQuotedWordsWithTheLastOneAPrefix) {
  struct Row {
    int line;
    std::string_view query;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {__LINE__, "zebrafish", R"("zebrafish"*)"},
      {__LINE__, "zebra fish ", R"("zebra" "fish")"},
      // Syntax of the search engine is only words or nothing.
      {__LINE__, "\"zebrafish\"", R"("zebrafish")"},
      {__LINE__, "zebrafish*", R"("zebrafish")"},
      {__LINE__, "-zebrafish", R"("zebrafish"*)"},
      {__LINE__, "NEAR(a b", R"("NEAR" "a" "b"*)"},
      {__LINE__, "title: x", R"("title" "x"*)"},
      {__LINE__, "{a b}: c", R"("a" "b" "c"*)"},
      {__LINE__, "a OR b AND NOT c", R"("a" "OR" "b" "AND" "NOT" "c"*)"},
      {__LINE__, "((((", std::nullopt},
      {__LINE__, "", std::nullopt},
      {__LINE__, "  \t\n", std::nullopt},
      {__LINE__, "🙂 — «»", std::nullopt},
      // Punctuation inside a word separates as it does in the text.
      {__LINE__, "e-mail's", R"("e" "mail" "s"*)"},
      {__LINE__, "Déjà vu", R"("Déjà" "vu"*)"},
      // Characters of scripts without spaces are set apart, so a phrase of them matches.
      {__LINE__, "日本語", "\"日\x1f本\x1f語\"*"},
      {__LINE__, "東京 タワー", "\"東\x1f京\" \"タ\x1fワ\x1fー\"*"},
      {__LINE__, "ภาษาไทย", "\"ภ\x1fา\x1fษ\x1fา\x1fไ\x1fท\x1fย\"*"},
      // NUL and invalid bytes never reach the engine.
      {__LINE__, std::string_view("a\0b", 3), R"("ab"*)"},
      {__LINE__, "caf\xC3", R"("caf"*)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(match_expression(row.query), row.expected);
  }
}

TEST(MatchExpression, ReadsABoundedNumberOfWords) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += "w" + std::to_string(i) + " ";
  const auto expression = match_expression(many);
  ASSERT_TRUE(expression);
  EXPECT_EQ(std::count(expression->begin(), expression->end(), '"'), 2 * static_cast<int>(MAX_QUERY_WORDS));
  EXPECT_TRUE(match_expression(std::string(100000, 'a')).has_value());
}

TEST(IndexForm, SetsApartCharactersOfScriptsWithoutSpacesAndPlainFormUndoesIt) {
  struct Row {
    int line;
    std::string_view text;
    std::string_view indexed;
  };
  const Row rows[] = {
      {__LINE__, "plain words", "plain words"},
      {__LINE__, "日本語のテキストです", "日\x1f本\x1f語\x1fの\x1fテ\x1fキ\x1fス\x1fト\x1fで\x1fす"},
      {__LINE__, "Tokyo東京Tower", "Tokyo\x1f東\x1f京\x1fTower"},
      // Thai vowel signs stay with their consonant.
      {__LINE__, "ที่", "ที่"},
      {__LINE__,
       "a\x1f\x01"
       "b\n",
       "ab\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(index_form(row.text), row.indexed);
    EXPECT_EQ(plain_form(index_form(row.text)), clean_text(row.text));
  }
}

}  // namespace
}  // namespace stowlet::archive
