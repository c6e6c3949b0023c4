/*
 * KVL_XSystem_SyntheticLogSettings: the VIM's own logging settings behind
 * the fields ".xsystem.log.level", ".xsystem.log.verbosity" and
 * ".xsystem.log.path". They belong to the whole process, not to one
 * XSystem: every XSystem shows and changes the same three values, and every
 * new XSystem resets them to the core's defaults (applications rely on
 * that order of events, so it is kept).
 *
 * Core logging runs only while level and verbosity are above 0 and the path
 * is not empty. Level and verbosity are stored clamped to 0..kMaxLevel.
 *
 * Thread-safety: thread-safe. One lock guards the three values; it is never
 * held while the core's logger runs, since the logger may hand a line to an
 * application callback that calls back into the VIM. Two threads that
 * change the settings at the same moment each leave consistent values; the
 * core runs with the settings of the change that reached it last.
 */
#ifndef KVL_XSYSTEM_SYNTHETICLOGSETTINGS_H
#define KVL_XSYSTEM_SYNTHETICLOGSETTINGS_H

#include <stdint.h>

class KVL_XSystem_SyntheticLogSettings {
public:
  // The highest level and verbosity; a larger value is stored as this.
  static constexpr int64_t kMaxLevel = 5;
  // The log path's buffer, terminator included.
  static constexpr int kPathSize = 512;
  // The path taken when the core has no default path.
  static const char kDefaultLogFile[];

  // Takes the core's defaults (KQAPI_Access::KQLogging_GetDefaults) and
  // kDefaultLogFile for an empty path. Starts nothing. A failure of the core
  // leaves the settings as they were and travels on.
  static void resetToDefaults();

  static int64_t getLevel();
  static int64_t getVerbosity();
  // Copies the path, terminated, into path (kPathSize bytes).
  static void getPath(char* path);

  // A value not above 0 stops core logging and stores 0 (also when it was
  // off). Otherwise the value, clamped to kMaxLevel, is stored, and a changed
  // value starts core logging with the three settings. A failure of the core
  // travels on after the value is stored.
  static void setLevel(int64_t level);
  static void setVerbosity(int64_t verbosity);
  // A different path is stored and core logging started with it; an equal
  // one changes nothing. A path that does not fit kPathSize is refused with
  // VIMInvalidParamException (1003): a cut path would name another file.
  static void setPath(const char* path);

  KVL_XSystem_SyntheticLogSettings() = delete;
};

#endif
