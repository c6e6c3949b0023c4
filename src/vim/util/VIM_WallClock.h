/*
 * VIM_WallClock: the wall-clock seconds since the epoch that the VIM stamps
 * into what it writes (the export package's boundary). They are read
 * through a source that can be replaced, so that a test fixes the time
 * instead of waiting for it; the default source is the OS layer's time
 * call. StVIMWallClock replaces the source for one scope.
 *
 * Thread-safety: thread-safe; the source is swapped atomically. A test that
 * installs one does so while no other thread reads the clock for its own
 * work.
 */
#ifndef VIM_WALLCLOCK_H
#define VIM_WALLCLOCK_H

#include <stdint.h>

class VIM_WallClock {
public:
  using Source = int64_t (*)();

  static int64_t nowSeconds();
  // Installs source (null puts the default back); returns the source it
  // replaced, null for the default.
  static Source install(Source source);

  VIM_WallClock() = delete;
};

// Installs a source for the life of the guard and puts back the one it
// replaced.
class StVIMWallClock {
public:
  explicit StVIMWallClock(VIM_WallClock::Source source) : mPrevious(VIM_WallClock::install(source)) {}
  ~StVIMWallClock() { VIM_WallClock::install(mPrevious); }

  StVIMWallClock(const StVIMWallClock&) = delete;
  StVIMWallClock& operator=(const StVIMWallClock&) = delete;

private:
  VIM_WallClock::Source mPrevious;
};

#endif
