/*
 * KQLogTab: the log writer of the TAB format. Each file starts with a header
 * line and the line "SDK Version <version>"; each message is one line:
 *
 *   <seconds><milliseconds>\t<UTC time>\t\t[<level>]\t\t<pid>.<thread>\t[<component>]\t<message>\n
 *
 * with the UTC time as "YYYY-MM-DD hh:mm:ss.mmm" (formatTimestamp).
 *
 * Thread-safety: none of its own; used under KQLogging::mLoggerLock only.
 */
#ifndef KQLOGTAB_H
#define KQLOGTAB_H

#include "KQLogBasic.h"

class KQUTILS_API KQLogTab : public KQLogBasic {
public:
  // Settings from state; opens the file when state names one. Throws
  // KQFileSystemException when it cannot be opened, KQOutOfMemException.
  explicit KQLogTab(KQLoggingState* state);
  ~KQLogTab() override;

  void update(_logOptions options) override;

protected:
  void logEvent(KQLogging::verbosity_level_t level, KQLogging::component_t component, const char* format,
                va_list args) override;
  void postOpenEvent() override;
  int getPrependLength() override;
};

// Writes time as UTC "YYYY-MM-DD hh:mm:ss.mmm" into buffer (length bytes with
// the NUL) and returns buffer; null for a null buffer, a length too short for
// the text, negative fields or a time that cannot be converted.
KQUTILS_API char* formatTimestamp(struct timeval& time, char* buffer, unsigned length);

#endif
