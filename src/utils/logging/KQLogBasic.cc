// The common part of the log writers: filtering, the log file and its
// rollover, byte counting and the application callback.
#include "KQLogBasic.h"

#include <errno.h>
#include <limits.h>

#include "KQException.h"
#include "KQLogComponentTable.h"
#include "KQLogShared.h"
#include "KQStringConversion.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

// Bytes per KB for turning the configured size limit into bytes; sizeLimit divides by it to test
// for overflow before multiplying.
const long long kBytesPerKB = 1024;
// First size of the buffer that allocateBuffer formats into.
const int kInitialFormatBufferSize = 1024;

// Names tried by CREATE before giving up: the path itself, then the path
// with a time stamp whose millisecond part counts up.
const int kMaxNewFileAttempts = 100;
// "." and two decimal ints of at most 11 characters each, and the NUL.
const int kTimeStampSuffixSize = 1 + 11 + 11 + 1;

// Put between the base name and the overflow number, so "logs/app.log" rolls into
// "logs/app_ovr1.log", "logs/app_ovr2.log" and so on.
const char kOverflowMark[] = "_ovr";

// Indexed by verbosity level; getVerbosityString clamps the index into 0..kHighestNamedLevel
// before reading it.
const char* const kLevelNames[] = {"none", "error", "warn", "log", "debug", "dbg1", "dbg2", "dbg3", "dbg+"};
const int kHighestNamedLevel = KQLogging::LEVEL_DBG_PLUS;

// Names that getComponentString falls back to when no table row has exactly the component's bits.
const char kNoComponentName[] = "NONE";
const char kStatsName[] = "STATS";
const char kUnknownComponentName[] = "???";

// Null and empty both count as unset, so an empty new log file name falls back to the log path in
// takeSettings.
bool isSet(const char* text) { return text != nullptr && *text != '\0'; }

// Levels outside the table fall back to debug.
int validLevel(int level) {
  return level >= KQLogging::LEVEL_NONE && level <= KQLogging::LEVEL_DBG_PLUS ? level : KQLogging::LEVEL_DEBUG;
}

// The file size limit in bytes without overflowing; a negative size limits
// below every count.
long long sizeLimit(long long maxKB) {
  // Testing against LLONG_MAX / 1024 catches the overflow before the multiplication could wrap;
  // such sizes saturate to LLONG_MAX.
  if (maxKB > LLONG_MAX / kBytesPerKB) {
    return LLONG_MAX;
  }
  // With -1 as the limit, any count of 0 or more reaches it, so rolloverThresholdReached reports
  // true for every message.
  if (maxKB < 0) {
    return -1;
  }
  return maxKB * kBytesPerKB;
}

// Sets a flag for the guard's life.
class StFlag {
public:
  // The destructor clears the flag, so it is cleared even when the guarded call throws.
  explicit StFlag(bool& flag) : mFlag(flag) { mFlag = true; }
  ~StFlag() { mFlag = false; }
  StFlag(const StFlag&) = delete;
  StFlag& operator=(const StFlag&) = delete;

private:
  bool& mFlag;
};

}  // namespace

// Defaults until takeSettings runs: debug level, every component, one overflow file, no size
// limit, no file and no callback.
KQLogBasic::KQLogBasic()
    : mLogFile(nullptr),
      mPath(nullptr),
      mAppend(0),
      mKeepExisting(0),
      mVerbosityLevel(KQLogging::LEVEL_DEBUG),
      mMaxOverflows(1),
      mMaxSizeInKb(KQLoggingState::kNoSizeLimit),
      mBytesWritten(0),
      mComponentFilter(KQLogging::ALL),
      mAppCallback(nullptr),
      mOpeningFile(false) {}

// The writer owns both the stream and the path; the file is closed directly, without
// preCloseEvent.
KQLogBasic::~KQLogBasic() {
  if (mLogFile != nullptr) {
    kq_fclose(mLogFile);
  }
  kq_free(mPath);
}

