// UTC calendar time and the cluster's time text.
#include "KQTime.h"

#include <limits.h>

#include "KQException.h"
#include "kqos.h"

namespace {

// Each unit is built from the one above, so a day is 86,400,000 ms; every conversion between mTime
// and the fields divides or multiplies by these values.
const KQLong kMsecsInSecond = 1000;
const KQLong kMsecsInMinute = 60 * kMsecsInSecond;
const KQLong kMsecsInHour = 60 * kMsecsInMinute;
const KQLong kMsecsInDay = 24 * kMsecsInHour;

// checkFields accepts years only within these two bounds, so any mTime whose year falls after the
// last one is refused by updateMemberVars.
const int kFirstYear = 1970;
const int kLastYear = 9999;
const int kDaysInCommonYear = 365;
const int kDaysInLeapYear = 366;
const int kFebruary = 2;
const int kLeapFebruaryDays = 29;
const int kCommonFebruaryDays = 28;
const int kLongestMonthDays = 31;
const int kMaxHour = 23;
const int kMaxMinute = 59;
const int kMaxSecond = 59;
const int kMaxMillisecond = 999;

// The months of 30 days.
const int kShortMonths[] = {4, 6, 9, 11};

// Room for the longest text form and its NUL.
const int kTextSize = 64;

// Fields are zero-padded to fixed widths, so month 3 prints as 03. The text constructor stops
// reading after the seconds or milliseconds, which lets these strings, with their trailing " GMT",
// be parsed back.
const char kFormatWithSeconds[] = "%4.4d.%2.2d.%2.2d %2.2d:%2.2d:%2.2d GMT";
const char kFormatWithMilliseconds[] = "%4.4d.%2.2d.%2.2d %2.2d:%2.2d:%2.2d.%3.3d GMT";

const char kBefore1970Message[] = "KQTime Error - Time before 1970 unsupported\n";
const char kAlgorithmRangeMessage[] = "Internal Time algorithm error: number out of range\n";
const char kAlgorithmLeapMessage[] = "Internal Time algorithm error: Leap year date out of range\n";
const char kAlgorithmDaysMessage[] = "Internal Time algorithm error: Days in month out of range\n";
const char kOutOfBoundsMessage[] = "Time is out of bounds\n";
const char kTextFormatMessage[] = "Cluster Time string is in an unexpected format\n";
const char kTextRangeMessage[] = "Cluster Time string contains an unsupported time\n";
const char kTextLeapMessage[] = "Cluster Time string contains an unsupported time: Leap year date out of range\n";
const char kTextDaysMessage[] = "Cluster Time string contains an unsupported time: Days in month out of range\n";

// Builds an exception of type E with code 0, sets the message and throws it through KQThrowLogged
// with this file and the caller's line, so it never returns.
template <class E>
[[noreturn]] void refuse(const char* message, long line) {
  E failure(0);
  failure.SetMessage("%s", message);
  KQThrowLogged(failure, __FILE__, line);
}

// What is wrong with a set of fields, in the order the checks run.
enum FieldFault { kFieldsValid, kFieldOutOfRange, kLeapDayOutOfRange, kDayOutOfMonth };

// The checks run in a fixed order. Year 1900 with month 2 and day 29 passes the range test but
// fails the February test, because 1900 is not a leap year. Day 31 in month 4 reaches the last
// test and gives kDayOutOfMonth.
FieldFault checkFields(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  if (year < kFirstYear || year > kLastYear || month < 1 || month > KQTime::kMonthsInYear || day < 1 ||
      day > kLongestMonthDays || hour < 0 || hour > kMaxHour || minute < 0 || minute > kMaxMinute || second < 0 ||
      second > kMaxSecond || millisecond < 0 || millisecond > kMaxMillisecond) {
    return kFieldOutOfRange;
  }
  if (month == kFebruary && day > (KQTime::isaLeapYear(year) ? kLeapFebruaryDays : kCommonFebruaryDays)) {
    return kLeapDayOutOfRange;
  }
  if (day == kLongestMonthDays) {
    for (int shortMonth : kShortMonths) {
      if (month == shortMonth) {
        return kDayOutOfMonth;
      }
    }
  }
  return kFieldsValid;
}

// The refusals of one way of building a time, for each fault of checkFields.
struct FieldRefusals {
  // When true, an out-of-range fault throws KQSDKInternalException instead of
  // KQNotSupportedException.
  bool rangeIsInternal;
  const char* range;
  const char* leap;
  const char* days;
};
const FieldRefusals kFieldsRefusals = {false, kOutOfBoundsMessage, kAlgorithmLeapMessage, kAlgorithmDaysMessage};
const FieldRefusals kTextRefusals = {false, kTextRangeMessage, kTextLeapMessage, kTextDaysMessage};
const FieldRefusals kAlgorithmRefusals = {true, kAlgorithmRangeMessage, kAlgorithmLeapMessage, kAlgorithmDaysMessage};

// Only kFieldsValid returns. Every other case ends in a call to refuse, so no case falls through
// to the next. A day-31 fault always throws KQSDKInternalException, whichever table is passed.
void refuseFaults(FieldFault fault, const FieldRefusals& refusals, long line) {
  switch (fault) {
    case kFieldOutOfRange:
      if (refusals.rangeIsInternal) {
        refuse<KQSDKInternalException>(refusals.range, line);
      }
      refuse<KQNotSupportedException>(refusals.range, line);
    case kLeapDayOutOfRange:
      refuse<KQNotSupportedException>(refusals.leap, line);
    case kDayOutOfMonth:
      refuse<KQSDKInternalException>(refusals.days, line);
    case kFieldsValid:
      break;
  }
}

// Leap years among 1 .. year.
KQLong leapYearsUpTo(KQLong year) { return year / 4 - year / 100 + year / 400; }

// Leap days from 1970 up to the start of year (year >= 1970).
KQLong leapDaysBefore(KQLong year) { return leapYearsUpTo(year - 1) - leapYearsUpTo(kFirstYear - 1); }

// monthIndex counts from 0. The base count comes from the common-year table, and February gains a
// day in leap years: index 1 in 2000 gives 28 + 1 = 29.
KQLong monthDays(int year, int monthIndex) {
  KQLong days = KQTime::MSECS_IN_MONTH[monthIndex] / kMsecsInDay;
  if (monthIndex == kFebruary - 1 && KQTime::isaLeapYear(year)) {
    ++days;
  }
  return days;
}

// These are the six characters that isspace accepts in the C locale, tested here without depending
// on the current locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads a decimal int the way "%d" does (blanks, sign, digits) and moves
// text past it; false when no digit follows. Values beyond the int range
// are clamped, which the range checks then refuse.
bool readNumber(const char*& text, int& value) {
  const char* p = text;
  while (isBlank(*p)) {
    ++p;
  }
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') {
    return false;
  }
  KQLong magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once the value passes INT_MAX, later digits are still consumed but no longer added, so the
    // KQLong cannot overflow. "99999999999" ends as INT_MAX and is refused later as a year above
    // 9999.
    if (magnitude <= INT_MAX) {
      magnitude = magnitude * 10 + (*p - '0');
    }
  }
  if (magnitude > INT_MAX) {
    magnitude = INT_MAX;
  }
  value = static_cast<int>(negative ? -magnitude : magnitude);
  // text moves only on success; a failed read leaves it where it was.
  text = p;
  return true;
}

