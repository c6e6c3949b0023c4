/*
 * KQLogBasic: the base of the log writers (KQLogTab, KQLogXML). It filters by
 * level and component, opens the log file in one of the three creation
 * modes, counts the bytes written, rolls the file over into numbered
 * overflow files ("<base>_ovr<n><extension>") when it passes the size limit,
 * and sends messages to the application's callback instead of the file while
 * the facade lends it one.
 *
 * Byte counting: every write of n > 0 characters counts n + 1 bytes, and
 * nothing is counted when the size is unlimited. The limit is tested before
 * each message with the message's own length and the writer's prepend
 * length added, so the file is rolled over before the message that would
 * pass it.
 *
 * Thread-safety: none of its own. Every call comes from the logging facade
 * while it holds KQLogging::mLoggerLock.
 */
#ifndef KQLOGBASIC_H
#define KQLOGBASIC_H

#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>

#include "KQLogging.h"
#include "KQLoggingState.h"
#include "KQUtilsExport.h"

class KQUTILS_API KQLogBasic {
public:
  // The version that the writers print at the top of each log file.
  static constexpr const char* kSDKVersion = "4.0.715";
  // Bytes of a full overflow name beyond the log file's own name.
  static const int kOverflowNameExtra = 44;

  virtual ~KQLogBasic();

  // Writes one message (printf-style) when level and component pass this
  // writer's settings; rolls the file over first when the message would pass
  // the size limit. Throws KQFileSystemException (a file that cannot be
  // created at rollover), KQLogCallbackException (a callback that returned
  // non-zero) and KQOutOfMemException.
  void log(KQLogging::verbosity_level_t level, KQLogging::component_t component, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // The new settings apply from the next message; append and keep-existing
  // from the next rollover. Path, format and open file stay.
  virtual void update(_logOptions options) = 0;

  // Closes the open file (preCloseEvent first) and opens path in the given
  // mode; returns the stream, which the writer owns. Null path: no file, null
  // returned. Throws KQFileSystemException when the file cannot be opened.
  FILE* createLogFile(const char* path, unsigned char append, unsigned char keepExisting);
  // Shifts the overflow files of name up by one, dropping the count-th, and
  // renames name to the first. Failures of remove and rename are ignored.
  void rolloverLogFiles(const char* name, int count);
  void handleRolloverEvent(const char* format, va_list args);
  bool rolloverThresholdReached(long long maxKB, const char* format, va_list args, long long current);

  // Write with the format and flush; a write of n > 0 characters that
  // reaches the file counts n + 1 bytes. Write errors are ignored otherwise.
  void logToFile(FILE* file, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logListToFile(FILE* file, const char* format, va_list args);
  void bytesWritten(int n);

  // The formatted text in a new buffer (caller frees with kq_free). length is
  // the text's size with its NUL, or the buffer's size when formatting gives
  // nothing or fails. Throws KQOutOfMemException.
  static char* allocateBuffer(const char* format, va_list args, int& length);
  // Formats the message and hands it to callback. A non-zero result makes
  // the writer forget callback (when it is the one lent) and throws
  // KQLogCallbackException with the result as its system error.
  void logToAppCallback(int (*callback)(char*), const char* format, va_list args);
  // Lends (or, with null, takes back) the application's callback.
  void requestAppCallback(int (*callback)(char*)) { mAppCallback = callback; }

  // The current time; zero when it cannot be read.
  static void getTimestamp(struct timeval& time);
  // Display names: "NONE" for 0, "???" for a value without one.
  static const char* getComponentString(KQLogging::component_t component);
  // "dbg+" above 8; "none" for a negative level.
  static const char* getVerbosityString(KQLogging::verbosity_level_t level);

  // The configured path (owned by the writer), or null.
  const char* getPath() const { return mPath; }
  int getVerbosityLevel() const { return mVerbosityLevel; }
  unsigned int getComponentFilter() const { return mComponentFilter; }
  long long getBytesWritten() const { return mBytesWritten; }
  bool hasLogFile() const { return mLogFile != nullptr; }

  KQLogBasic(const KQLogBasic&) = delete;
  KQLogBasic& operator=(const KQLogBasic&) = delete;

protected:
  KQLogBasic();

  // Writes one message into the open file (a lent callback takes messages
  // before they get here).
  virtual void logEvent(KQLogging::verbosity_level_t level, KQLogging::component_t component, const char* format,
                        va_list args) = 0;
  virtual void postOpenEvent();
  // Runs before every close of an open file.
  virtual void preCloseEvent();
  // Bytes each message adds beyond its text.
  virtual int getPrependLength();

  // Shared by the writers' constructors: the settings of state; the path is
  // a copy of its new log file name, else of its log path.
  void takeSettings(KQLoggingState* state, unsigned char append);
  // Shared by the writers' update: level outside 0..8 becomes 4.
  void takeSettings(const _logOptions& options, unsigned char append);
  void closeLogFile();

  FILE* mLogFile;
  // From kq_malloc.
  char* mPath;
  unsigned char mAppend;
  unsigned char mKeepExisting;
  int mVerbosityLevel;
  int mMaxOverflows;
  long long mMaxSizeInKb;
  long long mBytesWritten;
  unsigned int mComponentFilter;
  int (*mAppCallback)(char*);

private:
  void logList(KQLogging::verbosity_level_t level, KQLogging::component_t component, const char* format, va_list args);

  // Set while a freshly opened file gets its first lines (postOpenEvent):
  // they go into that file without starting a rollover.
  bool mOpeningFile;
};

#endif
