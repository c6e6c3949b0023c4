/*
 * Tests KQTime's conversions between milliseconds since 1970 UTC, calendar fields and the
 * "YYYY.MM.DD hh:mm:ss[.mmm] GMT" text form, and the exception each kind of unsupported input
 * raises. The refusal helper runs a call and reports the exception's class and message as one
 * string, and expected builds the same string from a Kind and a message, so one comparison checks
 * both. The systemText helper formats a time with kq_gmtime and serves as the reference calendar.
 * The whole-range test walks from 0 to the last millisecond of year 9999 and checks every form
 * against that reference and against each other.
 */
#include "KQTime.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "KQException.h"
#include "StProtectKQOS.h"
#include "kq_os.h"

namespace {

// The largest value the tests expect KQTime to accept; one millisecond more must be refused as out
// of range.
const KQLong kLastMillisecond = 253402300799999LL;  // 9999.12.31 23:59:59.999

// Every message ends in a newline, because refusal compares the whole text that GetMessageString
// returns.
const char kTextFormat[] = "Cluster Time string is in an unexpected format\n";
const char kTextRange[] = "Cluster Time string contains an unsupported time\n";
const char kTextLeap[] = "Cluster Time string contains an unsupported time: Leap year date out of range\n";
const char kTextDays[] = "Cluster Time string contains an unsupported time: Days in month out of range\n";
const char kFieldsBounds[] = "Time is out of bounds\n";
// The messages below come from the field and millisecond constructors; the ones above come from
// parsing text.
const char kLeap[] = "Internal Time algorithm error: Leap year date out of range\n";
const char kDays[] = "Internal Time algorithm error: Days in month out of range\n";
const char kRange[] = "Internal Time algorithm error: number out of range\n";
const char kBefore1970[] = "KQTime Error - Time before 1970 unsupported\n";

// The values index kNames in expected, so this order must match that array.
enum Kind { kNotSupported, kParameter, kInternal };

// The refusal a call raised: its class and message; "none" when it passed.
std::string refusal(const std::function<void()>& call) {
  // A call that returns normally falls through to "none".
  try {
    call();
  } catch (KQException& e) {
    // The class is tested against the three expected types in this order; any other class falls
    // back to its typeid name, which then shows in the failure text.
    std::string kind = dynamic_cast<KQNotSupportedException*>(&e) != nullptr  ? "NotSupported"
                       : dynamic_cast<KQParameterException*>(&e) != nullptr   ? "Parameter"
                       : dynamic_cast<KQSDKInternalException*>(&e) != nullptr ? "Internal"
                                                                              : typeid(e).name();
    // The message is released with kq_free once copied; a null message is reported as "(none)"
    // rather than dereferenced.
    char* message = e.GetMessageString();
    kind += std::string(": ") + (message != nullptr ? message : "(none)");
    kq_free(message);
    return kind;
  }
  return "none";
}

// kind must be one of the three enumerators, since it indexes a three-entry array unchecked.
std::string expected(Kind kind, const char* message) {
  static const char* const kNames[] = {"NotSupported", "Parameter", "Internal"};
  return std::string(kNames[kind]) + ": " + message;
}

// The converted text is copied into a std::string here, so the caller never holds a reference into
// the temporary.
std::string seconds(KQTime time) { return time.getStringWithSeconds().toStringConst(); }
std::string millis(KQTime time) { return time.getStringWithMilliseconds().toStringConst(); }

// The system's own UTC calendar for t milliseconds.
std::string systemText(KQLong t) {
  // Division truncates toward zero; t is never negative in these tests, so this is the
  // whole-second floor.
  time_t secs = static_cast<time_t>(t / 1000);
  struct tm fields;
  {
    // The struct is copied out while the guard is in scope, so the returned pointer is not used
    // after the guard is released.
    StProtectKQOS guard;
    fields = *kq_gmtime(&secs);
  }
  char text[64];
  // Builds the same layout KQTime prints, e.g. t = 1709164799999 gives "2024.02.28 23:59:59.999
  // GMT", with the millisecond part taken as t % 1000.
  kq_snprintf(text, sizeof text, "%4.4d.%2.2d.%2.2d %2.2d:%2.2d:%2.2d.%3.3d GMT", fields.tm_year + 1900,
              fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
              static_cast<int>(t % 1000));
  return text;
}

}  // namespace

