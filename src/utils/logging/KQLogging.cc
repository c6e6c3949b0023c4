// The logging facade: the environment's options and the option names, level
// and component filtering without a lock, lazy start on the first message,
// the shared message buffer, polling of the log state file, and the retry
// loop of the log calls.
#include "KQLogging.h"

#include <errno.h>
#include <limits.h>

#include <memory>

#include "KQError.h"
#include "KQException.h"
#include "KQLogBasic.h"
#include "KQLogComponentTable.h"
#include "KQLogFactory.h"
#include "KQLogShared.h"
#include "KQLoggingState.h"
#include "StCriticalSection.h"
#include "StLoggerReentry.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

// Level and filter in force before the first writer reports its own.
const int kInitialVerbosityLevel = KQLogging::LEVEL_DBG_PLUS;
const int kInitialMsgBufLen = 256;
// Growth of the shared message buffer after a message did not fit.
const int kMsgBufGrowth = 256;
const int kSecondsPerMinute = 60;

// Start values of the environment reader.
const int kDefaultPollIntervalInMins = 5;
const long long kDefaultMaxSizeInKb = 1048576;

// Filter list items are compared on at most this many characters.
const size_t kMaxFilterItemLength = 23;
const char kFilterSeparator = ',';

char kDefaultLogFile[] = "KQLog.txt";
const char kApplicationDebugMark[] = ";a";

const char* const kFormatNames[] = {"XML", "TAB"};
const int kFormatValues[] = {KQLogging::FORMAT_XML, KQLogging::FORMAT_TAB};
const char* const kCreationNames[] = {"OVERWRITE", "APPEND", "CREATE"};
const int kCreationValues[] = {KQLogging::CREATION_OVERWRITE, KQLogging::CREATION_APPEND, KQLogging::CREATION_CREATE};

// False before the facade's statics are built and after they are gone: log
// calls of other libraries' static initialisers and finalisers do nothing.
std::atomic<bool> sFacadeReady(false);

// The value of an environment variable that is set and not empty, else null.
char* envValue(const char* name) {
  char* value = kq_getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Lends the application's callback to the writer for one message.
class StLentCallback {
public:
  StLentCallback(KQLogBasic* writer, int (*callback)(char*)) : mWriter(writer), mLent(callback != nullptr) {
    if (mLent) {
      mWriter->requestAppCallback(callback);
    }
  }
  ~StLentCallback() {
    if (mLent) {
      mWriter->requestAppCallback(nullptr);
    }
  }
  StLentCallback(const StLentCallback&) = delete;
  StLentCallback& operator=(const StLentCallback&) = delete;

private:
  KQLogBasic* mWriter;
  bool mLent;
};

}  // namespace

// Takes the lock first and marks the thread after; undone in reverse order.
class KQLogging::StLoggerLock {
public:
  StLoggerLock() : mSection(&mLoggerLock), mMark() {}
  StLoggerLock(const StLoggerLock&) = delete;
  StLoggerLock& operator=(const StLoggerLock&) = delete;

private:
  StCriticalSection mSection;
  StLoggerReentry mMark;
};

// Marks the facade ready once its statics are built, and at unload stops
// logging before the factory and the lock are destroyed.
class KQLogging::StFacadeLifetime {
public:
  StFacadeLifetime() { sFacadeReady.store(true); }
  ~StFacadeLifetime() {
    sFacadeReady.store(false);
    mLoggingState.store(LOGGING_OFF);
    kq_free(mMsgBuf);
    mMsgBuf = nullptr;
  }
  StFacadeLifetime(const StFacadeLifetime&) = delete;
  StFacadeLifetime& operator=(const StFacadeLifetime&) = delete;
};

std::atomic<KQLogging::LoggingState> KQLogging::mLoggingState(KQLogging::LOGGING_NOT_STARTED);
std::atomic<int> KQLogging::mActiveVerbosityLevel(kInitialVerbosityLevel);
std::atomic<unsigned int> KQLogging::mActiveComponentFilter(KQLogging::ALL);
std::atomic<bool> KQLogging::mPollConfig(false);
int KQLogging::mPollConfig_IntervalInMin = -1;
struct timeval KQLogging::mPollConfig_TimeOfLastPollEvent = {0, 0};
bool KQLogging::mUseConfigFile = false;
bool KQLogging::mUseDefaultFile = false;
char* KQLogging::mMsgBuf = nullptr;
int KQLogging::mMsgBufLen = kInitialMsgBufLen;
// Built in this order and destroyed in reverse: the lifetime mark first,
// then the factory (closing the writer), then the lock.
KQMutex KQLogging::mLoggerLock;
KQLogFactory KQLogging::mLogFactory;
KQLogging::StFacadeLifetime KQLogging::sFacadeLifetime;

