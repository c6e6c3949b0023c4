// Runs tasks at times of a Clock on a thread of its own, started with the
// first task: a node's delayed datagram answers, which must not hold up the
// node's receiving thread. Internal to the test cluster.
// Thread-safety: thread-safe. Tasks run on the timer's thread, no lock held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "testcluster/Clock.h"

namespace testcluster {

class Timer {
public:
  explicit Timer(Clock& clock) : mClock(clock) {}
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void at(Clock::TimePoint when, std::function<void()> task);
  // Drops the tasks not run yet and joins the thread; idempotent.
  void stop();

private:
  void run();

  Clock& mClock;
  std::mutex mMutex;  // guards mTasks and mThread
  std::condition_variable mAdded;
  std::multimap<Clock::TimePoint, std::function<void()>> mTasks;
  std::thread mThread;
  std::atomic<bool> mStopping{false};
  std::atomic<uint64_t> mGeneration{0};  // bumped by every task added
};

}  // namespace testcluster
