/*
 * Tests how VIM_Utils turns 64-bit integers into decimal and hexadecimal text and parses decimal
 * text back. Parsing has a strict mode, which throws on trailing bytes, and a lenient mode, which
 * keeps the number read so far.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "VIM_TestStatus.h"
#include "VIM_Utils.h"

namespace {

// The hexadecimal text is the 64-bit two's complement in lower case without leading zeros: -42
// gives ffffffffffffffd6 and INT64_MIN gives 8000000000000000. INT64_MIN's 20-character decimal
// text is the widest.
TEST(VIMUtilsIntegersTest, DecimalAndHexadecimalTexts) {
  const struct {
    int64_t value;
    const char* decimal;
    const char* hex;
  } rows[] = {
      {0, "0", "0"},
      {-42, "-42", "ffffffffffffffd6"},
      {255, "255", "ff"},
      {-1, "-1", "ffffffffffffffff"},
      {INT64_MAX, "9223372036854775807", "7fffffffffffffff"},
      {INT64_MIN, "-9223372036854775808", "8000000000000000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.decimal);
    EXPECT_STREQ(row.decimal, VIM_Utils::toString(row.value));
    EXPECT_STREQ(row.hex, VIM_Utils::toHexString(row.value));
    // The widest text fills the buffer exactly.
    char out[VIM_Utils::kIntTextSize];
    VIM_Utils::xamIntToString(row.value, out);
    EXPECT_STREQ(row.decimal, out);
  }
}

// Null, empty and a lone sign parse as 0 in both modes. Overflow wraps modulo 2^64. For example,
// 99999999999999999999 minus 5 × 18446744073709551616 leaves 7766279631452241919, and 2^64+1 gives
// 1.
TEST(VIMUtilsIntegersTest, ParsesSignedDecimalTexts) {
  const struct {
    const char* text;
    int64_t strict;  // when strictStatus is 0
    int strictStatus;
    int64_t lenient;
  } rows[] = {
      {nullptr, 0, 0, 0},
      {"", 0, 0, 0},
      {"  -17", -17, 0, -17},
      {"\t\n+8", 8, 0, 8},
      // Bytes 0x80 to 0xFF count as blanks before the number.
      {"\x80\xff"
       "7",
       7, 0, 7},
      {"12 3", 0, 1003, 12},
      {"12abc", 0, 1003, 12},
      {"1\x80", 0, 1003, 1},
      {"+", 0, 0, 0},
      {"-", 0, 0, 0},
      {"--5", 0, 1003, 0},
      {"9223372036854775807", INT64_MAX, 0, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, 0, INT64_MIN},
      // Beyond 64 bits the value wraps.
      {"9223372036854775808", INT64_MIN, 0, INT64_MIN},
      {"18446744073709551617", 1, 0, 1},
      {"99999999999999999999", 7766279631452241919, 0, 7766279631452241919},
      {"-99999999999999999999", -7766279631452241919, 0, -7766279631452241919},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text != nullptr ? row.text : "(null)");
    // The -99 start stays only if the strict parse throws, and the value is compared only for rows
    // expecting status 0.
    int64_t value = -99;
    EXPECT_EQ(row.strictStatus, vimStatusOf([&] { value = VIM_Utils::stringToXamInt(row.text, false); }));
    if (row.strictStatus == 0) {
      EXPECT_EQ(row.strict, value);
    }
    // The lenient parse is called directly because it must not throw for any row, including "--5"
    // and "12abc".
    EXPECT_EQ(row.lenient, VIM_Utils::stringToXamInt(row.text, true));
  }
}

}  // namespace