// Matches one literal character of the format; a blank in the format matches
// any run of blanks, none included.
bool readLiteral(const char*& text, char literal) {
  // readNumber already skips leading blanks, so this case only matters for the blank between the
  // day and the hour.
  if (literal == ' ') {
    while (isBlank(*text)) {
      ++text;
    }
    return true;
  }
  if (*text != literal) {
    return false;
  }
  ++text;
  return true;
}

}  // namespace

// February holds 28 days here; monthDays adds the leap day.
const KQLong KQTime::MSECS_IN_MONTH[KQTime::kMonthsInYear] = {
    31 * kMsecsInDay, 28 * kMsecsInDay, 31 * kMsecsInDay, 30 * kMsecsInDay, 31 * kMsecsInDay, 30 * kMsecsInDay,
    31 * kMsecsInDay, 31 * kMsecsInDay, 30 * kMsecsInDay, 31 * kMsecsInDay, 30 * kMsecsInDay, 31 * kMsecsInDay};

KQTime::KQTime(KQLong milliseconds)
    : mYear(0), mMonth(0), mDay(0), mHour(0), mMinute(0), mSecond(0), mMillisecond(0), mTime(milliseconds) {
  updateMemberVars();
}

// The fields are stored before they are validated, and mTime is derived only after checkFields has
// passed. mText is left untouched.
KQTime::KQTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
    : mYear(year),
      mMonth(month),
      mDay(day),
      mHour(hour),
      mMinute(minute),
      mSecond(second),
      mMillisecond(millisecond),
      mTime(0) {
  refuseFaults(checkFields(year, month, day, hour, minute, second, millisecond), kFieldsRefusals, __LINE__);
  updateMilliseconds();
}

