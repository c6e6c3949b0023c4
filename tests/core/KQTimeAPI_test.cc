/*
 * Checks the KQTime calls that turn times into text and text back into times. One table and one
 * loop drive the to-text cases: the loop fills a padded buffer with known bytes, makes the call,
 * then compares the text, the reported length and every byte past the allowed bound. Refusals are
 * caught with failureOf, which gives the code, message and trace line of a failure, so whole
 * Failure values can be compared at once.
 */
#include "KQTimeAPI.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <string>

#include "APITestSupport.h"

using apitest::Failure;
using apitest::failureOf;

namespace {

const int kTimeBufferSize = 32;
const char kEpoch[] = "1970.01.01 00:00:00 GMT";
const char kEpochWithMilliseconds[] = "1970.01.01 00:00:00.000 GMT";
const char kUntouched[] = "untouched";

// Both conversions take the same arguments in the same order: time, buffer size, buffer, in-out
// length, return data type and options. That lets one table drive either of them.
typedef void (*ToString)(long, int, char*, int*, RETURN_DATA_TYPE, int);

// One row of the to-text table. maxLen is the stated buffer size and ioLen is the in-out length on
// entry; the smaller of the two bounds what may be written.
struct ToStringCase {
  ToString function;
  long time;
  int maxLen;
  int ioLen;
  int options;
  const char* delivered;  // the buffer afterwards
  int reported;           // *ioLen afterwards
};

TEST(KQTimeAPITest, TimesBecomeTextBoundedByBothStatedLengths) {
  ToString ms = _KQTime_MillisecondsToString;
  ToString s = _KQTime_SecondsToString;
  // Each reported length is the text length plus one. The 23 characters of the plain epoch text
  // give 24, and options 1 adds the four characters of the milliseconds part, giving 28. The
  // reported length stays at its full value even when the copy is cut short, as the bounded rows
  // show.
  const ToStringCase cases[] = {
      {ms, 0, kTimeBufferSize, kTimeBufferSize, 0, kEpoch, 24},
      {ms, 0, kTimeBufferSize, kTimeBufferSize, 1, kEpochWithMilliseconds, 28},
      {ms, 1709210096789L, kTimeBufferSize, kTimeBufferSize, 1, "2024.02.29 12:34:56.789 GMT", 28},
      {ms, 1709210096789L, kTimeBufferSize, kTimeBufferSize, 0, "2024.02.29 12:34:56 GMT", 24},
      {s, 1709210096L, kTimeBufferSize, kTimeBufferSize, 1, "2024.02.29 12:34:56.000 GMT", 28},
      {s, 86400, kTimeBufferSize, kTimeBufferSize, 0, "1970.01.02 00:00:00 GMT", 24},
      // The stated length bounds the copy; the text stays terminated.
      {ms, 0, kTimeBufferSize, 10, 0, "1970.01.0", 24},
      {ms, 0, kTimeBufferSize, 0, 0, kUntouched, 24},
      {ms, 0, kTimeBufferSize, 1, 1, "", 28},
      // So does the buffer's stated size when it is the smaller.
      {ms, 0, 10, kTimeBufferSize, 0, "1970.01.0", 24},
      {ms, 0, 0, kTimeBufferSize, 0, kUntouched, 24},
  };
  for (const ToStringCase& c : cases) {
    // Four spare bytes past the stated size let the loop catch any write beyond it.
    char buffer[kTimeBufferSize + 4];
    memset(buffer, 'x', sizeof buffer);
    // The 'x' fill stays behind the nine characters and terminator of kUntouched, so a call that
    // writes nothing leaves kUntouched readable as the text.
    strcpy(buffer, kUntouched);
    int length = c.ioLen;
    c.function(c.time, c.maxLen, buffer, &length, KQ_RETURN_UTF16, c.options);
    // With maxLen 10 and ioLen 32 the bound is 10, and a delivered text of nine characters plus
    // its terminator fills it exactly.
    int bound = c.maxLen < c.ioLen ? c.maxLen : c.ioLen;
    // The rows share one loop, so each failed expectation is labelled with the row's time and both
    // lengths.
    std::string at = std::to_string(c.time) + " max " + std::to_string(c.maxLen) + " len " + std::to_string(c.ioLen);
    EXPECT_STREQ(c.delivered, buffer) << at;
    EXPECT_EQ(c.reported, length) << at;
    // Past the bound (and past the terminator of what was there) nothing
    // changed.
    for (int i = bound > 10 ? bound : 10; i < kTimeBufferSize + 4; ++i) {
      // The check starts at the larger of the bound and 10, because the first ten bytes hold
      // kUntouched and its terminator before the call. A bound of 0 therefore checks bytes 10
      // through 35, and a bound of 32 checks bytes 32 through 35.
      EXPECT_EQ('x', buffer[i]) << at << " byte " << i;
    }
  }
}

// Each refusal must produce a failure whose code, message and trace all match, and must set any
// given in-out length to 0.
TEST(KQTimeAPITest, RefusalsCarryTheirTextAndATraceLineAndZeroTheLength) {
  char buffer[kTimeBufferSize];
  struct Case {
    ToString function;
    long time;
    int maxLen;
    char* buffer;
    int ioLen;  // INT_MIN: no length pointer
    int options;
    Failure failure;
  } cases[] = {
      {_KQTime_MillisecondsToString,
       0,
       64,
       buffer,
       INT_MIN,
       0,
       {-10006, "ioClusterTimeLen is NULL pointer", "_KQTime_MillisecondsToString(0,64,-,NULL,-)"}},
      {_KQTime_MillisecondsToString,
       0,
       64,
       buffer,
       -1,
       0,
       {-10006, "ioClusterTimeLen is invalid", "_KQTime_MillisecondsToString(0,64,-,-1,-)"}},
      {_KQTime_MillisecondsToString,
       0,
       -1,
       buffer,
       64,
       0,
       {-10006, "inClusterTimeMaxLen is invalid", "_KQTime_MillisecondsToString(0,-1,-,64,-)"}},
      {_KQTime_MillisecondsToString,
       0,
       64,
       nullptr,
       64,
       0,
       {-10006, "outClusterTime is NULL pointer", "_KQTime_MillisecondsToString(0,64,-,64,-)"}},
      {_KQTime_SecondsToString,
       5,
       64,
       buffer,
       64,
       2,
       {-10006, "inOptions is invalid", "_KQTime_SecondsToString(5,64,-,64,-)"}},
  };
  for (const Case& c : cases) {
    int length = c.ioLen;
    // A row with INT_MIN passes no length pointer at all.
    int* ioLen = c.ioLen == INT_MIN ? nullptr : &length;
    // In the expected traces the buffer shows as '-'. A missing length pointer shows as NULL,
    // while a given one shows its value.
    EXPECT_EQ(c.failure, failureOf([&] { c.function(c.time, c.maxLen, c.buffer, ioLen, KQ_RETURN_UTF8, c.options); }));
    // The zeroed length can only be checked when a pointer was passed.
    if (ioLen != nullptr) {
      EXPECT_EQ(0, length) << c.failure.message;
    }
  }
}

// Only a non-zero code is required here, not a particular one. The trace must still name the
// seconds call with the time and the 32 used for both lengths, and the length must come back as 0.
TEST(KQTimeAPITest, TimesOutsideTheCalendarAreRefusedByTheTime) {
  char buffer[kTimeBufferSize];
  // Seconds whose milliseconds do not fit a long, and times before 1970.
  const long times[] = {LONG_MAX, LONG_MIN, -1};
  for (long time : times) {
    int length = kTimeBufferSize;
    Failure f = failureOf([&] { _KQTime_SecondsToString(time, kTimeBufferSize, buffer, &length, KQ_RETURN_UTF8, 0); });
    EXPECT_NE(0, f.code) << time;
    EXPECT_EQ("_KQTime_SecondsToString(" + std::to_string(time) + ",32,-,32,-)", f.trace);
    EXPECT_EQ(0, length);
  }
}

// Parsing into seconds drops the milliseconds, so 12:34:56.789 yields 1709210096 with no rounding
// up.
TEST(KQTimeAPITest, TextsBecomeTimes) {
  EXPECT_EQ(1709210096789L, _KQTime_StringToMilliseconds("2024.02.29 12:34:56.789 GMT"));
  EXPECT_EQ(1709210096L, _KQTime_StringToSeconds("2024.02.29 12:34:56.789 GMT"));
  EXPECT_EQ(0L, _KQTime_StringToSeconds(kEpoch));

  Failure nullText = failureOf([] { _KQTime_StringToMilliseconds(nullptr); });
  EXPECT_EQ(-10006, nullText.code);
  EXPECT_EQ("_KQTime_StringToMilliseconds(-)", nullText.trace);
  // A failure in the seconds parser reports its trace under _KQTime_StringToLong rather than its
  // own name. This holds both for a null text and for a month of 13.
  EXPECT_EQ("_KQTime_StringToLong(-)", failureOf([] { _KQTime_StringToSeconds(nullptr); }).trace);

  Failure badMonth = failureOf([] { _KQTime_StringToSeconds("2024.13.01 00:00:00 GMT"); });
  EXPECT_NE(0, badMonth.code);
  EXPECT_EQ("_KQTime_StringToLong(-)", badMonth.trace);
}

}  // namespace
