/*
 * KQCoreClock: the time and the pause of the core library. Every time window
 * and retry pause of the cluster layer (access-node and cluster
 * unavailability, idle limits, retry sleeps) reads the time and sleeps
 * through the static functions below, so that a test can install a clock of
 * its own that advances when asked to sleep instead of waiting.
 *
 * The system clock uses the OS layer's time services: wall-clock milliseconds
 * since 1970 (the seconds of the system time times 1000 plus the microseconds
 * of the time of day divided by 1000, which count as 0 when the time of day
 * cannot be read), and a sleep that waits the whole time asked for.
 *
 * Ownership: Install does not take the clock; its caller keeps it alive until
 * it has been replaced and no thread can still be using it.
 *
 * Thread-safety: the static functions may be called from any thread. Install
 * is meant for test set-up, before the threads that read the clock start and
 * after they end.
 */
#ifndef KQCORECLOCK_H
#define KQCORECLOCK_H

#include <time.h>

#include "KQCoreExport.h"
#include "KQLong.h"

class KQCORE_API KQCoreClock {
public:
  static constexpr KQLong kMillisPerSecond = 1000;

  virtual ~KQCoreClock();

  // Wall-clock milliseconds since 1 January 1970 UTC.
  virtual KQLong nowMillis() = 0;
  // Pauses the calling thread; a value of 0 or less does not pause.
  virtual void sleepMillis(int milliseconds) = 0;

  // The installed clock's time, in milliseconds and in whole seconds.
  static KQLong CurrentTimeMillis();
  static time_t CurrentTimeSeconds();
  // Pauses through the installed clock.
  static void Sleep(int milliseconds);

  // Makes clock the process-wide clock (null: the system clock) and returns
  // the clock it replaces (null when that was the system clock).
  static KQCoreClock* Install(KQCoreClock* clock);
};

#endif