// ---- Options from the environment and option names ---------------------------

void KQLogging::GetEnvVarOptions(_logOptions& options) {
  options = _logOptions();
  options.format = FORMAT_TAB;
  options.level = LEVEL_DEBUG;
  options.creationMode = CREATION_OVERWRITE;
  options.maxOverflows = kDefaultMaxOverflows;
  options.pollIntervalInMins = kDefaultPollIntervalInMins;
  options.componentFilter = ALL;
  options.maxSizeInKb = kDefaultMaxSizeInKb;

  char* debugFile = envValue("KQLIBRARY_LOG_FILE_DEBUG");
  if (debugFile != nullptr) {
    const char* mark = kq_strstr(debugFile, kApplicationDebugMark);
    if (mark != nullptr) {
      const size_t length = static_cast<size_t>(mark - debugFile);
      options.newLogFileName = static_cast<char*>(kq_malloc(length + 1));
      if (options.newLogFileName != nullptr) {
        kq_memcpy(options.newLogFileName, debugFile, length);
        options.newLogFileName[length] = '\0';
      } else {
        options.logPath = debugFile;
      }
      options.append = 1;
    } else {
      options.logPath = debugFile;
    }
    const char* filter = envValue("KQLIBRARY_LOG_DEBUG_FILTER");
    if (filter != nullptr) {
      options.componentFilter = GetFilterOpts(filter);
    }
    return;
  }

  char* statePath = envValue("KQ_LOG_STATE_PATH");
  if (statePath != nullptr) {
    options.logStatePath = statePath;
    const char* interval = kq_getenv("KQ_LOG_STATE_POLL_INTERVAL");
    if (interval != nullptr) {
      options.pollIntervalInMins = static_cast<int>(kq_atoi(interval));
    }
  }

  const char* disable = kq_getenv("KQ_LOG_DISABLE_CALLBACK");
  if (disable != nullptr && kq_strcasecmp(disable, kTrueText) == 0) {
    options.disableCallback = 1;
  }

  char* logPath = kq_getenv("KQ_LOGPATH");
  if (logPath != nullptr) {
    options.logPath = *logPath != '\0' ? logPath : nullptr;
  } else {
    options.logPath = mUseDefaultFile ? kDefaultLogFile : nullptr;
  }

  const char* value = envValue("KQ_LOGLEVEL");
  options.level = value != nullptr ? GetLevelOpt(value) : LEVEL_DEBUG;

  value = envValue("KQ_LOGFILTER");
  if (value != nullptr) {
    options.componentFilter = GetFilterOpts(value);
  }

  value = envValue("KQ_LOGFORMAT");
  options.format = value != nullptr ? GetFormatOpt(value) : FORMAT_TAB;

  value = envValue("KQ_LOGKEEP");
  options.creationMode = value != nullptr ? GetCreationOpt(value) : CREATION_OVERWRITE;

  value = envValue("KQ_LOG_MAX_SIZE");
  if (value != nullptr && kq_atoi(value) != 0) {
    options.maxSizeInKb = kq_atoi(value);
  } else if (value != nullptr && kq_strcmp(value, kZeroText) == 0) {
    options.maxSizeInKb = 0;
  }

  value = envValue("KQ_LOG_MAX_OVERFLOWS");
  if (value != nullptr) {
    const int count = static_cast<int>(kq_atoi(value));
    options.maxOverflows = count != 0 ? count : kDefaultMaxOverflows;
  }

  if (options.creationMode == CREATION_APPEND && options.format == FORMAT_XML) {
    options.creationMode = CREATION_CREATE;
  }
  options.append = options.creationMode == CREATION_APPEND ? 1 : 0;
  options.keepExisting = options.creationMode == CREATION_CREATE ? 1 : 0;
}

void KQLogging::GetDefaultOptions(_logOptions& options) { GetEnvVarOptions(options); }

