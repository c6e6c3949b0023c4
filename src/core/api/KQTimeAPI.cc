/*
 * Converts between cluster time text and counts of seconds or milliseconds for C callers. The two
 * *ToString entry points share timeToString, which checks every argument and formats a KQTime. It
 * then copies as much of the text as the smaller of the two stated lengths allows. The seconds
 * entry point first scales its value to milliseconds. The two parsers build a KQTime from text
 * through parsedTime.
 */
#include "KQTimeAPI.h"

#include <limits.h>

#include "KQAPIFrame.h"
#include "KQTime.h"
#include "kqos.h"

namespace {

const long kMillisecondsPerSecond = 1000;
// inOptions: the text in whole seconds or with milliseconds.
const int kTimeInSeconds = 0;
const int kTimeInMilliseconds = 1;

// Seconds to milliseconds; a product beyond the range of long becomes the
// nearest end of the range, which KQTime refuses as out of bounds.
long secondsToMilliseconds(long seconds) {
  long milliseconds = 0;
  // For example, 5 seconds becomes 5000. The overflow builtin reports a product outside long
  // instead of letting it wrap.
  if (__builtin_mul_overflow(seconds, kMillisecondsPerSecond, &milliseconds)) {
    return seconds < 0 ? LONG_MIN : LONG_MAX;
  }
  return milliseconds;
}

// Both *ToString functions; traceName names the one called, time is the
// value as it was passed.
void timeToString(const char* traceName, long time, long milliseconds, int inClusterTimeMaxLen, char* outClusterTime,
                  int* ioClusterTimeLen, int inOptions) {
  KQAPIFrame::traced(
      [&] {
        // Arguments are checked in this order: length pointer, its value, maximum length, buffer,
        // options. The first one that fails raises KQParameterException.
        if (ioClusterTimeLen == nullptr) {
          KQAPIFrame::raise<KQParameterException>("ioClusterTimeLen is NULL pointer");
        }
        if (*ioClusterTimeLen < 0) {
          KQAPIFrame::raise<KQParameterException>("ioClusterTimeLen is invalid");
        }
        if (inClusterTimeMaxLen < 0) {
          KQAPIFrame::raise<KQParameterException>("inClusterTimeMaxLen is invalid");
        }
        if (outClusterTime == nullptr) {
          KQAPIFrame::raise<KQParameterException>("outClusterTime is NULL pointer");
        }
        if (inOptions != kTimeInSeconds && inOptions != kTimeInMilliseconds) {
          KQAPIFrame::raise<KQParameterException>("inOptions is invalid");
        }
        KQTime clusterTime(static_cast<KQLong>(milliseconds));
        const KQBasicStringBuffer& text =
            inOptions == kTimeInSeconds ? clusterTime.getStringWithSeconds() : clusterTime.getStringWithMilliseconds();
        // The caller states the length twice; the smaller one is what the
        // buffer is known to hold.
        int room = *ioClusterTimeLen < inClusterTimeMaxLen ? *ioClusterTimeLen : inClusterTimeMaxLen;
        if (room > 0) {
          // With room 10 and a 19-character text, 10 bytes are copied and byte 9 becomes NUL,
          // leaving 9 characters. *ioClusterTimeLen is then set to 20, the full size including
          // NUL, even though the text was cut.
          kq_strncpy(outClusterTime, text.toStringConst(), static_cast<size_t>(room));
          outClusterTime[room - 1] = 0;
        }
        *ioClusterTimeLen = text.strlen() + 1;
      },
      [&](KQException& e) {
        e.addTrace("%s(%s,%s,-,%s,-)", traceName, KQAPIFrame::traceArg(time), KQAPIFrame::traceArg(inClusterTimeMaxLen),
                   KQAPIFrame::traceArg(ioClusterTimeLen));
        // A failing call leaves 0 in the caller's length whenever the pointer is non-null.
        if (ioClusterTimeLen != nullptr) {
          *ioClusterTimeLen = 0;
        }
      });
}

KQTime parsedTime(const char* text) {
  if (text == nullptr) {
    // A null text raises KQParameterException with no message. Otherwise KQTime parses the text,
    // and its failures pass through.
    KQAPIFrame::raise<KQParameterException>(nullptr);
  }
  return KQTime(text);
}

}  // namespace

void _KQTime_MillisecondsToString(long time, int inClusterTimeMaxLen, char* outClusterTime, int* ioClusterTimeLen,
                                  RETURN_DATA_TYPE, int inOptions) {
  // The value is already in milliseconds, so it is traced and converted unchanged. The return data
  // type argument is not used.
  timeToString("_KQTime_MillisecondsToString", time, time, inClusterTimeMaxLen, outClusterTime, ioClusterTimeLen,
               inOptions);
}

void _KQTime_SecondsToString(long time, int inClusterTimeMaxLen, char* outClusterTime, int* ioClusterTimeLen,
                             RETURN_DATA_TYPE, int inOptions) {
  timeToString("_KQTime_SecondsToString", time, secondsToMilliseconds(time), inClusterTimeMaxLen, outClusterTime,
               ioClusterTimeLen, inOptions);
}

long _KQTime_StringToMilliseconds(const char* text) {
  return KQAPIFrame::traced([&] { return static_cast<long>(parsedTime(text).getTimeAsMilliseconds()); },
                            [](KQException& e) { e.addTrace("_KQTime_StringToMilliseconds(-)"); });
}

long _KQTime_StringToSeconds(const char* text) {
  return KQAPIFrame::traced([&] { return static_cast<long>(parsedTime(text).getTimeAsSeconds()); },
                            [](KQException& e) { e.addTrace("_KQTime_StringToLong(-)"); });
}
