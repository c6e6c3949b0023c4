/*
 * Checks the unit helpers of the access layer as tables of inputs and expected answers:
 * milliseconds become seconds rounded up, seconds become milliseconds or are refused when the
 * product does not fit, two bounded text copies either cut on a character boundary or refuse, and
 * a verbosity level maps to a log filter and back. Each row runs under SCOPED_TRACE, so a failure
 * names the input that caused it. The copy tests fill the buffer with 'x' first, so a byte written
 * past the given size, or a change made by a refused copy, shows up.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "KQAPI_AccessUnits.h"
#include "KQLogging.h"
#include "VIMOrvalaException.h"

namespace {

// Positive values round up, so 999 and 1000 both give 1 and 1001 gives 2. Zero stays 0, and
// negative values come back unchanged rather than divided. LLONG_MAX gives LLONG_MAX / 1000 + 1
// without overflowing.
TEST(KQAPIAccessUnitsTest, MillisecondsBecomeWholeSecondsRoundedUp) {
  const struct {
    long long milliseconds;
    long long seconds;
  } rows[] = {
      {1, 1},       {999, 1}, {1000, 1}, {1001, 2}, {5000, 5}, {0, 0}, {-1, -1}, {-2, -2}, {-3, -3},
      {LLONG_MAX, LLONG_MAX / 1000 + 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.milliseconds);
    EXPECT_EQ(row.seconds, KQAPI_AccessUnits::secondsFromMillis(row.milliseconds));
  }
}

// Values of zero and above are multiplied by 1000, and negative values pass through unchanged.
// LLONG_MAX / 1000 is the largest count of seconds whose product still fits.
TEST(KQAPIAccessUnitsTest, SecondsBecomeMilliseconds) {
  const struct {
    long long seconds;
    long long milliseconds;
  } rows[] = {
      {5, 5000}, {1, 1000}, {0, 0}, {-1, -1}, {-2, -2}, {LLONG_MAX / 1000, LLONG_MAX / 1000 * 1000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seconds);
    EXPECT_EQ(row.milliseconds, KQAPI_AccessUnits::millisFromSeconds(row.seconds));
  }
}

// The period comes from the cluster: one that milliseconds cannot hold is a
// refusal, not a wrapped (negative, "infinite") value.
TEST(KQAPIAccessUnitsTest, SecondsTooLongForMillisecondsAreRefused) {
  // One past that limit, and LLONG_MAX itself, must both throw VIMOrvalaException with status
  // -10026 instead of returning a value.
  for (long long seconds : {LLONG_MAX / 1000 + 1, LLONG_MAX}) {
    SCOPED_TRACE(seconds);
    try {
      KQAPI_AccessUnits::millisFromSeconds(seconds);
      // This line is reached only when millisFromSeconds returned instead of throwing.
      ADD_FAILURE() << "no exception";
    } catch (const VIMOrvalaException& e) {
      EXPECT_EQ(-10026, e.getStatus());
    }
  }
}

// "\xc3\xa9" is one two-byte character.
TEST(KQAPIAccessUnitsTest, CutCopyEndsOnACharacterBoundary) {
  // The size counts the terminator, so size 4 holds three bytes: "abcd" is cut to "abc" and whole
  // is false. A null text gives an empty string. "ab" followed by a two-byte character needs 5
  // bytes, so it fits in 5; in 4 only three bytes are free, which would split the character, so
  // the copy stops at "ab". The last row has one free byte, which is too few for its two-byte
  // character, so the result is empty.
  const struct {
    const char* text;
    size_t size;
    const char* expected;
    bool whole;
  } rows[] = {
      {"abc", 4, "abc", true},
      {"abcd", 4, "abc", false},
      {"", 1, "", true},
      {nullptr, 4, "", true},
      {"ab\xc3\xa9", 5, "ab\xc3\xa9", true},
      {"ab\xc3\xa9", 4, "ab", false},
      {"abc\xc3\xa9", 5, "abc", false},
      {"\xe2\x82\xac\xe2\x82\xac", 6, "\xe2\x82\xac", false},
      {"\xc3\xa9", 2, "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text != nullptr ? row.text : "(null)");
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(row.whole, KQAPI_AccessUnits::copyCut(buffer, row.size, row.text));
    EXPECT_EQ(std::string(row.expected), buffer);
    // buffer[row.size] is the first byte past the field; every size is below 8, so this index
    // stays inside the buffer.
    EXPECT_EQ('x', buffer[row.size]) << "written beyond the field";
  }
}

// copyWhole copies only when the text and its terminator both fit, and a null text counts as
// empty. "a" in a size of 1 has no room left for the terminator, so it is refused and buffer[0]
// keeps its 'x'.
TEST(KQAPIAccessUnitsTest, WholeCopyRefusesATextThatDoesNotFit) {
  const struct {
    const char* text;
    size_t size;
    bool copied;
  } rows[] = {
      {"abc", 4, true}, {"abcd", 4, false}, {"", 1, true}, {nullptr, 1, true}, {"a", 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text != nullptr ? row.text : "(null)");
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(row.copied, KQAPI_AccessUnits::copyWhole(buffer, row.size, row.text));
    if (row.copied) {
      EXPECT_EQ(std::string(row.text != nullptr ? row.text : ""), buffer);
    } else {
      EXPECT_EQ('x', buffer[0]) << "a refused copy changed the field";
    }
  }
}

// Only verbosity 1 and 5 give non-zero filters; every other value, including 0, negative values
// and 6, gives 0.
TEST(KQAPIAccessUnitsTest, VerbosityChoosesTheLogFilter) {
  const struct {
    long long verbosity;
    int filter;
  } rows[] = {
      {1, 0x80}, {5, static_cast<int>(0xFFFFFEFF)}, {2, 0}, {3, 0}, {4, 0}, {0, 0}, {-1, 0}, {6, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.verbosity);
    EXPECT_EQ(row.filter, KQAPI_AccessUnits::logFilterForVerbosity(row.verbosity));
  }
  // In the other direction, both 0x80 and KQLogging::ALL map to 5, and a filter of 0 maps to 0.
  EXPECT_EQ(5, KQAPI_AccessUnits::verbosityForLogFilter(0x80));
  EXPECT_EQ(5, KQAPI_AccessUnits::verbosityForLogFilter(static_cast<int>(KQLogging::ALL)));
  EXPECT_EQ(0, KQAPI_AccessUnits::verbosityForLogFilter(0));
}

}  // namespace
