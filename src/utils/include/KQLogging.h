/*
 * The process-wide logging facade through which every library of the system
 * logs. Each message names a verbosity level and a component; the facade drops
 * what the active level or component filter excludes, formats the rest into a
 * shared message buffer and hands it to the current log writer (KQLogFactory),
 * which writes a TAB or XML log file or passes the text to the application's
 * callback.
 *
 * Options come from the environment (KQ_LOGPATH, KQ_LOGLEVEL, KQ_LOGFILTER,
 * KQ_LOGFORMAT, KQ_LOGKEEP, KQ_LOG_MAX_SIZE, KQ_LOG_MAX_OVERFLOWS,
 * KQ_LOG_DISABLE_CALLBACK, KQ_LOG_STATE_PATH, KQ_LOG_STATE_POLL_INTERVAL, or
 * KQLIBRARY_LOG_FILE_DEBUG with KQLIBRARY_LOG_DEBUG_FILTER), from a log
 * state file ("KQLogState.cfg" in the working directory when the library
 * loads, or the file KQ_LOG_STATE_PATH names; the state file in force is
 * re-read at the poll interval), or from a KQLoggingState passed to Start.
 * Logging starts by itself on the first message when the options allow it;
 * with no log file configured and no callback registered, the first message
 * finds no writer and logging stays off until Start.
 *
 * Message text: the format and its arguments are formatted once; the result
 * is written as it stands except that "%%" stands for one '%'. Any other '%'
 * is written literally and never read as a conversion, so outside text can
 * do no harm in a message. A caller that must reproduce a text exactly
 * (one that may itself hold "%%") passes it through
 * KQStringConversion::removePercent before using it as an argument.
 * Log(int, const char*) takes the application's text as a format without
 * arguments under the same rule.
 *
 * Thread-safety: thread-safe. The state, level and filter tests run without a
 * lock; everything past them runs under mLoggerLock, which is not recursive.
 * A thread that is already inside the logger (an application callback, or
 * anything the writer calls while it holds the lock) does not re-enter it:
 * its log calls are dropped, isDebugLogging answers without polling, and its
 * Start, Stop, UpdateConfig and RegisterCallback calls do nothing. A callback
 * that logs therefore loses those messages instead of deadlocking.
 */
#ifndef KQLOGGING_H
#define KQLOGGING_H

#include <stdarg.h>
#include <sys/time.h>

#include <atomic>

#include "KQMutex.h"
#include "KQUtilsExport.h"

struct _logOptions;
class KQLogBasic;
class KQLoggingState;
class KQLogFactory;

class KQUTILS_API KQLogging {
public:
  // A message is written when its level is not above the active level.
  enum verbosity_level_t : int {
    LEVEL_NONE = 0,
    LEVEL_ERROR = 1,
    LEVEL_WARN = 2,
    LEVEL_LOG = 3,
    LEVEL_DEBUG = 4,
    LEVEL_DBG1 = 5,
    LEVEL_DBG2 = 6,
    LEVEL_DBG3 = 7,
    LEVEL_DBG_PLUS = 8
  };

  // Component bits; a message is written when its component shares a bit
  // with the active filter.
  enum component_t : unsigned int {
    POOL = 0x1,
    RETRY = 0x2,
    XML = 0x4,
    API = 0x8,
    NET = 0x10,
    TRANSACTION = 0x20,
    PACKET = 0x40,
    EXCEPTION = 0x80,
    REFS = 0x100,
    DODE = 0x200,
    STREAM = 0x400,
    CSOD = 0x800,
    CSO = 0x1000,
    MD5 = 0x2000,
    APP = 0x4000,
    CSO_STORAGE_UNIT = 0x8000,
    CSO_REPLICATOR = 0x10000,
    CSO_TRANSACTIONS = 0x20000,
    SHA = 0x40000,
    LIB = 0x80000,
    QDN = 0x100000,
    CORE = 0x200000,
    STATS = 0x10000000,
    SCRATCH = 0x40000000,
    // Every bit but REFS: REFS messages are written only when named.
    ALL = 0xFFFFFEFF
  };

  // Log file formats (KQ_LOGFORMAT).
  enum log_format_t : int { FORMAT_XML = 1, FORMAT_TAB = 2 };

  // What opening the log file does to an existing one (KQ_LOGKEEP).
  enum creation_mode_t : int {
    CREATION_OVERWRITE = 1,  // truncate it
    CREATION_APPEND = 2,     // write behind its content
    CREATION_CREATE = 3      // leave it and write a new file beside it
  };

  enum LoggingState { LOGGING_OFF = 0, LOGGING_ON = 1, LOGGING_NOT_STARTED = 2 };

  // The component of messages logged without one. It meets no filter bit.
  static const component_t kNoComponent = static_cast<component_t>(0);

