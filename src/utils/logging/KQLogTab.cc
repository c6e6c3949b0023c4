// The TAB log writer.
#include "KQLogTab.h"

#include "KQAsciiStringBuffer.h"
#include "KQLogShared.h"
#include "StProtectKQOS.h"
#include "kqos.h"

namespace {

// Bytes each line adds to the message text (time, pids, names, tabs).
const int kPrependLength = 80;
const int kTimestampBufferSize = 128;
const int kMillisecondsPerSecond = 1000;
// ".mmm" and the NUL behind the calendar time.
const unsigned kMillisecondSuffixSize = 5;

// The header line, written piece by piece.
const char* const kHeaderPieces[] = {
    "Time         \t", "FormattedTime        \t", "\t", "LogLevel\t", "PID.Thread\t", "Module\t", "Message", "\n"};

}  // namespace

// Gives strftime five bytes less than the buffer so ".mmm" and its NUL always fit behind the
// calendar time; the other checks reject a null buffer, a length of five or less, and negative
// fields.
char* formatTimestamp(struct timeval& time, char* buffer, unsigned length) {
  if (buffer == nullptr || length <= kMillisecondSuffixSize || time.tv_sec < 0 || time.tv_usec < 0) {
    return nullptr;
  }
  const time_t seconds = time.tv_sec;
  {
    // The calendar time from kq_gmtime is read only inside this guarded block, before the guard is
    // released.
    StProtectKQOS guard;
    struct tm* calendar = kq_gmtime(&seconds);
    if (calendar == nullptr) {
      return nullptr;
    }
    // A nonzero mark in the first byte: strftime returning 0 with the mark still there counts as
    // failure, while 0 with an empty buffer goes on.
    buffer[0] = 1;
    if (kq_strftime(buffer, length - kMillisecondSuffixSize, "%Y-%m-%d %H:%M:%S", calendar) == 0 && buffer[0] != 0) {
      return nullptr;
    }
  }
  const size_t used = kq_strlen(buffer);
  // With length 128 and 19 characters of date and time, 109 bytes remain; tv_usec 123456 gives
  // 123, so ".123" is appended.
  kq_snprintf(buffer + used, length - used, ".%03ld",
              static_cast<long>((time.tv_usec / kMicrosecondsPerMillisecond) % kMillisecondsPerSecond));
  return buffer;
}

KQLogTab::KQLogTab(KQLoggingState* state) {
  // Unlike the XML writer, the state's append flag is passed through.
  takeSettings(state, state->getAppend());
  if (mPath != nullptr) {
    createLogFile(mPath, mAppend, mKeepExisting);
  }
}

KQLogTab::~KQLogTab() {}

void KQLogTab::update(_logOptions options) { takeSettings(options, options.append); }

void KQLogTab::postOpenEvent() {
  if (mLogFile != nullptr) {
    // Each header piece is an argument to "%s", never a format.
    for (const char* piece : kHeaderPieces) {
      logToFile(mLogFile, "%s", piece);
    }
  }
  // Called whether or not a file is open, so the version line follows the header as an ordinary
  // message.
  log(KQLogging::LEVEL_NONE, KQLogging::ALL, "SDK Version %s", kSDKVersion);
}

int KQLogTab::getPrependLength() { return kPrependLength; }

void KQLogTab::logEvent(KQLogging::verbosity_level_t level, KQLogging::component_t component, const char* format,
                        va_list args) {
  struct timeval now;
  getTimestamp(now);
  const long processId = static_cast<long>(kq_getpid());
  const long threadId = static_cast<long>(kq_thread_self());
  char timeText[kTimestampBufferSize];
  const char* formattedTime = formatTimestamp(now, timeText, sizeof timeText);
  KQAsciiStringBuffer message(format, args);
  // Seconds and zero-padded milliseconds run together: tv_sec 12 and tv_usec 45000 give "12045". A
  // null formatted time leaves its field empty but keeps the line.
  logToFile(mLogFile, "%d%.3d\t%s\t\t[%s]\t\t%ld.%ld\t[%s]\t%s\n", static_cast<int>(now.tv_sec),
            static_cast<int>(now.tv_usec / kMicrosecondsPerMillisecond), formattedTime != nullptr ? formattedTime : "",
            getVerbosityString(level), processId, threadId, getComponentString(component), message.toStringConst());
}
