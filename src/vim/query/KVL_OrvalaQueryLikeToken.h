/*
 * KVL_OrvalaQueryLikeToken: one piece of a LIKE pattern, the text between
 * wildcards and where it stands, and the matcher that tests a value
 * against a pattern's pieces (KVL_OrvalaQueryTokenizer::tokenizeExpression
 * cuts a pattern into them).
 *
 * Matching is byte-wise and case-sensitive. The pieces are tried in order
 * from a cursor at the value's start: whole equals the rest of the value;
 * starts-with begins it; contains is searched for at or after the cursor;
 * ends-with ends it; all matches anything. After each piece the cursor
 * moves past it. No pieces match every value.
 *
 * Thread-safety: immutable after construction; matches only reads.
 */
#ifndef KVL_ORVALAQUERYLIKETOKEN_H
#define KVL_ORVALAQUERYLIKETOKEN_H

#include <string>
#include <vector>

enum class KVL_LikePositionType : int {
  kWhole = 0,       // the pattern has no wildcard
  kStartsWith = 1,  // the text before the first wildcard
  kContains = 2,    // text between two wildcards
  kEndsWith = 3,    // the text after the last wildcard
  kAll = 4,         // the pattern is one wildcard alone
};

class KVL_OrvalaQueryLikeToken {
public:
  // The longest text of a piece, as of a string literal.
  static constexpr size_t kMaxTokenLength = 511;
  // The text of the piece of a pattern that is one wildcard alone.
  static const char kAllText[];  // "all"

  // 1003 for a null text or one longer than kMaxTokenLength; 1002 when it
  // cannot be copied.
  KVL_OrvalaQueryLikeToken(const char* text, KVL_LikePositionType position);

  KVL_LikePositionType getPositionIndicator() const { return mPosition; }
  // Valid as long as the piece.
  const char* getToken() const { return mText.c_str(); }

  // Whether value (NUL-terminated; null matches like the empty value)
  // matches the pattern cut into tokens.
  static bool matches(const char* value, const std::vector<KVL_OrvalaQueryLikeToken>& tokens);

private:
  KVL_LikePositionType mPosition;
  std::string mText;
};

#endif
