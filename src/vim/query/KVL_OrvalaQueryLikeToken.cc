/*
 * Builds the pieces of a LIKE pattern and tests a value against them. The constructor checks and
 * copies a piece's text, and matches walks the pieces in order with one cursor into the value,
 * each piece matching at or after where the previous one ended.
 */
#include "KVL_OrvalaQueryLikeToken.h"

#include <cstring>
#include <new>

#include "VIM_Exceptions.h"

const char KVL_OrvalaQueryLikeToken::kAllText[] = "all";

KVL_OrvalaQueryLikeToken::KVL_OrvalaQueryLikeToken(const char* text, KVL_LikePositionType position)
    : mPosition(position) {
  // A text of exactly kMaxTokenLength bytes is accepted; one byte more is rejected.
  if (text == nullptr || std::strlen(text) > kMaxTokenLength) {
    throw VIMInvalidParamException();
  }
  try {
    mText = text;
  } catch (const std::bad_alloc&) {
    throw VIMOutOfMemoryException();
  }
}

// "abcde" against starts-with ab, contains c, ends-with de: the cursor goes 0, 2, 3, and de then
// fills the two bytes left.
bool KVL_OrvalaQueryLikeToken::matches(const char* value, const std::vector<KVL_OrvalaQueryLikeToken>& tokens) {
  const char* const text = value != nullptr ? value : "";
  const size_t length = std::strlen(text);
  size_t cursor = 0;
  for (const KVL_OrvalaQueryLikeToken& token : tokens) {
    const size_t tokenLength = token.mText.size();
    const char* const piece = token.mText.c_str();
    switch (token.mPosition) {
      case KVL_LikePositionType::kAll:
        // An all piece ends matching at once; pieces after it are never checked.
        return true;
      case KVL_LikePositionType::kWhole:
        if (std::strcmp(text + cursor, piece) != 0) {
          return false;
        }
        break;
      case KVL_LikePositionType::kStartsWith:
        if (length - cursor < tokenLength || std::memcmp(text + cursor, piece, tokenLength) != 0) {
          return false;
        }
        break;
      case KVL_LikePositionType::kContains: {
        const char* found = std::strstr(text + cursor, piece);
        if (found == nullptr) {
          return false;
        }
        cursor = static_cast<size_t>(found - text);
        break;
      }
      case KVL_LikePositionType::kEndsWith:
        if (length - cursor < tokenLength || std::memcmp(text + length - tokenLength, piece, tokenLength) != 0) {
          return false;
        }
        cursor = length - tokenLength;
        break;
    }
    cursor += tokenLength;
  }
  return true;
}
