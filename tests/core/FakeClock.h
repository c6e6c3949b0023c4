// A clock for the core's time windows that advances only when told to or
// when the code under test sleeps, so that tests of long windows and retry
// pauses run at once. StInstallFakeClock installs it for one scope.
#ifndef CORE_TESTS_FAKECLOCK_H
#define CORE_TESTS_FAKECLOCK_H

#include <atomic>
#include <mutex>
#include <vector>

#include "KQCoreClock.h"

class FakeClock : public KQCoreClock {
public:
  // A fixed, plausible wall-clock start: 2020-09-13 12:26:40 UTC.
  static constexpr KQLong kStartMillis = 1600000000000LL;

  KQLong nowMillis() override { return mNow.load(); }
  void sleepMillis(int milliseconds) override {
    {
      std::lock_guard<std::mutex> guard(mSleepsLock);
      mSleeps.push_back(milliseconds);
    }
    if (milliseconds > 0) {
      mNow += milliseconds;
    }
  }

  void advanceSeconds(int seconds) { mNow += static_cast<KQLong>(seconds) * 1000; }
  void advanceMillis(KQLong milliseconds) { mNow += milliseconds; }
  std::vector<int> sleeps() {
    std::lock_guard<std::mutex> guard(mSleepsLock);
    return mSleeps;
  }

private:
  std::atomic<KQLong> mNow{kStartMillis};
  std::mutex mSleepsLock;
  std::vector<int> mSleeps;
};

// Installs a FakeClock for the life of the guard and puts back the clock it
// replaced.
class StInstallFakeClock {
public:
  StInstallFakeClock() : mPrevious(KQCoreClock::Install(&mClock)) {}
  ~StInstallFakeClock() { KQCoreClock::Install(mPrevious); }
  FakeClock& clock() { return mClock; }

  StInstallFakeClock(const StInstallFakeClock&) = delete;
  StInstallFakeClock& operator=(const StInstallFakeClock&) = delete;

private:
  FakeClock mClock;
  KQCoreClock* mPrevious;
};

#endif
