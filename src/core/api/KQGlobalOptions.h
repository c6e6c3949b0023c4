/*
 * KQGlobalOptions: the global options by name, each with its environment
 * variables and its override flag, and the once-per-process environment
 * pass. process() is the instance behind the flat functions (KQOptionAPI.h),
 * which forward to it; another instance has override flags and a pass of its
 * own but sets the same process-wide settings (KQCore).
 *
 * set, get, addEnvironment and logEnvironment behave as the flat functions
 * _KQPool_InternalSetGlobalOption, _KQPool_GetGlobalOption,
 * _AddEnvironmentGlobalOptions and _LogEnvironmentGlobalOptions.
 *
 * Thread-safety: thread-safe. Override flags are atomic bytes that only turn
 * from 0 to 1; a setting is not serialised with its flag (a setting racing
 * a pinning setting may land either side of it). The environment pass runs
 * once, under mLoadedMutex, which nothing under it locks again: a thread
 * that re-enters the pass from inside it (a log callback) returns at once.
 */
#ifndef KQGLOBALOPTIONS_H
#define KQGLOBALOPTIONS_H

#include <atomic>

#include "KQCoreExport.h"
#include "KQMutex.h"

class KQCORE_API KQGlobalOptions {
public:
  // Options with a setting and environment variables.
  static constexpr unsigned kOptionCount = 38;
  // Strings in an environment table: a variable and an option per option.
  static constexpr unsigned kTableSize = 2 * kOptionCount;

  static KQGlobalOptions& process();

  KQGlobalOptions();

  // A null name raises KQParameterException "Option name is NULL".
  static void requireName(const char* name);

  void set(const char* name, int value, unsigned char fromOverride);
  int get(const char* name);
  void addEnvironment(const char** plain, unsigned plainCount, const char** pinning, unsigned pinningCount);
  void logEnvironment(const char** table, unsigned count);

  // The tables of the environment pass, in the order it applies them: the
  // plain variables and their _OVERRIDE forms (kTableSize strings each).
  static const char** plainTable();
  static const char** pinningTable();

  KQGlobalOptions(const KQGlobalOptions&) = delete;
  KQGlobalOptions& operator=(const KQGlobalOptions&) = delete;

private:
  // The pass itself, under mLoadedMutex.
  void applyEnvironment(const char** plain, unsigned plainCount, const char** pinning, unsigned pinningCount);

  std::atomic<unsigned char> mOverrideSet[kOptionCount];
  std::atomic<bool> mLoadedGlobals;
  KQMutex mLoadedMutex;
};

#endif
