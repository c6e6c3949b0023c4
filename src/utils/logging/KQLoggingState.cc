// Logging options and the log state file.
#include "KQLoggingState.h"

#include <errno.h>

#include "KQException.h"
#include "KQLogShared.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

const char kContainerName[] = "KQLoggingState";

// Property keys of the state file, read by loadFile and written back by writeToFile.
const char kLogPathKey[] = "KQ_LOGPATH";
const char kLevelKey[] = "KQ_LOGLEVEL";
const char kFormatKey[] = "KQ_LOGFORMAT";
const char kFilterKey[] = "KQ_LOGFILTER";
const char kKeepKey[] = "KQ_LOGKEEP";
const char kDisableCallbackKey[] = "KQ_LOG_DISABLE_CALLBACK";
const char kPollIntervalKey[] = "KQ_LOG_STATE_POLL_INTERVAL";
const char kMaxSizeKey[] = "KQ_LOG_MAX_SIZE";
const char kMaxOverflowsKey[] = "KQ_LOG_MAX_OVERFLOWS";

// Written for a set disableCallback; loadFile accepts kTrueText in any letter case.
const char kWrittenTrueText[] = "TRUE";
// Written by writeToFile for kNoSizeLimit, so that parseFileSize reads it back as no limit.
const char kUnboundedSizeText[] = "KQ_LOG_SIZE_UNBOUNDED";

// A copy from kq_malloc, or null for null.
char* copyTextOrNull(const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  // Every copy comes from kq_strdup, so cleanupLogOptions can free every path with kq_free.
  char* copy = kq_strdup(text);
  if (copy == nullptr) {
    throwOutOfMemory();
  }
  return copy;
}

// Replaces an owned path by a copy of text.
void replacePath(char*& path, const char* text) {
  // The copy is made before the old path is freed, so text may be the old path itself, and an
  // out-of-memory throw leaves the old path in place.
  char* copy = copyTextOrNull(text);
  kq_free(path);
  path = copy;
}

// A size text of the state file: -1 (no limit) for the unbounded marker or a
// text that is not a number, 0 only for "0".
long long parseFileSize(const char* text) {
  if (text == nullptr || kq_strcasecmp(text, kUnboundedSizeText) == 0) {
    return KQLoggingState::kNoSizeLimit;
  }
  // For example "2048" gives 2048; "abc", which kq_atoll reads as 0, is not the zero text, so it
  // gives kNoSizeLimit.
  const long long value = kq_atoll(text);
  if (value != 0) {
    return value;
  }
  return kq_strcmp(text, kZeroText) == 0 ? 0 : KQLoggingState::kNoSizeLimit;
}

// The flags of the creation mode; APPEND is not possible with XML.
void applyCreationMode(_logOptions& options) {
  // A file that asks for APPEND with the XML format is created anew instead.
  if (options.creationMode == KQLogging::CREATION_APPEND && options.format == KQLogging::FORMAT_XML) {
    options.creationMode = KQLogging::CREATION_CREATE;
  }
  // OVERWRITE sets both flags to 0; each of the other two modes sets exactly one of them.
  options.append = options.creationMode == KQLogging::CREATION_APPEND ? 1 : 0;
  options.keepExisting = options.creationMode == KQLogging::CREATION_CREATE ? 1 : 0;
}

int creationModeFor(unsigned char append, unsigned char keepExisting) {
  // keepExisting wins: append 1 with keepExisting 1 gives CREATE, and append 1 with keepExisting 0
  // gives APPEND.
  if (keepExisting) {
    return KQLogging::CREATION_CREATE;
  }
  return append ? KQLogging::CREATION_APPEND : KQLogging::CREATION_OVERWRITE;
}

}  // namespace

KQLoggingState::KQLoggingState() : mProperties(kContainerName), mOptions() { loadDefaults(); }

KQLoggingState::KQLoggingState(const char* path) : mProperties(kContainerName), mOptions() {
  try {
    loadFile(path);
  } catch (...) {
    // No destructor runs when a constructor throws, so the paths already copied are freed here.
    cleanupLogOptions();
    throw;
  }
}

KQLoggingState::~KQLoggingState() { cleanupLogOptions(); }

void KQLoggingState::setPath(const char* path) { replacePath(mOptions.logPath, path); }

void KQLoggingState::setLogStatePath(const char* path) { replacePath(mOptions.logStatePath, path); }

void KQLoggingState::setNewLogFileName(const char* name) { replacePath(mOptions.newLogFileName, name); }

void KQLoggingState::setAppend(unsigned char append) {
  mOptions.append = append;
  // The mode is derived again so that creationMode and the two flags never disagree.
  mOptions.creationMode = creationModeFor(append, mOptions.keepExisting);
}

void KQLoggingState::setKeepExisting(unsigned char keepExisting) {
  mOptions.keepExisting = keepExisting;
  mOptions.creationMode = creationModeFor(mOptions.append, keepExisting);
}

void KQLoggingState::setLogOptions(_logOptions options) {
  // Copied before the old paths go: options may point at them.
  StMalloc logPath(copyTextOrNull(options.logPath));
  // If one of these copies throws, the StMalloc holders free the earlier copies, and the state is
  // unchanged because nothing has been cleaned up yet.
  StMalloc newLogFileName(copyTextOrNull(options.newLogFileName));
  StMalloc logStatePath(copyTextOrNull(options.logStatePath));
  cleanupLogOptions();
  // Every other field is taken as it comes; only the three paths become this state's own copies,
  // and the caller keeps its own.
  mOptions = options;
  mOptions.logPath = static_cast<char*>(logPath.release());
  mOptions.newLogFileName = static_cast<char*>(newLogFileName.release());
  mOptions.logStatePath = static_cast<char*>(logStatePath.release());
}