unsigned int KQLogging::GetFilterOpts(const char* list) {
  if (list == nullptr) {
    return 0;
  }
  unsigned int mask = 0;
  const char* item = list;
  for (;;) {
    const char* end = kq_strchr(item, kFilterSeparator);
    if (end == nullptr) {
      end = item + kq_strlen(item);
    }
    size_t length = static_cast<size_t>(end - item);
    if (length > kMaxFilterItemLength) {
      length = kMaxFilterItemLength;
    }
    for (int i = 0; length > 0 && i < kKQLogComponentCount; ++i) {
      const char* name = kKQLogComponentTable[i].filterName;
      if (kq_strlen(name) == length && kq_strncasecmp(name, item, length) == 0) {
        mask |= kKQLogComponentTable[i].bits;
        break;
      }
    }
    if (*end == '\0') {
      return mask;
    }
    item = end + 1;
  }
}

int KQLogging::GetLevelOpt(const char* text) {
  const long value = kq_atoi(text);
  if (value == 0) {
    return kq_strcmp(text, kZeroText) == 0 ? LEVEL_NONE : LEVEL_LOG;
  }
  if (value < LEVEL_NONE || value > LEVEL_DBG_PLUS) {
    return LEVEL_DEBUG;
  }
  return static_cast<int>(value);
}

int KQLogging::GetFormatOpt(const char* name) {
  for (size_t i = 0; name != nullptr && i < sizeof(kFormatNames) / sizeof(kFormatNames[0]); ++i) {
    if (kq_strcasecmp(name, kFormatNames[i]) == 0) {
      return kFormatValues[i];
    }
  }
  return FORMAT_XML;
}

int KQLogging::GetCreationOpt(const char* name) {
  for (size_t i = 0; name != nullptr && i < sizeof(kCreationNames) / sizeof(kCreationNames[0]); ++i) {
    if (kq_strcasecmp(name, kCreationNames[i]) == 0) {
      return kCreationValues[i];
    }
  }
  return CREATION_OVERWRITE;
}

char* KQLogging::FilterOptsToString(unsigned int mask) {
  const char* allName = nullptr;
  size_t size = 0;
  for (int i = 0; i < kKQLogComponentCount; ++i) {
    const KQLogComponentName& row = kKQLogComponentTable[i];
    if (row.bits == ALL) {
      allName = row.filterName;
    } else if ((row.bits & mask) != 0) {
      size += kq_strlen(row.filterName) + 1;
    }
  }
  if (mask == ALL) {
    char* text = kq_strdup(allName);
    if (text == nullptr) {
      throwOutOfMemory();
    }
    return text;
  }
  if (size == 0) {
    return nullptr;
  }
  char* text = static_cast<char*>(kq_malloc(size));
  if (text == nullptr) {
    throwOutOfMemory();
  }
  char* out = text;
  for (int i = 0; i < kKQLogComponentCount; ++i) {
    const KQLogComponentName& row = kKQLogComponentTable[i];
    if (row.bits != ALL && (row.bits & mask) != 0) {
      if (out != text) {
        *out++ = kFilterSeparator;
      }
      const size_t length = kq_strlen(row.filterName);
      kq_memcpy(out, row.filterName, length);
      out += length;
    }
  }
  *out = '\0';
  return text;
}

const char* KQLogging::FormatOptToString(int format) {
  for (size_t i = 0; i < sizeof(kFormatValues) / sizeof(kFormatValues[0]); ++i) {
    if (kFormatValues[i] == format) {
      return kFormatNames[i];
    }
  }
  return nullptr;
}

const char* KQLogging::CreationOptToString(int mode) {
  for (size_t i = 0; i < sizeof(kCreationValues) / sizeof(kCreationValues[0]); ++i) {
    if (kCreationValues[i] == mode) {
      return kCreationNames[i];
    }
  }
  return nullptr;
}

// ---- Writing messages ----------------------------------------------------------

bool KQLogging::passesFilter(verbosity_level_t level, component_t component) {
  return level <= mActiveVerbosityLevel.load(std::memory_order_relaxed) &&
         (component & mActiveComponentFilter.load(std::memory_order_relaxed)) != 0;
}

void KQLogging::refreshPollSettings() {
  const _logOptions options = mLogFactory.getLogState()->getLogOptions();
  mUseConfigFile = options.logStatePath != nullptr && *options.logStatePath != '\0';
  mPollConfig_IntervalInMin = options.pollIntervalInMins;
  mPollConfig.store(mUseConfigFile && mPollConfig_IntervalInMin >= 0);
}

void KQLogging::refreshActiveFilter(const KQLogBasic* writer) {
  mActiveVerbosityLevel.store(writer->getVerbosityLevel());
  mActiveComponentFilter.store(writer->getComponentFilter());
}