TEST(KQTimeTest, MillisecondsToText) {
  struct Case {
    KQLong ms;
    const char* text;
  };
  // Example: 951782400000 / 86400000 = 11016 days, which is 10957 days to 2000-01-01 plus 31 + 28,
  // landing on 29 February 2000.
  const Case cases[] = {
      {0LL, "1970.01.01 00:00:00.000 GMT"},
      {951782400000LL, "2000.02.29 00:00:00.000 GMT"},
      {951868800000LL, "2000.03.01 00:00:00.000 GMT"},
      {4102444800000LL, "2100.01.01 00:00:00.000 GMT"},
      {4107542400000LL, "2100.03.01 00:00:00.000 GMT"},  // no 29 February in 2100
      {1709164799999LL, "2024.02.28 23:59:59.999 GMT"},
      {kLastMillisecond, "9999.12.31 23:59:59.999 GMT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, millis(KQTime(c.ms))) << c.ms;
  }
  // The seconds form drops the millisecond part and its dot entirely.
  EXPECT_EQ("1970.01.01 00:00:00 GMT", seconds(KQTime(0LL)));
  EXPECT_EQ("2100.01.01 00:00:00 GMT", seconds(KQTime(4102444800000LL)));
}

// Every conversion agrees with the system's calendar over the whole range,
// around month ends and leap days included, and each form reads back.
TEST(KQTimeTest, AgreesWithSystemCalendarAndRoundTrips) {
  // Each step is 2530861001 ms, so successive times shift by 7 h 1 min 1.001 s of the day and
  // visit many hours, days of the month and millisecond values over roughly 100,000 steps.
  const KQLong kStep = 86400000LL * 29 + 3600000LL * 7 + 61001LL;  // drifts over days and hours
  // The loop bound keeps every t within the accepted range, so no step should raise.
  for (KQLong t = 0; t <= kLastMillisecond; t += kStep) {
    KQTime time(t);
    std::string text = millis(time);
    // ASSERT stops the test at the first mismatch instead of repeating the failure for every
    // following step.
    ASSERT_EQ(systemText(t), text) << t;
    // The millisecond text must parse back to exactly t.
    ASSERT_EQ(t, KQTime(text.c_str()).getTimeAsMilliseconds()) << text;
    ASSERT_EQ(t / 1000, time.getTimeAsSeconds());
    // Parsing the seconds form loses the milliseconds, so it must give t rounded down to a whole
    // second; e.g. t = 1999 reads back as 1000.
    ASSERT_EQ(t / 1000 * 1000, KQTime(seconds(time).c_str()).getTimeAsMilliseconds()) << text;

    time_t secs = static_cast<time_t>(t / 1000);
    struct tm fields;
    {
      StProtectKQOS guard;
      fields = *kq_gmtime(&secs);
    }
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted to the calendar values the
    // field constructor takes.
    KQTime fromFields(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                      fields.tm_sec, static_cast<int>(t % 1000));
    ASSERT_EQ(t, fromFields.getTimeAsMilliseconds());
    // kq_mktime carries no milliseconds, so t % 1000 is added back before comparing with the field
    // constructor.
    ASSERT_EQ(static_cast<KQLong>(kq_mktime(&fields)) * 1000 + t % 1000, fromFields.getTimeAsMilliseconds());
  }
}

// 2000 is divisible by 400 and so is a leap year, while 1900 and 2100 are centuries that are not.
TEST(KQTimeTest, LeapYears) {
  EXPECT_TRUE(KQTime::isaLeapYear(2000));
  EXPECT_TRUE(KQTime::isaLeapYear(2024));
  EXPECT_FALSE(KQTime::isaLeapYear(1900));
  EXPECT_FALSE(KQTime::isaLeapYear(2023));
  EXPECT_FALSE(KQTime::isaLeapYear(2100));

  EXPECT_EQ("2000.02.29 00:00:00 GMT", seconds(KQTime(2000, 2, 29, 0, 0, 0, 0)));
  EXPECT_EQ("2024.02.29 12:00:00 GMT", seconds(KQTime("2024.02.29 12:00:00 GMT")));
  EXPECT_EQ(951782400000LL, KQTime("2000.02.29 00:00:00 GMT").getTimeAsMilliseconds());

  // A leap day in a common year is refused with the field-constructor message, and the same date
  // as text with the parser's own message.
  EXPECT_EQ(expected(kNotSupported, kLeap), refusal([] { KQTime(2023, 2, 29, 0, 0, 0, 0); }));
  EXPECT_EQ(expected(kNotSupported, kLeap), refusal([] { KQTime(2100, 2, 29, 0, 0, 0, 0); }));
  EXPECT_EQ(expected(kNotSupported, kTextLeap), refusal([] { KQTime("2023.02.29 00:00:00 GMT"); }));
  // 1900 is no leap year, but it is refused first for lying before 1970.
  EXPECT_EQ(expected(kNotSupported, kFieldsBounds), refusal([] { KQTime(1900, 2, 29, 0, 0, 0, 0); }));
  // Text before 1970 is refused with the parser's general range message, not a leap-day one.
  EXPECT_EQ(expected(kNotSupported, kTextRange), refusal([] { KQTime("1900.02.29 00:00:00 GMT"); }));
}

TEST(KQTimeTest, TextRefusals) {
  struct Case {
    const char* text;
    Kind kind;
    const char* message;
  };
  // The table shows how refusals are classed: a day past the end of February is NotSupported, the
  // 31st of a 30-day month is Internal, fields outside their ranges are NotSupported, and text
  // that does not parse at all, null included, is a Parameter refusal.
  const Case cases[] = {
      {"2008.02.30 00:00:00 GMT", kNotSupported, kTextLeap},
      {"2007.04.31 00:00:00 GMT", kInternal, kTextDays},
      {"2007.11.31 00:00:00 GMT", kInternal, kTextDays},
      {"1969.12.31 23:59:59 GMT", kNotSupported, kTextRange},
      {"10000.01.01 00:00:00 GMT", kNotSupported, kTextRange},
      {"99999999999999999999.01.01 00:00:00 GMT", kNotSupported, kTextRange},
      {"2000.13.01 00:00:00 GMT", kNotSupported, kTextRange},
      {"2000.01.00 00:00:00 GMT", kNotSupported, kTextRange},
      {"2000.01.01 24:00:00 GMT", kNotSupported, kTextRange},
      {"2000.01.01 00:60:00 GMT", kNotSupported, kTextRange},
      {"2000.01.01 00:00:60 GMT", kNotSupported, kTextRange},
      {"2000.01.01 00:00:00.1000 GMT", kNotSupported, kTextRange},
      {"2000.01.01 00:00:-1 GMT", kNotSupported, kTextRange},
      {"no numbers here", kParameter, kTextFormat},
      {"", kParameter, kTextFormat},
      {"2000.01.01 00:00 GMT", kParameter, kTextFormat},
      {"2000-01-01 00:00:00 GMT", kParameter, kTextFormat},
      {nullptr, kParameter, kTextFormat},
  };
  for (const Case& c : cases) {
    // The lambda captures c by reference, and the streamed text names the failing input, printing
    // a null one as "(null)".
    EXPECT_EQ(expected(c.kind, c.message), refusal([&] { KQTime time(c.text); }))
        << (c.text != nullptr ? c.text : "(null)");
  }
}

TEST(KQTimeTest, FieldAndMillisecondRefusals) {
  struct Case {
    int fields[7];
    Kind kind;
    const char* message;
  };
  // Every field outside its plain range gets the bounds message, while 30 February, even in the
  // leap year 2008, gets the leap message, and 31 June gets the Internal days message.
  const Case cases[] = {
      {{1969, 12, 31, 23, 59, 59, 999}, kNotSupported, kFieldsBounds},
      {{10000, 1, 1, 0, 0, 0, 0}, kNotSupported, kFieldsBounds},
      {{2000, 0, 1, 0, 0, 0, 0}, kNotSupported, kFieldsBounds},
      {{2000, 13, 1, 0, 0, 0, 0}, kNotSupported, kFieldsBounds},
      {{2000, 1, 32, 0, 0, 0, 0}, kNotSupported, kFieldsBounds},
      {{2000, 1, 1, 24, 0, 0, 0}, kNotSupported, kFieldsBounds},
      {{2000, 1, 1, 0, 0, 0, 1000}, kNotSupported, kFieldsBounds},
      {{2000, 1, 1, 0, 0, 0, -1}, kNotSupported, kFieldsBounds},
      {{2008, 2, 30, 0, 0, 0, 0}, kNotSupported, kLeap},
      {{2007, 6, 31, 0, 0, 0, 0}, kInternal, kDays},
  };
  for (const Case& c : cases) {
    // f points into cases, which lives for the whole loop, so capturing it by reference in the
    // lambda is sound.
    const int* f = c.fields;
    EXPECT_EQ(expected(c.kind, c.message), refusal([&] { KQTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]); }))
        << f[0] << "." << f[1] << "." << f[2];
  }
  // A negative millisecond count has its own message, separate from the upper-range refusal below.
  EXPECT_EQ(expected(kNotSupported, kBefore1970), refusal([] { KQTime(-1LL); }));
  // Just past the last millisecond and the largest KQLong are both refused as Internal range
  // errors rather than overflowing.
  EXPECT_EQ(expected(kInternal, kRange), refusal([] { KQTime(kLastMillisecond + 1); }));
  EXPECT_EQ(expected(kInternal, kRange), refusal([] { KQTime(0x7FFFFFFFFFFFFFFFLL); }));
  // The last accepted moment built from fields passes with no refusal.
  EXPECT_EQ("none", refusal([] { KQTime(9999, 12, 31, 23, 59, 59, 999); }));
}