KQTime::KQTime(const char* text)
    : mYear(0), mMonth(0), mDay(0), mHour(0), mMinute(0), mSecond(0), mMillisecond(0), mTime(0) {
  if (text == nullptr) {
    refuse<KQParameterException>(kTextFormatMessage, __LINE__);
  }
  mText.strcpy(text);
  const char* p = text;
  // Each step runs only if the one before it succeeded. Any text after the seconds is never read,
  // so a trailing " GMT" or other suffix is ignored.
  bool complete = readNumber(p, mYear) && readLiteral(p, '.') && readNumber(p, mMonth) && readLiteral(p, '.') &&
                  readNumber(p, mDay) && readLiteral(p, ' ') && readNumber(p, mHour) && readLiteral(p, ':') &&
                  readNumber(p, mMinute) && readLiteral(p, ':') && readNumber(p, mSecond);
  if (!complete) {
    refuse<KQParameterException>(kTextFormatMessage, __LINE__);
  }
  // Milliseconds only when a '.' and a number follow; otherwise they stay 0.
  if (readLiteral(p, '.')) {
    // The digits are taken as a plain count, not a fraction: ".5" gives 5 ms, not 500, and ".1234"
    // gives 1234, which checkFields refuses.
    readNumber(p, mMillisecond);
  }
  refuseFaults(checkFields(mYear, mMonth, mDay, mHour, mMinute, mSecond, mMillisecond), kTextRefusals, __LINE__);
  updateMilliseconds();
}

KQTime::KQTime(const KQTime& other)
    : mYear(other.mYear),
      mMonth(other.mMonth),
      mDay(other.mDay),
      mHour(other.mHour),
      mMinute(other.mMinute),
      mSecond(other.mSecond),
      mMillisecond(other.mMillisecond),
      mTime(other.mTime),
      mText(other.mText) {}

KQTime& KQTime::operator=(const KQTime& other) {
  if (this != &other) {
    mText = other.mText;
    mYear = other.mYear;
    mMonth = other.mMonth;
    mDay = other.mDay;
    mHour = other.mHour;
    mMinute = other.mMinute;
    mSecond = other.mSecond;
    mMillisecond = other.mMillisecond;
    mTime = other.mTime;
  }
  return *this;
}

KQTime::~KQTime() {}

// mTime is never negative, so the division rounds down: 1999 ms gives 1.
KQLong KQTime::getTimeAsSeconds() const { return mTime / kMsecsInSecond; }

// This is the Gregorian rule: 1900 is not a leap year, 2000 is.
bool KQTime::isaLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