void KQLogging::refreshActiveFilter(const _logOptions& options) {
  mActiveVerbosityLevel.store(options.level);
  mActiveComponentFilter.store(options.componentFilter);
}

// Runs on the first message: finds the writer that the options ask for.
// Without a configured log file or a registered callback there is none, and
// logging turns off (until it is started explicitly).
bool KQLogging::startLazily() {
  StLoggerLock lock;
  const LoggingState state = mLoggingState.load();
  if (state != LOGGING_NOT_STARTED) {
    return state == LOGGING_ON;
  }
  KQLogBasic* writer = mLogFactory.GetInstance(1);
  refreshPollSettings();
  resetPollTime();
  if (writer == nullptr) {
    mLoggingState.store(LOGGING_OFF);
    return false;
  }
  mLoggingState.store(LOGGING_ON);
  refreshActiveFilter(writer);
  return true;
}

void KQLogging::collapsePercent(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    *out++ = *in;
    if (in[0] == '%' && in[1] == '%') {
      ++in;
    }
  }
  *out = '\0';
}

bool KQLogging::formatMessage(const char* format, va_list args) {
  if (mMsgBuf == nullptr) {
    mMsgBuf = static_cast<char*>(kq_malloc(static_cast<size_t>(mMsgBufLen)));
    if (mMsgBuf == nullptr) {
      throwOutOfMemory();
    }
  }
  const int n = kq_vsnprintf(mMsgBuf, static_cast<size_t>(mMsgBufLen) - 1, format, args);
  if (n >= 0 && n < mMsgBufLen - 1) {
    return true;
  }
  kq_free(mMsgBuf);
  mMsgBuf = nullptr;
  if (mMsgBufLen <= INT_MAX - kMsgBufGrowth) {
    mMsgBufLen += kMsgBufGrowth;
  }
  return false;
}

void KQLogging::writeMessage(KQLogBasic* writer, verbosity_level_t level, component_t component) {
  // The writer writes the text as it stands: it is an argument, never a
  // format, so outside text in it cannot read arguments that are not there.
  collapsePercent(mMsgBuf);
  {
    StLentCallback lent(writer, mLogFactory.isAppCallbackMode() ? mLogFactory.getAppCallback() : nullptr);
    try {
      writer->log(level, component, "%s", mMsgBuf);
    } catch (KQException& e) {
      // Off before the last error is recorded: its own debug line must not
      // come back here.
      mLoggingState.store(LOGGING_OFF);
      e.addTrace("KQLogging::LogList(-,-,-,-)");
      KQError::SetError(e);
    }
  }
  refreshActiveFilter(writer);
}

bool KQLogging::LogList(verbosity_level_t level, component_t component, const char* format, va_list args) {
  if (!sFacadeReady.load() || StLoggerReentry::isActive()) {
    return true;
  }
  const LoggingState state = mLoggingState.load();
  if (state == LOGGING_OFF) {
    return true;
  }
  if (state == LOGGING_NOT_STARTED && !startLazily()) {
    return true;
  }
  if (!passesFilter(level, component)) {
    return true;
  }
  StLoggerLock lock;
  // Stopped while this thread waited for the lock.
  if (mLoggingState.load() == LOGGING_OFF) {
    return true;
  }
  KQLogBasic* writer = mLogFactory.GetInstance(1);
  refreshPollSettings();
  if (writer == nullptr) {
    return true;
  }
  if (!formatMessage(format, args)) {
    return false;
  }
  writeMessage(writer, level, component);
  return true;
}

namespace {

// The retry loop shared by every log call: LogList asks for another attempt
// when the message did not fit the shared buffer.
void logWithRetries(KQLogging::verbosity_level_t level, KQLogging::component_t component, const char* format,
                    va_list args, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    va_list copy;
    va_copy(copy, args);
    bool done = false;
    try {
      done = KQLogging::LogList(level, component, format, copy);
    } catch (...) {
      va_end(copy);
      throw;
    }
    va_end(copy);
    if (done) {
      return;
    }
  }
}

void logArguments(KQLogging::verbosity_level_t level, KQLogging::component_t component, int attempts,
                  const char* format, ...) __attribute__((format(printf, 4, 5)));

void logArguments(KQLogging::verbosity_level_t level, KQLogging::component_t component, int attempts,
                  const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    logWithRetries(level, component, format, args, attempts);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

}  // namespace