TEST(KQTimeTest, TextForms) {
  // The millisecond part is optional; when it is absent, the value is a whole second.
  EXPECT_EQ(678, KQTime("2001.02.03 04:05:06.678 GMT").getTimeAsMilliseconds() % 1000);
  EXPECT_EQ(0, KQTime("2001.02.03 04:05:06 GMT").getTimeAsMilliseconds() % 1000);
  // The trailing " GMT" is optional and does not change the value.
  EXPECT_EQ(KQTime("2001.02.03 04:05:06 GMT").getTimeAsMilliseconds(),
            KQTime("2001.02.03 04:05:06").getTimeAsMilliseconds());
  // A dot with no digits after it reads as zero milliseconds.
  EXPECT_EQ(0, KQTime("2001.02.03 04:05:06. GMT").getTimeAsMilliseconds() % 1000);

  // Milliseconds are zero-padded to three digits, so 7 prints as ".007".
  KQTime padded(2001, 2, 3, 4, 5, 6, 7);
  EXPECT_EQ("2001.02.03 04:05:06.007 GMT", millis(padded));
  EXPECT_EQ("2001.02.03 04:05:06 GMT", seconds(padded));
  EXPECT_EQ("1970.01.01 00:00:01.999 GMT", millis(KQTime(1999LL)));
  // getTimeAsSeconds truncates, so 1999 ms is 1 second.
  EXPECT_EQ(1, KQTime(1999LL).getTimeAsSeconds());
}

TEST(KQTimeTest, CopyAndAssignKeepEveryField) {
  KQTime original(2024, 2, 29, 23, 59, 58, 123);
  KQTime copy(original);
  KQTime assigned(0LL);
  assigned = original;
  // Both the copy and the assigned object are checked the same way, and each must carry the
  // millisecond part as well as the date.
  for (KQTime* t : {&copy, &assigned}) {
    EXPECT_EQ(original.getTimeAsMilliseconds(), t->getTimeAsMilliseconds());
    EXPECT_EQ("2024.02.29 23:59:58.123 GMT", millis(*t));
  }
}