void KQTime::updateMilliseconds() {
  if (mYear < kFirstYear) {
    refuse<KQNotSupportedException>(kBefore1970Message, __LINE__);
  }
  // Counts the days from 1970: 365 per year, plus leap days in earlier years, plus the days
  // already passed in this month. For year 1972, month 3, day 1 this gives 730 + 0 + 0, and the
  // loop adds 31 + 29, for 790 days.
  KQLong days = static_cast<KQLong>(mYear - kFirstYear) * kDaysInCommonYear + leapDaysBefore(mYear) + (mDay - 1);
  for (int monthIndex = 0; monthIndex < mMonth - 1; ++monthIndex) {
    days += monthDays(mYear, monthIndex);
  }
  // Each int field is multiplied by a KQLong, so the sum is computed in KQLong. For 790 days this
  // yields 68,256,000,000.
  mTime =
      days * kMsecsInDay + mHour * kMsecsInHour + mMinute * kMsecsInMinute + mSecond * kMsecsInSecond + mMillisecond;
}

void KQTime::updateMemberVars() {
  if (mTime < 0) {
    refuse<KQNotSupportedException>(kBefore1970Message, __LINE__);
  }
  // Whole days, so that no step can overflow even for the largest time. The
  // first guess of the year ignores leap days and is corrected downwards.
  KQLong days = mTime / kMsecsInDay;
  KQLong rest = mTime % kMsecsInDay;
  // This first guess ignores leap days, so it can run one year too far. For 1460 days it guesses
  // 1974; subtracting 1460 + 1 leaves -1, and the loop steps back to 1973 with day index 364.
  KQLong year = kFirstYear + days / kDaysInCommonYear;
  days -= (year - kFirstYear) * kDaysInCommonYear + leapDaysBefore(year);
  while (days < 0) {
    --year;
    days += isaLeapYear(static_cast<int>(year)) ? kDaysInLeapYear : kDaysInCommonYear;
  }
  int monthIndex = 0;
  // The loop stops at index 11, so whatever remains belongs to December. For 60 days in 1972 it
  // subtracts 31 and then 29, leaving month 3 and day 1.
  while (monthIndex < kMonthsInYear - 1 && days - monthDays(static_cast<int>(year), monthIndex) >= 0) {
    days -= monthDays(static_cast<int>(year), monthIndex);
    ++monthIndex;
  }
  mYear = static_cast<int>(year);
  mMonth = monthIndex + 1;
  mDay = static_cast<int>(days) + 1;
  mHour = static_cast<int>(rest / kMsecsInHour);
  rest %= kMsecsInHour;
  mMinute = static_cast<int>(rest / kMsecsInMinute);
  rest %= kMsecsInMinute;
  mSecond = static_cast<int>(rest / kMsecsInSecond);
  mMillisecond = static_cast<int>(rest % kMsecsInSecond);
  // Times that land after year 9999 fail here with KQSDKInternalException, because these refusals
  // mark range faults as internal.
  refuseFaults(checkFields(mYear, mMonth, mDay, mHour, mMinute, mSecond, mMillisecond), kAlgorithmRefusals, __LINE__);
}

void KQTime::setStringWithSeconds() {
  char text[kTextSize];
  // kq_snprintf is bounded by the 64-byte buffer, which holds the longest form with its NUL.
  kq_snprintf(text, sizeof text, kFormatWithSeconds, mYear, mMonth, mDay, mHour, mMinute, mSecond);
  mText.strcpy(text);
}

void KQTime::setStringWithMilliseconds() {
  char text[kTextSize];
  kq_snprintf(text, sizeof text, kFormatWithMilliseconds, mYear, mMonth, mDay, mHour, mMinute, mSecond, mMillisecond);
  mText.strcpy(text);
}

// mText is rebuilt from the fields on every call, which replaces any text stored by the text
// constructor. The returned reference changes on the next call to either getter.
const KQBasicStringBuffer& KQTime::getStringWithSeconds() {
  setStringWithSeconds();
  return mText;
}

const KQBasicStringBuffer& KQTime::getStringWithMilliseconds() {
  setStringWithMilliseconds();
  return mText;
}
