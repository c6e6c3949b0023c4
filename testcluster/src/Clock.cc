/*
 * Gives the cluster two clocks behind one interface: a process-wide steady clock that sleeps on a
 * condition variable, and a manual clock whose time moves only when advance is called. Each manual
 * waiter registers its deadline under the one mutex, so a test can count the waiters or list their
 * deadlines before advancing time. Every change to the time or to the set of waiters notifies the
 * same condition variable. wakeAll makes waiters check `cancelled` again.
 */
#include "testcluster/Clock.h"

namespace testcluster {

namespace {

class SteadyClock : public Clock {
public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  bool waitUntil(TimePoint deadline, const std::function<bool()>& cancelled) override {
    std::unique_lock<std::mutex> lock(mMutex);
    // The loop checks `cancelled` again after each wake, since wait_until may return early or
    // because of wakeAll. The result is true only when the deadline passed first.
    while (!cancelled()) {
      if (now() >= deadline) return true;
      mWake.wait_until(lock, deadline);
    }
    return false;
  }

  void wakeAll() override {
    // Taking the lock orders the wake after a waiter's check of `cancelled`.
    std::lock_guard<std::mutex> lock(mMutex);
    mWake.notify_all();
  }

private:
  std::mutex mMutex;
  std::condition_variable mWake;
};

}  // namespace

std::shared_ptr<Clock> steadyClock() {
  // A function-local static, so every caller shares one clock, built once even when threads race.
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mNow;
}

bool ManualClock::waitUntil(TimePoint deadline, const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> lock(mMutex);
  // Registered before waiting so waiters() and waitForWaiters already count it; the notify wakes
  // waitForWaiters.
  const auto entry = mDeadlines.insert(deadline);
  mChanged.notify_all();
  bool reached = false;
  while (!cancelled()) {
    if (mNow >= deadline) {
      reached = true;
      break;
    }
    mChanged.wait(lock);
  }
  // Erases only the entry this call inserted, so an equal deadline held by another waiter stays.
  mDeadlines.erase(entry);
  mChanged.notify_all();
  return reached;
}

void ManualClock::wakeAll() {
  std::lock_guard<std::mutex> lock(mMutex);
  mChanged.notify_all();
}

void ManualClock::advance(std::chrono::milliseconds by) {
  std::lock_guard<std::mutex> lock(mMutex);
  mNow += by;
  mChanged.notify_all();
}

size_t ManualClock::waiters() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDeadlines.size();
}

std::vector<Clock::TimePoint> ManualClock::deadlines() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return std::vector<TimePoint>(mDeadlines.begin(), mDeadlines.end());
}

bool ManualClock::waitForWaiters(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mMutex);
  // Needs an exact count; false if the timeout passes first.
  return mChanged.wait_for(lock, timeout, [&] { return mDeadlines.size() == count; });
}

}  // namespace testcluster
