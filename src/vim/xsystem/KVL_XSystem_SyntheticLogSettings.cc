/*
 * Keeps the process-wide logging level, verbosity and path behind one mutex and forwards changes
 * to the core's logging. Each setter updates the stored values and copies them under the lock. It
 * then starts or stops core logging after releasing the lock, using that copy. resetToDefaults
 * reads the core's defaults and stores them without starting or stopping logging.
 */
#include "KVL_XSystem_SyntheticLogSettings.h"

#include <cstring>

#include "KQAPI_Access.h"
#include "KQMutex.h"
#include "StCriticalSection.h"
#include "VIM_Exceptions.h"

const char KVL_XSystem_SyntheticLogSettings::kDefaultLogFile[] = "orvala_vim.log";

static_assert(KVL_XSystem_SyntheticLogSettings::kPathSize == KQAPI_Access::kLogPathSize, "one log path size");

namespace {

// The process's settings, zero or empty at load.
struct LogSettingsValues {
  // Setters keep level and verbosity within 0..kMaxLevel; resetToDefaults stores the core's
  // defaults as they come.
  int64_t level = 0;
  int64_t verbosity = 0;
  // setPath stores only paths shorter than kPathSize.
  char path[KVL_XSystem_SyntheticLogSettings::kPathSize] = {};
};

KQMutex sLogSettingsMutex;
LogSettingsValues sLogSettings;

// What a change asks of the core, decided under the lock and done after it
// with the values as they were then.
enum class LogSettingsAction { kNone, kStart, kStop };

// Returns a copy, so readers hold the lock only while copying.
LogSettingsValues logSettingsSnapshot() {
  StCriticalSection guard(&sLogSettingsMutex);
  return sLogSettings;
}

void logSettingsApply(LogSettingsAction action, LogSettingsValues& values) {
  if (action == LogSettingsAction::kStop) {
    KQAPI_Access::KQLogging_Stop();
  } else if (action == LogSettingsAction::kStart) {
    // The core takes the low 32 bits; stored values lie within 0..kMaxLevel.
    KQAPI_Access::KQLogging_Start(static_cast<KQLogLevel>(static_cast<int32_t>(values.level)),
                                  static_cast<KQLogLevel>(static_cast<int32_t>(values.verbosity)), values.path);
  }
}

// Stores value into the member and says what the core must do.
void logSettingsSetLevelOf(int64_t LogSettingsValues::*member, int64_t value) {
  LogSettingsAction action = LogSettingsAction::kNone;
  LogSettingsValues values;
  {
    StCriticalSection guard(&sLogSettingsMutex);
    // Zero or a negative value turns logging off and is stored as 0. The stop is requested even
    // when the value already was 0.
    if (value <= 0) {
      sLogSettings.*member = 0;
      action = LogSettingsAction::kStop;
    } else {
      // Values above kMaxLevel are clamped. The core is restarted only when the stored value
      // changes, so setting the same level twice calls the core once.
      const int64_t stored = value > KVL_XSystem_SyntheticLogSettings::kMaxLevel
                                 ? KVL_XSystem_SyntheticLogSettings::kMaxLevel
                                 : value;
      if (stored != sLogSettings.*member) {
        sLogSettings.*member = stored;
        action = LogSettingsAction::kStart;
      }
    }
    // This copy is what logSettingsApply hands to the core, so the core is never called while the
    // lock is held.
    values = sLogSettings;
  }
  logSettingsApply(action, values);
}

}  // namespace

void KVL_XSystem_SyntheticLogSettings::resetToDefaults() {
  char path[kPathSize] = {};
  long long level = 0;
  long long verbosity = 0;
  // The core is asked before the lock is taken; if the call raises, the stored settings stay as
  // they were.
  KQAPI_Access::KQLogging_GetDefaults(path, level, verbosity);
  StCriticalSection guard(&sLogSettingsMutex);
  sLogSettings.level = level;
  sLogSettings.verbosity = verbosity;
  // An empty default path falls back to kDefaultLogFile.
  if (path[0] == '\0') {
    std::memcpy(sLogSettings.path, kDefaultLogFile, sizeof(kDefaultLogFile));
  } else {
    std::memcpy(sLogSettings.path, path, sizeof(path));
  }
}

int64_t KVL_XSystem_SyntheticLogSettings::getLevel() { return logSettingsSnapshot().level; }

int64_t KVL_XSystem_SyntheticLogSettings::getVerbosity() { return logSettingsSnapshot().verbosity; }

void KVL_XSystem_SyntheticLogSettings::getPath(char* path) {
  const LogSettingsValues values = logSettingsSnapshot();
  std::memcpy(path, values.path, sizeof(values.path));
}

void KVL_XSystem_SyntheticLogSettings::setLevel(int64_t level) {
  logSettingsSetLevelOf(&LogSettingsValues::level, level);
}

void KVL_XSystem_SyntheticLogSettings::setVerbosity(int64_t verbosity) {
  logSettingsSetLevelOf(&LogSettingsValues::verbosity, verbosity);
}

void KVL_XSystem_SyntheticLogSettings::setPath(const char* path) {
  if (path == nullptr) {
    throw VIMInvalidParamException();
  }
  // strnlen stops at kPathSize, so a path with no terminator within kPathSize bytes counts as too
  // long. A path of kPathSize - 1 bytes still fits with its terminator.
  const size_t length = strnlen(path, kPathSize);
  if (length >= static_cast<size_t>(kPathSize)) {
    throw VIMInvalidParamException();
  }
  LogSettingsValues values;
  {
    StCriticalSection guard(&sLogSettingsMutex);
    // An unchanged path leaves the core alone.
    if (std::strcmp(sLogSettings.path, path) == 0) {
      return;
    }
    std::memcpy(sLogSettings.path, path, length + 1);
    values = sLogSettings;
  }
  // A new path always restarts logging with the stored level and verbosity, even after logging was
  // stopped.
  logSettingsApply(LogSettingsAction::kStart, values);
}
