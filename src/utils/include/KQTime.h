/*
 * KQTime: a UTC calendar time with millisecond resolution, convertible to
 * and from milliseconds since 1970-01-01 00:00:00 UTC and to and from the
 * cluster's time text "YYYY.MM.DD hh:mm:ss GMT" (optionally with ".mmm"
 * after the seconds). The calendar arithmetic is the class's own proleptic
 * Gregorian one; no time zone is ever applied.
 *
 * Supported range: 1970-01-01 00:00:00.000 to 9999-12-31 23:59:59.999.
 * Times and texts outside it, and impossible dates, are refused with a
 * KQNotSupportedException, KQParameterException or KQSDKInternalException
 * whose message names the reason.
 *
 * Note: KQTime(0) is ambiguous (0 is also a null text); write KQTime(0LL).
 *
 * Thread-safety: none. An object is used by one thread at a time.
 */
#ifndef KQTIME_H
#define KQTIME_H

#include "KQBasicStringBuffer.h"
#include "KQLong.h"
#include "KQUtilsExport.h"

class KQUTILS_API KQTime {
public:
  static const int kMonthsInYear = 12;
  // Lengths of the months of a common year, in milliseconds.
  static const KQLong MSECS_IN_MONTH[kMonthsInYear];

  // milliseconds since 1970; a negative value or one past 9999 is refused.
  explicit KQTime(KQLong milliseconds);
  // month 1-12, day 1-31, hour 0-23, minute and second 0-59,
  // millisecond 0-999, year 1970-9999.
  KQTime(int year, int month, int day, int hour, int minute, int second, int millisecond);
  // Parses "%d.%d.%d %d:%d:%d GMT" or "%d.%d.%d %d:%d:%d.%d GMT"; the
  // trailing GMT is not checked.
  explicit KQTime(const char* text);
  KQTime(const KQTime& other);
  KQTime& operator=(const KQTime& other);
  ~KQTime();

  KQLong getTimeAsMilliseconds() const { return mTime; }
  // Whole seconds, rounded toward zero.
  KQLong getTimeAsSeconds() const;

  // "YYYY.MM.DD hh:mm:ss GMT" / "YYYY.MM.DD hh:mm:ss.mmm GMT". The buffer
  // belongs to this object and is rewritten by the next call of either.
  const KQBasicStringBuffer& getStringWithSeconds();
  const KQBasicStringBuffer& getStringWithMilliseconds();

  // Divisible by 4 and either not by 100 or by 400.
  static bool isaLeapYear(int year);

private:
  // Fields to mTime.
  void updateMilliseconds();
  // mTime to fields.
  void updateMemberVars();
  void setStringWithSeconds();
  void setStringWithMilliseconds();

  int mYear;
  int mMonth;
  int mDay;
  int mHour;
  int mMinute;
  int mSecond;
  int mMillisecond;
  KQLong mTime;
  // Last text form produced.
  KQBasicStringBuffer mText;
};

#endif