  // Starts logging with state's options (the caller keeps state), or with the
  // options of a new KQLoggingState() when state is null.
  static void Start(KQLoggingState* state);
  // Stops logging and closes the writer; nothing more is written until Start.
  static void Stop();
  // Re-reads the environment and applies it to the open writer.
  static void UpdateConfig();
  // The application's callback receives every written message (a C string
  // the callback must not keep) instead of the file, unless the options
  // disable callbacks. A non-zero result turns logging off and becomes the
  // thread's last error (KQLogCallbackException). Null unregisters.
  static void RegisterCallback(int (*callback)(char*));

  // Logs one printf-style message.
  static void Log(verbosity_level_t level, component_t component, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // Logs an application message under APP; the message is a format without
  // arguments (see the top comment).
  static void Log(int level, const char* message);
  // Log at level debug.
  static void Debug(component_t component, const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Log at level debug under kNoComponent, which no filter meets: such
  // messages take part in the lazy start but are never written.
  static void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // One attempt at writing a message: false only when it did not fit the
  // shared buffer (which has then grown), so that the caller tries again.
  // Throws KQOutOfMemException when the shared buffer cannot be allocated.
  static bool LogList(verbosity_level_t level, component_t component, const char* format, va_list args);

  // Polls the state file when that is due, then answers whether logging is
  // on or not yet started.
  static bool isDebugLogging();
  // Whether a message of this level and component would be written; callers
  // use it to skip building expensive messages.
  static bool isDebugLogging(verbosity_level_t level, component_t component);

  // Options from the environment. A new log file name in the record is the
  // caller's (kq_free); the other two paths point into the environment or
  // constant text.
  static void GetEnvVarOptions(_logOptions& options);
  static void GetDefaultOptions(_logOptions& options);

  // Comma-separated filter names (any case) to a component mask; unknown
  // names count for nothing, null gives 0.
  static unsigned int GetFilterOpts(const char* list);
  // A level text (not null): its number when that is 0 to 8 (0 only for
  // "0"), LEVEL_LOG for a text that is not a number, else LEVEL_DEBUG.
  static int GetLevelOpt(const char* text);
  // "XML" or "TAB" in any case; any other name gives FORMAT_XML.
  static int GetFormatOpt(const char* name);
  // "OVERWRITE", "APPEND" or "CREATE" in any case; any other gives OVERWRITE.
  static int GetCreationOpt(const char* name);
  // The filter names that mask meets, in table order, joined by ","; "ALL"
  // for ALL; null when it meets none. The caller frees it with kq_free.
  // Throws KQOutOfMemException.
  static char* FilterOptsToString(unsigned int mask);
  // Constant names, or null for an unknown value.
  static const char* FormatOptToString(int format);
  static const char* CreationOptToString(int mode);

  // The poll clock. The facade calls them under mLoggerLock.
  static bool isPollEvent();
  static void resetPollTime();

private:
  // Attempts of one log call before it drops a message that does not fit.
  static const int kMaxLogAttempts = 5;

  // Takes mLoggerLock and marks the calling thread as inside the logger.
  class StLoggerLock;
  // Opens the facade once its statics are built and closes it at unload.
  class StFacadeLifetime;

  static bool passesFilter(verbosity_level_t level, component_t component);
  static bool startLazily();
  // The following run under mLoggerLock.
  static void refreshPollSettings();
  static void refreshActiveFilter(const KQLogBasic* writer);
  static void refreshActiveFilter(const _logOptions& options);
  // Formats into the shared buffer; false (the buffer has grown) when the
  // text did not fit.
  static bool formatMessage(const char* format, va_list args);
  // Hands the shared buffer's text to writer; a writer failure turns logging
  // off and becomes the thread's last error.
  static void writeMessage(KQLogBasic* writer, verbosity_level_t level, component_t component);
  // Writes text as the logger writes a formatted message: "%%" becomes '%'.
  // Works in place (the text never grows).
  static void collapsePercent(char* text);

  // Read without the lock on every call, written only under mLoggerLock.
  static std::atomic<LoggingState> mLoggingState;
  static std::atomic<int> mActiveVerbosityLevel;
  static std::atomic<unsigned int> mActiveComponentFilter;
  static std::atomic<bool> mPollConfig;

  // The rest is used only under mLoggerLock.
  static int mPollConfig_IntervalInMin;
  static struct timeval mPollConfig_TimeOfLastPollEvent;
  static bool mUseConfigFile;
  // Log to "KQLog.txt" when KQ_LOGPATH is unset; nothing sets it.
  static bool mUseDefaultFile;
  // From kq_malloc; mMsgBufLen bytes.
  static char* mMsgBuf;
  static int mMsgBufLen;
  static KQMutex mLoggerLock;
  static KQLogFactory mLogFactory;
  static StFacadeLifetime sFacadeLifetime;
};

#endif
