/*
 * The unit and text conversions at the border between the VIM and the core:
 * retention periods (milliseconds in the VIM, whole seconds in the core),
 * texts copied into the fixed fields of the VIM's records, and the core log
 * filter that a VIM verbosity stands for.
 *
 * Thread-safety: thread-safe; no state.
 */
#ifndef KQAPI_ACCESSUNITS_H
#define KQAPI_ACCESSUNITS_H

#include <cstddef>

class KQAPI_AccessUnits {
 public:
  static constexpr long long kMillisPerSecond = 1000;

  // Milliseconds to the core's seconds, rounded up; 0 and the core's
  // negative markers (-1 infinite, -2 the pool's default) pass unchanged.
  static long long secondsFromMillis(long long milliseconds);
  // The core's seconds to milliseconds; 0 and negative markers unchanged.
  // A period too long for milliseconds (the cluster chose it) throws
  // VIMOrvalaException(KQ_OUT_OF_BOUNDS_ERR).
  static long long millisFromSeconds(long long seconds);

  // Copies text (null counts as empty) into size bytes, NUL-terminated, cut
  // where needed before the first UTF-8 character that does not fit.
  // Returns whether the whole text fit. size must be at least 1.
  static bool copyCut(char* destination, size_t size, const char* text);
  // Copies text whole, NUL-terminated, when it fits into size bytes; else
  // leaves destination untouched and returns false.
  static bool copyWhole(char* destination, size_t size, const char* text);

  // The core's component filter for a VIM log verbosity: errors alone for 1,
  // everything for 5, nothing for any other value.
  static int logFilterForVerbosity(long long verbosity);
  // The VIM verbosity a core filter stands for: 5 when it lets anything
  // through, else 0.
  static long long verbosityForLogFilter(int filter);

  static constexpr long long kVerbosityErrors = 1;
  static constexpr long long kVerbosityAll = 5;

  KQAPI_AccessUnits() = delete;
};

#endif