void KQLoggingState::cleanupLogOptions() {
  kq_free(mOptions.logPath);
  kq_free(mOptions.newLogFileName);
  kq_free(mOptions.logStatePath);
  // Nulled so that repeated cleanups, later replacements and isEnabled all see no path.
  mOptions.logPath = nullptr;
  mOptions.newLogFileName = nullptr;
  mOptions.logStatePath = nullptr;
}

bool KQLoggingState::isEnabled() const {
  // Logging counts as enabled when either a log path or a new log file name is set and non-empty.
  return (mOptions.logPath != nullptr && *mOptions.logPath != '\0') ||
         (mOptions.newLogFileName != nullptr && *mOptions.newLogFileName != '\0');
}

void KQLoggingState::takeEnvironmentOptions() {
  _logOptions options;
  KQLogging::GetDefaultOptions(options);
  // The holder frees the name that GetDefaultOptions returned when this method ends, after
  // setLogOptions has taken its own copy.
  StMalloc newLogFileName(options.newLogFileName);
  setLogOptions(options);
}

void KQLoggingState::loadFile(const char* path) {
  if (path == nullptr) {
    KQParameterException failure(errno);
    failure.addTrace("KQLoggingState::loadFile(-)");
    throw failure;
  }
  if (kq_access(path, 0) != 0) {
    KQFileSystemException failure(0);
    failure.addTrace("KQLoggingState::loadFile(-)");
    throw failure;
  }
  // path may be this state's own log state path, released below.
  StMalloc statePath(copyTextOrNull(path));
  // mProperties is filled from the file before the options are rebuilt from it.
  cleanupLogOptions();
  mProperties.readFromFile(static_cast<const char*>(statePath.Get()));

  // The options restart from the environment defaults; the keys below then override them.
  takeEnvironmentOptions();
  // The default options may carry a log state path of their own, which the loaded file's path
  // replaces.
  kq_free(mOptions.logStatePath);
  mOptions.logStatePath = static_cast<char*>(statePath.release());

  // Absent poll interval and callback keys keep the environment values; a callback value other
  // than true never clears the flag.
  const char* value = mProperties.getValue(kPollIntervalKey);
  if (value != nullptr) {
    mOptions.pollIntervalInMins = static_cast<int>(kq_atoi(value));
  }
  value = mProperties.getValue(kDisableCallbackKey);
  if (value != nullptr && kq_strcasecmp(value, kTrueText) == 0) {
    mOptions.disableCallback = 1;
  }
  value = mProperties.getValue(kLogPathKey);
  if (value != nullptr) {
    setPath(value);
  }

  value = mProperties.getValue(kLevelKey);
  // Absent keys fall back to DEBUG, ALL, TAB, OVERWRITE, no size limit and kDefaultMaxOverflows,
  // not to the environment values.
  mOptions.level = value != nullptr ? KQLogging::GetLevelOpt(value) : KQLogging::LEVEL_DEBUG;
  value = mProperties.getValue(kFilterKey);
  mOptions.componentFilter = value != nullptr ? KQLogging::GetFilterOpts(value) : KQLogging::ALL;
  value = mProperties.getValue(kFormatKey);
  mOptions.format = value != nullptr ? KQLogging::GetFormatOpt(value) : KQLogging::FORMAT_TAB;
  value = mProperties.getValue(kKeepKey);
  mOptions.creationMode = value != nullptr ? KQLogging::GetCreationOpt(value) : KQLogging::CREATION_OVERWRITE;
  mOptions.maxSizeInKb = parseFileSize(mProperties.getValue(kMaxSizeKey));
  value = mProperties.getValue(kMaxOverflowsKey);
  mOptions.maxOverflows = value != nullptr ? static_cast<int>(kq_atoi(value)) : kDefaultMaxOverflows;
  // Runs after both format and mode are known, so a KEEP value asking for APPEND with XML ends as
  // CREATE, with keepExisting 1.
  applyCreationMode(mOptions);
}

void KQLoggingState::loadDefaults() {
  // A file that disappears after this check makes loadFile throw KQFileSystemException, which
  // falls back to the environment options below. Any other exception propagates.
  if (kq_access(kDefaultStateFile, 0) == 0) {
    try {
      loadFile(kDefaultStateFile);
      return;
    } catch (KQFileSystemException&) {
    }
  }
  // setLogOptions inside replaces whatever a failed loadFile left behind.
  takeEnvironmentOptions();
}

void KQLoggingState::writeToFile(const char* path) {
  // Only the options loadFile reads are written; newLogFileName and logStatePath are not.
  mProperties.set(kLogPathKey, mOptions.logPath);
  mProperties.set(kLevelKey, mOptions.level);
  mProperties.set(kFormatKey, KQLogging::FormatOptToString(mOptions.format));
  StMalloc filter(KQLogging::FilterOptsToString(mOptions.componentFilter));
  mProperties.set(kFilterKey, static_cast<const char*>(filter.Get()));
  mProperties.set(kKeepKey, KQLogging::CreationOptToString(mOptions.creationMode));
  mProperties.set(kDisableCallbackKey, mOptions.disableCallback ? kWrittenTrueText : nullptr);
  mProperties.set(kPollIntervalKey, mOptions.pollIntervalInMins);
  // The limit is written as the marker text, not as -1, so that it reads back as unbounded.
  if (mOptions.maxSizeInKb == kNoSizeLimit) {
    mProperties.set(kMaxSizeKey, kUnboundedSizeText);
  } else {
    mProperties.set(kMaxSizeKey, static_cast<KQLong>(mOptions.maxSizeInKb));
  }
  mProperties.set(kMaxOverflowsKey, mOptions.maxOverflows);
  mProperties.writeToFile(path);
}
