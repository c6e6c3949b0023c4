#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "VIM_TestStatus.h"
#include "VIM_Utils.h"

namespace {

// What a lead byte starts: 0 when it never starts a character, else the
// length of the character. Written from the form table, not from the code.
int utf8ExpectedLength(int lead) {
  if (lead == 0x09 || lead == 0x0A || lead == 0x0D || (lead >= 0x20 && lead <= 0x7F)) return 1;
  if (lead < 0xC2) return 0;
  if (lead <= 0xDF) return 2;
  if (lead <= 0xEF) return 3;
  if (lead <= 0xF4) return 4;
  if (lead <= 0xF7) return 0;
  if (lead <= 0xFB) return 5;
  return 6;
}

// A first continuation byte that the lead accepts.
unsigned char utf8FriendlyC1(int lead) {
  switch (lead) {
    case 0xE0:
      return 0xA0;
    case 0xF0:
      return 0x90;
    case 0xF4:
      return 0x8F;
    case 0xF8:
      return 0x88;
    case 0xFC:
      return 0x84;
    default:
      return 0x80;
  }
}

// The character set of XML 1.0, at the edges of each range.
TEST(VIMUtilsUTF8Test, CodepointsOfTheXmlCharacterSet) {
  const struct {
    int64_t codepoint;
    bool valid;
  } rows[] = {
      {-1, false},     {0x0, false},     {0x8, false},      {0x9, true},         {0xA, true},     {0xB, false},
      {0xC, false},    {0xD, true},      {0xE, false},      {0x1F, false},       {0x20, true},    {0xD7FF, true},
      {0xD800, false}, {0xDFFF, false},  {0xE000, true},    {0xFFFD, true},      {0xFFFE, false}, {0xFFFF, false},
      {0x10000, true}, {0x10FFFF, true}, {0x110000, false}, {0x7FFFFFFF, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.codepoint);
    EXPECT_EQ(row.valid, VIM_Utils::isCodepointValid(row.codepoint));
  }
}

TEST(VIMUtilsUTF8Test, EveryLeadByteIsAcceptedOrRefusedByItsForm) {
  for (int lead = 0; lead <= 0xFF; ++lead) {
    SCOPED_TRACE(lead);
    // The lead, five continuation bytes, a letter and the NUL.
    unsigned char text[8] = {static_cast<unsigned char>(lead), utf8FriendlyC1(lead), 0x80, 0x80, 0x80, 0x80, 'Z', 0};
    const int expected = utf8ExpectedLength(lead);
    int64_t codepoint = -1;
    int taken = -1;
    const int status = vimStatusOf([&] { taken = VIM_Utils::utf8_to_ucs4(text, codepoint, true); });
    if (expected == 0) {
      EXPECT_EQ(1004, status);
      EXPECT_EQ(1004, vimStatusOf([&] { VIM_Utils::validateUTF8(reinterpret_cast<const char*>(text), 1); }));
    } else {
      EXPECT_EQ(0, status);
      EXPECT_EQ(expected, taken);
      EXPECT_EQ(0, vimStatusOf([&] { VIM_Utils::validateUTF8(reinterpret_cast<const char*>(text), expected); }));
    }
  }
}

TEST(VIMUtilsUTF8Test, DecodesCodePoints) {
  const struct {
    const char* bytes;
    int64_t codepoint;
    int length;
  } rows[] = {
      {"A", 0x41, 1},
      {"\t", 0x9, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      // A surrogate and U+FFFE are not refused.
      {"\xED\xA0\x80", 0xD800, 3},
      {"\xEF\xBF\xBE", 0xFFFE, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xF8\x88\x80\x80\x80", 0x200000, 5},
      {"\xFC\x84\x80\x80\x80\x80", 0x4000000, 6},
      {"\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF, 6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.codepoint);
    int64_t codepoint = -1;
    EXPECT_EQ(row.length, VIM_Utils::utf8_to_ucs4(reinterpret_cast<const unsigned char*>(row.bytes), codepoint, true));
    EXPECT_EQ(row.codepoint, codepoint);
  }
}

TEST(VIMUtilsUTF8Test, LenientDecodeYieldsABlankAndSkipsTheSequence) {
  const struct {
    const char* bytes;
    int length;
  } rows[] = {
      {"\x80", 1},         {"\x01", 1},     {"\xC0\x80", 1}, {"\xE0\x80\x80", 3},
      {"\xE0\x41\x42", 3}, {"\xF0\x9F", 2}, {"\xFC", 1},     {"\xF5\x80\x80\x80", 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.length);
    int64_t codepoint = -1;
    EXPECT_EQ(row.length, VIM_Utils::utf8_to_ucs4(reinterpret_cast<const unsigned char*>(row.bytes), codepoint, false));
    EXPECT_EQ(VIM_Utils::INVALID_UCS4_CODEPOINT, codepoint);
  }
}

TEST(VIMUtilsUTF8Test, ValidatesTextsUpToTheirLength) {
  const struct {
    const char* text;
    int length;
    int status;
  } rows[] = {
      {"\xC3\xA9", -1, 0},
      {"\xED\xA0\x80", -1, 0},
      {"\tline\r\n", -1, 0},
      {"", -1, 0},
      // Nothing is examined for a length of 0 or below.
      {"\x01", 0, 0},
      {"\x01", -5, 0},
      {"abc\x01", 3, 0},
      // The last character may run past the length.
      {"a\xC3\xA9", 2, 0},
      {"\xC0\x80", -1, 1004},
      {"\xE0\x80\x80", -1, 1004},
      {"\xF4\x90\x80\x80", -1, 1004},
      {"\xF5\x80\x80\x80", -1, 1004},
      {"\xC3\x28", -1, 1004},
      {"\xC3", -1, 1004},
      {"\x01", -1, 1004},
      {"abc", 10, 1004},
      {nullptr, -1, 1004},
      {nullptr, 3, 1004},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text != nullptr ? row.text : "(null)") + " " + std::to_string(row.length));
    EXPECT_EQ(row.status, vimStatusOf([&] { VIM_Utils::validateUTF8(row.text, row.length); }));
  }
}

// Each text sits in a heap block of exactly its size, so that the address
// sanitizer sees any read past the NUL.
TEST(VIMUtilsUTF8Test, NothingPastTheNulIsRead) {
  const struct {
    std::string bytes;  // without the NUL
    int length;
  } rows[] = {
      {"abc", 10}, {"\xFC", 10}, {"\xF8\x88", 10}, {"\xE2\x82", 3}, {"ab\xF0\x9F\x98", 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.length);
    std::unique_ptr<char[]> text(new char[row.bytes.size() + 1]);
    std::memcpy(text.get(), row.bytes.c_str(), row.bytes.size() + 1);
    EXPECT_EQ(1004, vimStatusOf([&] { VIM_Utils::validateUTF8(text.get(), row.length); }));
    int64_t codepoint = -1;
    const int taken = VIM_Utils::utf8_to_ucs4(reinterpret_cast<const unsigned char*>(text.get()), codepoint, false);
    EXPECT_LE(taken, static_cast<int>(row.bytes.size()));
  }
}

}  // namespace
