// LIKE patterns: how a pattern is cut into pieces and which values match it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KVL_OrvalaQueryLikeToken.h"
#include "KVL_OrvalaQueryTokenizer.h"
#include "VIM_TestStatus.h"

namespace {

// Runs the tokenizer with the LIKE wildcard and returns the pieces in pattern order. Each call
// fills a new vector, so no case sees pieces left over from another.
std::vector<KVL_OrvalaQueryLikeToken> likePieces(const std::string& pattern) {
  std::vector<KVL_OrvalaQueryLikeToken> pieces;
  KVL_OrvalaQueryTokenizer::tokenizeExpression(pattern.c_str(), KVL_OrvalaQueryTokenizer::kLikeWildcard, pieces);
  return pieces;
}

// The table fixes how a pattern is cut. A lone "%" gives one kAll piece whose text is "all". "%%"
// with nothing else gives no piece at all. A run of "%" between letters counts as one cut, so
// "a%%b%c" gives three pieces, not four. The position says which ends of a piece are anchored.
TEST(KVL_OrvalaQueryLikeTokenTest, APatternIsCutAtItsWildcards) {
  using Position = KVL_LikePositionType;
  const struct {
    const char* pattern;
    std::vector<std::pair<Position, std::string>> pieces;
  } cases[] = {
      {"", {}},
      {"%", {{Position::kAll, "all"}}},
      {"%%", {}},
      {"abc", {{Position::kWhole, "abc"}}},
      {"ab%", {{Position::kStartsWith, "ab"}}},
      {"%ab", {{Position::kEndsWith, "ab"}}},
      {"%ab%", {{Position::kContains, "ab"}}},
      {"a%%b%c", {{Position::kStartsWith, "a"}, {Position::kContains, "b"}, {Position::kEndsWith, "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::vector<KVL_OrvalaQueryLikeToken> pieces = likePieces(c.pattern);
    // ASSERT_EQ ends the whole test on a count mismatch, so the index loop below never reads past
    // either vector.
    ASSERT_EQ(c.pieces.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(c.pieces[i].first, pieces[i].getPositionIndicator());
      EXPECT_EQ(c.pieces[i].second, pieces[i].getToken());
    }
  }
}

// The empty pattern and "%%" both give an empty piece list, which accepts every value. "A%"
// against "abc" shows that case counts. "ab%bc" against "abc" shows that the start and end pieces
// may not share characters. "%a%a%" against "a" shows that each contains-piece needs its own
// occurrence.
TEST(KVL_OrvalaQueryLikeTokenTest, ValuesMatchByteWiseAndWithCase) {
  const struct {
    const char* pattern;
    const char* value;
    bool matches;
  } cases[] = {
      {"%", "", true},        {"%", "abc", true},       {"", "abc", true},       {"", "", true},
      {"abc", "abc", true},   {"abc", "abcd", false},   {"abc", "ab", false},    {"a%", "", false},
      {"a%", "abc", true},    {"%c", "c", true},        {"%c", "abc", true},     {"%c", "ab", false},
      {"a%b%c", "abc", true}, {"a%b%c", "aXbYc", true}, {"a%b%c", "acb", false}, {"A%", "abc", false},
      {"%ab%", "xaby", true}, {"%ab%", "xa", false},    {"ab%bc", "abc", false}, {"ab%bc", "abbc", true},
      {"%a%a%", "aa", true},  {"%a%a%", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.value);
    // The pattern is cut again for every case, so one result cannot carry into the next.
    EXPECT_EQ(c.matches, KVL_OrvalaQueryLikeToken::matches(c.value, likePieces(c.pattern)));
  }
}

// A run of kMaxTokenLength 'a's is one whole piece and matches itself, so the limit itself is
// allowed.
TEST(KVL_OrvalaQueryLikeTokenTest, PatternsAndPiecesAreBoundedAt511Characters) {
  const std::string longest(KVL_OrvalaQueryLikeToken::kMaxTokenLength, 'a');
  EXPECT_EQ(1u, likePieces(longest).size());
  EXPECT_TRUE(KVL_OrvalaQueryLikeToken::matches(longest.c_str(), likePieces(longest)));
  // With "%" added, the piece would still be only kMaxTokenLength long, yet the tokenizer refuses
  // the command, so the bound applies to the whole pattern text.
  EXPECT_EQ(1037, vimStatusOf([&] { likePieces(longest + "%"); }));
  // Building a token one character over the limit directly is refused by the constructor itself,
  // with a different status from the tokenizer's refusal.
  EXPECT_EQ(1003, vimStatusOf([&] {
              KVL_OrvalaQueryLikeToken(std::string(longest + "a").c_str(), KVL_LikePositionType::kWhole);
            }));
}

}  // namespace
