/*
 * Pins VIM_FastHash::getHash to fixed 32-bit results, including the empty input and bytes of 0x80
 * and above. It also checks that the hash reads exactly the given length, whether that stops short
 * of the text or runs past a NUL.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "VIM_FastHash.h"

namespace {

TEST(VIMFastHashTest, FixedValues) {
  std::string allHighBytes;
  for (int c = 0x80; c <= 0xFF; ++c) {
    allHighBytes.push_back(static_cast<char>(c));
  }
  const struct {
    std::string text;
    uint32_t hash;
  } rows[] = {
      {"", 0xAAAAAAAAu},
      {"a", 0xEAAAAA9Fu},
      {"abc", 0x9F935388u},
      // Bytes 0x80 to 0xFF count as negative values.
      {"\x80", 0xAAAAAA2Au},
      {"\xFF\xFE", 0x40A807A8u},
      {"\xC3\xA9"
       "A",
       0x19A10656u},
      {allHighBytes, 0xBB467523u},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.size());
    EXPECT_EQ(row.hash, VIM_FastHash::getHash(row.text.data(), static_cast<unsigned>(row.text.size())));
  }
}

TEST(VIMFastHashTest, HashesTheGivenLengthOnly) {
  EXPECT_EQ(0x9F935388u, VIM_FastHash::getHash("abcdef", 3));
  EXPECT_EQ(0xEAAAAA9Fu, VIM_FastHash::getHash("a\0b", 1));
  // A NUL inside the length is hashed like any other byte, so inputs that differ after it hash
  // differently.
  EXPECT_NE(VIM_FastHash::getHash("a\0b", 3), VIM_FastHash::getHash("a\0c", 3));
}

}  // namespace