void KQLogBasic::takeSettings(KQLoggingState* state, unsigned char append) {
  // The new log file name wins over the log path; with neither set, mPath stays null and
  // createLogFile opens nothing.
  const char* source = isSet(state->getNewLogFileName()) ? state->getNewLogFileName() : state->getLogPath();
  if (isSet(source)) {
    mPath = kq_strdup(source);
    if (mPath == nullptr) {
      throwOutOfMemory();
    }
  }
  takeSettings(state->getLogOptions(), append);
  // Counting restarts here; createLogFile sets the count again from the file's size in append
  // mode.
  mBytesWritten = 0;
}

void KQLogBasic::takeSettings(const _logOptions& options, unsigned char append) {
  mAppend = append;
  mKeepExisting = options.keepExisting;
  mMaxOverflows = options.maxOverflows;
  mMaxSizeInKb = options.maxSizeInKb;
  mComponentFilter = options.componentFilter;
  mVerbosityLevel = validLevel(options.level);
}

void KQLogBasic::log(KQLogging::verbosity_level_t level, KQLogging::component_t component, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // logList may throw; va_end must still run before the exception leaves.
  try {
    logList(level, component, format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void KQLogBasic::logList(KQLogging::verbosity_level_t level, KQLogging::component_t component, const char* format,
                         va_list args) {
  // A message with component 0 shares no bit with any filter, so it is always dropped.
  if (level > mVerbosityLevel || (component & mComponentFilter) == 0) {
    return;
  }
  // The arguments are copied because measuring the message consumes them and they are needed again
  // below; the check is skipped while postOpenEvent writes a new file's first lines.
  if (mLogFile != nullptr && mMaxSizeInKb != KQLoggingState::kNoSizeLimit && !mOpeningFile) {
    va_list copy;
    va_copy(copy, args);
    try {
      handleRolloverEvent(format, copy);
    } catch (...) {
      va_end(copy);
      throw;
    }
    va_end(copy);
  }
  // A lent callback takes every message even when a file is open; the file sees nothing until it
  // is taken back.
  if (mAppCallback != nullptr) {
    logToAppCallback(mAppCallback, format, args);
  } else if (mLogFile != nullptr) {
    logEvent(level, component, format, args);
  }
}

void KQLogBasic::handleRolloverEvent(const char* format, va_list args) {
  if (mPath == nullptr) {
    return;
  }
  // Adds the writer's per-message overhead so the test matches what will actually be written.
  const long long current = mBytesWritten + getPrependLength();
  if (!rolloverThresholdReached(mMaxSizeInKb, format, args, current)) {
    return;
  }
  // Close before renaming so preCloseEvent still writes into the old file; with no overflow files
  // nothing is renamed, so append is forced off, since appending would reopen the same full file.
  closeLogFile();
  rolloverLogFiles(mPath, mMaxOverflows);
  mBytesWritten = 0;
  createLogFile(mPath, mMaxOverflows != 0 ? mAppend : 0, mKeepExisting);
}

bool KQLogBasic::rolloverThresholdReached(long long maxKB, const char* format, va_list args, long long current) {
  if (maxKB == KQLoggingState::kNoSizeLimit) {
    return false;
  }
  // Example: maxKB 1 gives limit 1024; current 1000 and a 30-character message give length 31, and
  // 31 >= 24 reports true.
  const long long limit = sizeLimit(maxKB);
  if (current >= limit) {
    return true;
  }
  int length = 0;
  va_list copy;
  va_copy(copy, args);
  char* text = nullptr;
  try {
    text = allocateBuffer(format, copy, length);
  } catch (...) {
    va_end(copy);
    throw;
  }
  va_end(copy);
  kq_free(text);
  // length includes the NUL, matching the n + 1 that logListToFile counts per write.
  return length > 0 && length >= limit - current;
}

void KQLogBasic::rolloverLogFiles(const char* name, int count) {
  if (count <= 0 || name == nullptr) {
    return;
  }
  // base is cut at the dot below, while name keeps the full path for the final rename and the
  // extension.
  StMalloc copy(kq_strdup(name));
  if (copy.Get() == nullptr) {
    throwOutOfMemory();
  }
  char* base = static_cast<char*>(copy.Get());
  // Only a '.' in the file name itself starts the extension: one in a
  // directory name would put the overflow files into another directory.
  char* lastSlash = kq_strrchr(base, '/');
  char* dot = kq_strrchr(lastSlash != nullptr ? lastSlash : base, '.');
  const char* extension = "";
  if (dot != nullptr) {
    // extension points into the uncut name at the dot's offset, so it keeps the '.':
    // "logs/app.log" gives base "logs/app" and extension ".log".
    extension = name + (dot - base);
    *dot = '\0';
  }
  const size_t size = kq_strlen(name) + kOverflowNameExtra;
  StMalloc from(kq_malloc(size));
  StMalloc to(kq_malloc(size));
  // Without buffers nothing is renamed; the caller still reopens the path.
  if (from.Get() == nullptr || to.Get() == nullptr) {
    return;
  }
  char* fromName = static_cast<char*>(from.Get());
  char* toName = static_cast<char*>(to.Get());
  struct stat status;
  // Counting down frees each target before it is used: with count 3, _ovr3 is removed, _ovr2
  // becomes _ovr3, _ovr1 becomes _ovr2; numbers whose files are missing are skipped.
  for (int i = count; i >= 1; --i) {
    kq_snprintf(fromName, size, "%s%s%i%s", base, kOverflowMark, i, extension);
    if (kq_stat(fromName, &status) != 0) {
      continue;
    }
    if (i == count) {
      kq_remove(fromName);
    } else {
      kq_snprintf(toName, size, "%s%s%i%s", base, kOverflowMark, i + 1, extension);
      kq_rename(fromName, toName);
    }
  }
  kq_snprintf(toName, size, "%s%s1%s", base, kOverflowMark, extension);
  kq_rename(name, toName);
}

FILE* KQLogBasic::createLogFile(const char* path, unsigned char append, unsigned char keepExisting) {
  closeLogFile();
  if (path == nullptr) {
    return nullptr;
  }
  FILE* file = nullptr;
  struct stat status;
  if (append) {
    // Append starts counting at the existing file's size, so a file already near the limit rolls
    // over on its first message; a missing file counts 0.
    mBytesWritten = kq_stat(path, &status) == 0 ? static_cast<long long>(status.st_size) : 0;
    file = kq_fopen(path, "a");
  } else if (keepExisting) {
    mBytesWritten = 0;
    struct timeval now;
    getTimestamp(now);
    const int seconds = static_cast<int>(now.tv_sec);
    const int milliseconds = static_cast<int>(now.tv_usec / kMicrosecondsPerMillisecond);
    const size_t size = kq_strlen(path) + kTimeStampSuffixSize;
    StMalloc nameBlock(kq_malloc(size));
    if (nameBlock.Get() == nullptr) {
      throwOutOfMemory();
    }
    char* stamped = static_cast<char*>(nameBlock.Get());
    for (int attempt = 0; attempt < kMaxNewFileAttempts; ++attempt) {
      const char* name = path;
      if (attempt > 0) {
        // Example: seconds 12, milliseconds 345, attempt 1 gives "app.log.12346"; if all 100 names
        // exist, file stays null and the exception below is thrown.
        kq_snprintf(stamped, size, "%s.%d%.3d", path, seconds, milliseconds + attempt);
        name = stamped;
      }
      // A failing stat means the name is free.
      if (kq_stat(name, &status) != 0) {
        file = kq_fopen(name, "a");
        break;
      }
    }
  } else {
    mBytesWritten = 0;
    file = kq_fopen(path, "w");
  }
  if (file == nullptr) {
    KQFileSystemException failure(0);
    failure.addTrace("KQLogBasic::createLogFile(%s,%d,%d)", KQStringConversion::toString(path), append, keepExisting);
    throw failure;
  }
  // The stream is stored before postOpenEvent so the writer's opening lines go into the new file,
  // and mOpeningFile keeps them from starting a rollover.
  mLogFile = file;
  StFlag opening(mOpeningFile);
  postOpenEvent();
  return mLogFile;
}

void KQLogBasic::closeLogFile() {
  if (mLogFile == nullptr) {
    return;
  }
  preCloseEvent();
  kq_fclose(mLogFile);
  mLogFile = nullptr;
}

void KQLogBasic::logToFile(FILE* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logListToFile(file, format, args);
  va_end(args);
}

void KQLogBasic::logListToFile(FILE* file, const char* format, va_list args) {
  if (file == nullptr) {
    return;
  }
  // Only text that reached the file counts toward the size limit: on a full
  // disk, counting lines that were never written would roll the real logs
  // over, each rollover deleting the oldest file.
  const int n = kq_vfprintf(file, format, args);
  // Nothing is counted when the write or the flush fails.
  if (n > 0 && kq_fflush(file) == 0) {
    bytesWritten(n + 1);
  }
}

void KQLogBasic::bytesWritten(int n) {
  if (mMaxSizeInKb != KQLoggingState::kNoSizeLimit) {
    mBytesWritten += n;
  }
}

char* KQLogBasic::allocateBuffer(const char* format, va_list args, int& length) {
  // One try at 1024 bytes; vsnprintf reports the full length, so a longer text gets a buffer of
  // exactly n + 1 and is formatted again from a fresh copy of the arguments.
  int size = kInitialFormatBufferSize;
  StMalloc block(kq_malloc(size));
  if (block.Get() == nullptr) {
    throwOutOfMemory();
  }
  va_list attempt;
  va_copy(attempt, args);
  int n = kq_vsnprintf(static_cast<char*>(block.Get()), size, format, attempt);
  va_end(attempt);
  if (n >= size && n < INT_MAX) {
    void* bigger = kq_realloc(block.Get(), static_cast<size_t>(n) + 1);
    if (bigger == nullptr) {
      throwOutOfMemory();
    }
    block.Set(bigger);
    size = n + 1;
    va_copy(attempt, args);
    n = kq_vsnprintf(static_cast<char*>(block.Get()), size, format, attempt);
    va_end(attempt);
  }
  char* text = static_cast<char*>(block.Get());
  // Example: "hello" gives n 5 and length 6; an empty result or a failure gives length 1024, a
  // failure also an empty string.
  if (n > 0 && n < size) {
    length = n + 1;
  } else {
    length = size;
    if (n < 0) {
      text[0] = '\0';
    }
  }
  // Ownership passes to the caller, who frees it with kq_free.
  return static_cast<char*>(block.release());
}

void KQLogBasic::logToAppCallback(int (*callback)(char*), const char* format, va_list args) {
  int length = 0;
  StMalloc text(allocateBuffer(format, args, length));
  if (length <= 0) {
    return;
  }
  const int result = callback(static_cast<char*>(text.Get()));
  if (result != 0) {
    // Only the lent callback is forgotten, so the next message goes to the file; one passed in
    // directly is left alone.
    if (mAppCallback == callback) {
      mAppCallback = nullptr;
    }
    KQLogCallbackException failure(result);
    throw failure;
  }
}

void KQLogBasic::getTimestamp(struct timeval& time) {
  if (kq_gettimeofday(&time) != 0) {
    time.tv_sec = 0;
    time.tv_usec = 0;
  }
}

const char* KQLogBasic::getComponentString(KQLogging::component_t component) {
  for (int i = 0; i < kKQLogComponentCount; ++i) {
    if (kKQLogComponentTable[i].bits == component) {
      return kKQLogComponentTable[i].displayName;
    }
  }
  if (component == KQLogging::kNoComponent) {
    return kNoComponentName;
  }
  if (component == KQLogging::STATS) {
    return kStatsName;
  }
  return kUnknownComponentName;
}

const char* KQLogBasic::getVerbosityString(KQLogging::verbosity_level_t level) {
  // Negative levels give "none", levels above the highest named one "dbg+".
  if (level < KQLogging::LEVEL_NONE) {
    return kLevelNames[KQLogging::LEVEL_NONE];
  }
  return kLevelNames[level > kHighestNamedLevel ? kHighestNamedLevel : level];
}

// Default hooks do nothing; the writers override them.
void KQLogBasic::postOpenEvent() {}

void KQLogBasic::preCloseEvent() {}

int KQLogBasic::getPrependLength() { return 0; }
