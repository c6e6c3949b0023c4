// Scoped mark: while one exists, the calling thread counts as running inside
// the logger (it holds KQLogging::mLoggerLock, or is building the logger's
// options at load time). The facade drops what such a thread logs instead of
// taking the lock a second time, since the lock is not recursive. Marks nest.
// Internal to libKQUtils.
//
// Thread-safety: the mark is per thread; a mark belongs to the thread that
// built it.
#ifndef STLOGGERREENTRY_H
#define STLOGGERREENTRY_H

class StLoggerReentry {
public:
  StLoggerReentry();
  ~StLoggerReentry();

  // Whether the calling thread is inside the logger.
  static bool isActive();

  StLoggerReentry(const StLoggerReentry&) = delete;
  StLoggerReentry& operator=(const StLoggerReentry&) = delete;

private:
  bool mWasActive;
};

#endif