void KQLogging::Log(verbosity_level_t level, component_t component, const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    logWithRetries(level, component, format, args, kMaxLogAttempts);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void KQLogging::Log(int level, const char* message) {
  const verbosity_level_t messageLevel = static_cast<verbosity_level_t>(level);
  if (message == nullptr || mLoggingState.load() == LOGGING_OFF || !passesFilter(messageLevel, APP)) {
    return;
  }
  // The message is a format without arguments: formatted here by the same
  // rule as the writer's pass, it travels on as an argument.
  StMalloc text(kq_strdup(message));
  if (text.Get() == nullptr) {
    throwOutOfMemory();
  }
  collapsePercent(static_cast<char*>(text.Get()));
  logArguments(messageLevel, APP, kMaxLogAttempts, "%s", static_cast<const char*>(text.Get()));
}

void KQLogging::Debug(component_t component, const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    logWithRetries(LEVEL_DEBUG, component, format, args, kMaxLogAttempts);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void KQLogging::Debug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    logWithRetries(LEVEL_DEBUG, kNoComponent, format, args, kMaxLogAttempts);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

// ---- Control --------------------------------------------------------------------

void KQLogging::Start(KQLoggingState* state) {
  if (!sFacadeReady.load() || StLoggerReentry::isActive()) {
    return;
  }
  std::unique_ptr<KQLoggingState> defaults;
  if (state == nullptr) {
    defaults.reset(new KQLoggingState());
    state = defaults.get();
  }
  StLoggerLock lock;
  mLogFactory.applyOptions(state);
  mLoggingState.store(LOGGING_ON);
  const _logOptions options = mLogFactory.getLogState()->getLogOptions();
  mPollConfig_IntervalInMin = options.pollIntervalInMins;
  mPollConfig.store(options.pollIntervalInMins >= 0);
  mUseConfigFile = options.logStatePath != nullptr && *options.logStatePath != '\0';
  refreshActiveFilter(options);
}

void KQLogging::Stop() {
  if (!sFacadeReady.load() || StLoggerReentry::isActive()) {
    return;
  }
  StLoggerLock lock;
  mLoggingState.store(LOGGING_OFF);
  mLogFactory.CloseLog();
  mPollConfig.store(false);
  mPollConfig_IntervalInMin = -1;
  mLogFactory.getLogState()->setPollIntervalInMins(-1);
}

void KQLogging::UpdateConfig() {
  if (!sFacadeReady.load() || StLoggerReentry::isActive()) {
    return;
  }
  StLoggerLock lock;
  mLogFactory.UpdateConfig();
}

void KQLogging::RegisterCallback(int (*callback)(char*)) {
  if (!sFacadeReady.load() || StLoggerReentry::isActive()) {
    return;
  }
  StLoggerLock lock;
  mLogFactory.setAppCallback(callback);
}

// ---- Polling the log state file ---------------------------------------------------

bool KQLogging::isPollEvent() {
  if (mPollConfig_IntervalInMin < 0) {
    return false;
  }
  struct timeval now;
  if (kq_gettimeofday(&now) != 0) {
    return false;
  }
  const long long minutes =
      (static_cast<long long>(now.tv_sec) - static_cast<long long>(mPollConfig_TimeOfLastPollEvent.tv_sec)) /
      kSecondsPerMinute;
  if (minutes < mPollConfig_IntervalInMin) {
    return false;
  }
  mPollConfig_TimeOfLastPollEvent = now;
  return true;
}

void KQLogging::resetPollTime() {
  struct timeval now;
  if (kq_gettimeofday(&now) == 0) {
    mPollConfig_TimeOfLastPollEvent = now;
  }
}

bool KQLogging::isDebugLogging() {
  if (sFacadeReady.load() && mPollConfig.load() && !StLoggerReentry::isActive()) {
    StLoggerLock lock;
    if (mPollConfig.load() && isPollEvent()) {
      LoggingState state = mLoggingState.load();
      mLogFactory.pollLogStateFile(state);
      mLoggingState.store(state);
      refreshPollSettings();
      // The level test before the lock follows the file at once, not only
      // after the next message that passes the old one.
      refreshActiveFilter(mLogFactory.getLogState()->getLogOptions());
    }
  }
  const LoggingState state = mLoggingState.load();
  return state == LOGGING_ON || state == LOGGING_NOT_STARTED;
}

bool KQLogging::isDebugLogging(verbosity_level_t level, component_t component) {
  return passesFilter(level, component) && isDebugLogging();
}
