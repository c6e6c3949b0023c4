// The time the test cluster waits on when a script delays an answer. Tests
// replace it with a ManualClock and move time on by hand, so that a delay is
// observed without sleeping: wait until the delayed answer is pending
// (waitForWaiters), look at what else happens meanwhile, then advance.
// Thread-safety: thread-safe. The `cancelled` predicate of waitUntil is
// called with the clock's lock held: it must only read atomics.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace testcluster {

class Clock {
public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Blocks until now() reaches `deadline` or `cancelled()` is true; true when
  // the deadline was reached.
  virtual bool waitUntil(TimePoint deadline, const std::function<bool()>& cancelled) = 0;
  // Makes every waiter check its `cancelled` again; call after making one true.
  virtual void wakeAll() = 0;
};

// The process's steady clock, shared.
std::shared_ptr<Clock> steadyClock();

// Time that moves only when a test says so.
class ManualClock : public Clock {
public:
  TimePoint now() const override;
  bool waitUntil(TimePoint deadline, const std::function<bool()>& cancelled) override;
  void wakeAll() override;

  // Moves time on and wakes the waiters whose deadline it reaches.
  void advance(std::chrono::milliseconds by);
  // Threads waiting now, and the deadlines they wait for (sorted).
  size_t waiters() const;
  std::vector<TimePoint> deadlines() const;
  // True once exactly `count` threads wait; false after `timeout` of real time.
  bool waitForWaiters(size_t count, std::chrono::milliseconds timeout) const;

private:
  mutable std::mutex mMutex;  // guards mNow and mDeadlines
  mutable std::condition_variable mChanged;
  TimePoint mNow{};
  std::multiset<TimePoint> mDeadlines;
};

}  // namespace testcluster
