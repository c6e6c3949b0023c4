/*
 * KQLoggingState: one set of logging options (the _logOptions record) and
 * the log state file it is read from and written to. The logging facade's
 * factory holds the options in force; an application builds its own to pass
 * to KQLogging::Start.
 *
 * The log state file is a KQProperties file named "KQLoggingState" with the
 * keys KQ_LOGPATH, KQ_LOGLEVEL, KQ_LOGFORMAT, KQ_LOGFILTER, KQ_LOGKEEP,
 * KQ_LOG_DISABLE_CALLBACK, KQ_LOG_STATE_POLL_INTERVAL, KQ_LOG_MAX_SIZE and
 * KQ_LOG_MAX_OVERFLOWS.
 *
 * The state keeps its own copies of the three paths (from kq_malloc); the
 * record returned by getLogOptions still points at them, so it is valid only
 * until the state's paths next change.
 *
 * Thread-safety: external synchronisation required (the facade uses its own
 * under KQLogging::mLoggerLock). Not copyable.
 */
#ifndef KQLOGGINGSTATE_H
#define KQLOGGINGSTATE_H

#include "KQLogging.h"
#include "KQProperties.h"
#include "KQUtilsExport.h"

// The logging options, passed by value between the facade, the options object
// and the writers.
struct _logOptions {
  char* logPath;
  // Takes precedence over logPath as the file that a writer opens.
  char* newLogFileName;
  char* logStatePath;
  int format;        // KQLogging::log_format_t
  int level;         // KQLogging::verbosity_level_t
  int creationMode;  // KQLogging::creation_mode_t
  int maxOverflows;
  // Negative: the state file is never polled.
  int pollIntervalInMins;
  unsigned int componentFilter;
  // Follow the creation mode: OVERWRITE 0/0, APPEND 1/0, CREATE 0/1.
  unsigned char append;
  unsigned char keepExisting;
  unsigned char disableCallback;
  // kNoSizeLimit: no limit.
  long long maxSizeInKb;
};

class KQUTILS_API KQLoggingState {
public:
  // The log state file that the default options come from when it exists in
  // the working directory.
  static constexpr const char* kDefaultStateFile = "KQLogState.cfg";
  // maxSizeInKb when the log file may grow without limit.
  static const long long kNoSizeLimit = -1;

  // Options from kDefaultStateFile, else from the environment (loadDefaults).
  KQLoggingState();
  // Options from the state file at path (loadFile and its exceptions).
  explicit KQLoggingState(const char* path);
  ~KQLoggingState();

  // The paths belong to the state. The setters store a copy; null clears.
  // They throw KQOutOfMemException.
  const char* getLogPath() const { return mOptions.logPath; }
  void setPath(const char* path);
  const char* getLogStatePath() const { return mOptions.logStatePath; }
  void setLogStatePath(const char* path);
  const char* getNewLogFileName() const { return mOptions.newLogFileName; }
  void setNewLogFileName(const char* name);

  int getFormat() const { return mOptions.format; }
  void setFormat(int format) { mOptions.format = format; }
  int getLevel() const { return mOptions.level; }
  void setLevel(int level) { mOptions.level = level; }
  KQLogging::component_t getComponents() const { return static_cast<KQLogging::component_t>(mOptions.componentFilter); }
  void setComponents(KQLogging::component_t components) { mOptions.componentFilter = components; }
  long long getMaxSizeInKb() const { return mOptions.maxSizeInKb; }
  void setMaxSizeInKb(long long size) { mOptions.maxSizeInKb = size; }
  int getMaxOverflows() const { return mOptions.maxOverflows; }
  void setMaxOverflows(int count) { mOptions.maxOverflows = count; }
  int getPollIntervalInMins() const { return mOptions.pollIntervalInMins; }
  void setPollIntervalInMins(int minutes) { mOptions.pollIntervalInMins = minutes; }
  unsigned char getDisableCallback() const { return mOptions.disableCallback; }
  void setDisableCallback(unsigned char disable) { mOptions.disableCallback = disable; }
  int getCreationMode() const { return mOptions.creationMode; }
  unsigned char getAppend() const { return mOptions.append; }
  // Also sets the creation mode: CREATE with keep-existing set, else APPEND
  // when append is set, else OVERWRITE.
  void setAppend(unsigned char append);
  unsigned char getKeepExisting() const { return mOptions.keepExisting; }
  // Also sets the creation mode as setAppend does.
  void setKeepExisting(unsigned char keepExisting);

  // A copy whose paths still belong to this state.
  _logOptions getLogOptions() const { return mOptions; }
  // Replaces every option, keeping own copies of the paths (which may be the
  // state's own). Throws KQOutOfMemException and then changes nothing.
  void setLogOptions(_logOptions options);
  // Releases the three paths.
  void cleanupLogOptions();

  // True when the log path or the new log file name is a non-empty text.
  bool isEnabled() const;

  // Replaces the options by those of the state file at path, over the
  // environment's. Throws KQParameterException for a null path and
  // KQFileSystemException when the file is missing or cannot be read (the
  // paths are released by then).
  void loadFile(const char* path);
  // Options from kDefaultStateFile when it can be read, else from the
  // environment.
  void loadDefaults();
  // Writes the options as a state file; KQFileSystemException when it
  // cannot be created.
  void writeToFile(const char* path);

  KQLoggingState(const KQLoggingState&) = delete;
  KQLoggingState& operator=(const KQLoggingState&) = delete;

private:
  // Takes the environment's options, new log file name included.
  void takeEnvironmentOptions();

  KQProperties mProperties;
  _logOptions mOptions;
};

#endif
