/*
 * Tests the date-time helpers of VIM_Utils. They check the XAM text form and convert it to and
 * from the core's "YYYY.MM.DD hh:mm:ss GMT" form. They also recognise that core form and compare
 * two texts. Texts sit in buffers of VIM_Status::kXamTextSize characters, matching what the
 * helpers are given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VIM_Utils.h"

namespace {

typedef char DatetimeText[VIM_Status::kXamTextSize];

// Filling with 'x' first leaves non-NUL bytes after the terminator, so a helper that read past the
// NUL would meet 'x' rather than a harmless zero. The text must be shorter than the buffer.
void datetimeSet(DatetimeText& buffer, const char* text) {
  std::memset(buffer, 'x', sizeof(buffer));
  std::strcpy(buffer, text);
}

// The rows show what is checked: an optional single sign, four year digits, '-' between the date
// parts, 'T', and the two ':' of the time. A 'Z' right after the seconds is refused, while ".5Z"
// is accepted.
TEST(VIMUtilsDatetimeTest, ChecksYearDigitsAndSeparators) {
  const struct {
    const char* text;
    bool valid;
  } rows[] = {
      {"2008-06-01T12:30:00", true},
      {"2008-06-01T12:30:00.5Z", true},
      {"+2008-06-01T12:30:00", true},
      {"-2008-06-01T12:30:00.250Z", true},
      // The shortest text that has the second ':'.
      {"2008-06-01T12:30:", true},
      // Month, day and time digits are not examined.
      {"2008-ab-cdTef:gh:ij", true},
      {"2008/06/01T12:30:00", false},
      {"08-06-01T12:30:00", false},
      {"2008-06-01 12:30:00", false},
      {"2008-06-01T12:30:00Z", false},
      {"2008-06-01T12:30", false},
      {"2008-06-01", false},
      {"abcd-06-01T12:30:00", false},
      {"+-2008-06-01T12:30:00", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    DatetimeText text;
    datetimeSet(text, row.text);
    EXPECT_EQ(row.valid, VIM_Utils::isValidDatetime(text));
  }
}

// No byte of the buffer is NUL. The 20 copied bytes end at '.', and '0' digits fill the rest, so
// the check must stop at the buffer's end.
TEST(VIMUtilsDatetimeTest, TextWithoutNulIsReadWithinItsBuffer) {
  DatetimeText text;
  std::memset(text, '0', sizeof(text));
  std::memcpy(text, "2008-06-01T12:30:00.", 20);
  EXPECT_TRUE(VIM_Utils::isValidDatetime(text));
}

// The fraction is dropped going to the core form. Coming back, it returns as ".000Z": ".250Z" and
// ".5" both end as ".000Z". A missing 'Z' is added, and a leading sign survives both ways.
TEST(VIMUtilsDatetimeTest, ConvertsBetweenXamAndCoreForms) {
  const struct {
    const char* xam;
    const char* core;
    const char* xamAgain;
  } rows[] = {
      {"2008-06-01T12:30:00.250Z", "2008.06.01 12:30:00 GMT", "2008-06-01T12:30:00.000Z"},
      {"2008-06-01T12:30:00", "2008.06.01 12:30:00 GMT", "2008-06-01T12:30:00.000Z"},
      {"-2008-06-01T12:30:00.5", "-2008.06.01 12:30:00 GMT", "-2008-06-01T12:30:00.000Z"},
      {"+1999-12-31T23:59:59", "+1999.12.31 23:59:59 GMT", "+1999-12-31T23:59:59.000Z"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.xam);
    DatetimeText text;
    datetimeSet(text, row.xam);
    // The XAM-to-core conversion takes a pointer to the whole buffer, while the reverse takes the
    // buffer itself.
    VIM_Utils::convertToOrvalaDatetime(&text);
    EXPECT_STREQ(row.core, text);
    VIM_Utils::convertToXamDatetime(text);
    EXPECT_STREQ(row.xamAgain, text);
    EXPECT_TRUE(VIM_Utils::isValidDatetime(text));
  }
  // Both conversions are given null here; the test only requires that they return.
  VIM_Utils::convertToOrvalaDatetime(nullptr);
  VIM_Utils::convertToXamDatetime(nullptr);
}

// Only the exact core layout is accepted: two digits for each field, no sign, no fraction and
// nothing after "GMT". Out-of-range values such as month 13 still pass.
TEST(VIMUtilsDatetimeTest, CoreDatetimeIsTheFormTheCoreWrites) {
  const struct {
    const char* text;
    bool core;
  } rows[] = {
      {"2008.06.01 12:30:00 GMT", true},
      // The ranges are the core's to check.
      {"2008.13.45 99:99:99 GMT", true},
      {"2008.06.01 12:30:00.250 GMT", false},
      {"+2008.06.01 12:30:00 GMT", false},
      {"2008.6.1 12:30:00 GMT", false},
      {"2008.06.01 12:30: 0 GMT", false},
      {"2008.06.01 12:30:00 GMT ", false},
      {"2008.06.01 12:30:00", false},
      {"2008-06-01T12:30:00.000Z", false},
      {"2008.06.01 12:30:", false},
      {"garbage", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text != nullptr ? row.text : "null");
    EXPECT_EQ(row.core, VIM_Utils::isCoreDatetime(row.text));
  }
}

// The texts are ordered as bytes, not as times. "…:01" sorts after "…:00.999" because '1' beats
// '0' at the seconds digit. "…:00" sorts before "…:00.5" because a text that is a prefix of the
// other comes first.
TEST(VIMUtilsDatetimeTest, ComparesByteWise) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } rows[] = {
      {"2008-06-01T12:30:00.000Z", "2008-06-01T12:30:00.000Z", 0},
      {"2008-06-01T12:30:00.000Z", "2009-01-01T00:00:00.000Z", -1},
      {"2008-06-01T12:30:01", "2008-06-01T12:30:00.999", 1},
      {"2008-06-01T12:30:00", "2008-06-01T12:30:00.5", -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    DatetimeText a;
    DatetimeText b;
    datetimeSet(a, row.a);
    datetimeSet(b, row.b);
    const int result = VIM_Utils::compareDatetimes(a, b);
    // Only the result's sign is specified, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ(row.sign, (result > 0) - (result < 0));
  }
}

}  // namespace
