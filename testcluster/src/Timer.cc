/*
 * at() queues a task under the mutex and starts the worker thread on first use. run() sleeps on
 * the clock until the earliest deadline and then runs every due task, and stop() clears the queue
 * and joins the thread. Each added task bumps the generation, so a sleeping run() looks again at
 * the earliest deadline.
 */
#include "Timer.h"

#include <vector>

#include "testcluster/TrafficCounts.h"

namespace testcluster {

void Timer::at(Clock::TimePoint when, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // After stop(), new tasks are dropped silently and no thread is started again.
    if (mStopping) return;
    mTasks.emplace(when, std::move(task));
    ++mGeneration;
    if (!mThread.joinable()) {
      mThread = std::thread([this] { run(); });
      countThread();
    }
  }
  mAdded.notify_one();
  mClock.wakeAll();  // a wait for a later task looks again
}

void Timer::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
    mTasks.clear();
    // The thread is moved out under the lock and joined only after the lock is released, because
    // run() needs the mutex in order to finish.
    thread.swap(mThread);
  }
  mAdded.notify_all();
  mClock.wakeAll();
  if (thread.joinable()) thread.join();
}

void Timer::run() {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mStopping) {
    if (mTasks.empty()) {
      mAdded.wait(lock, [&] { return mStopping || !mTasks.empty(); });
      continue;
    }
    const Clock::TimePoint deadline = mTasks.begin()->first;
    const uint64_t generation = mGeneration;
    // The lock is released during the wait so that at() can add tasks; when the wait reports
    // false, the loop reads the earliest deadline again.
    lock.unlock();
    const bool reached = mClock.waitUntil(deadline, [&] { return mStopping || mGeneration != generation; });
    lock.lock();
    if (!reached) continue;
    std::vector<std::function<void()>> due;
    const Clock::TimePoint now = mClock.now();
    while (!mTasks.empty() && mTasks.begin()->first <= now) {
      due.push_back(std::move(mTasks.begin()->second));
      mTasks.erase(mTasks.begin());
    }
    lock.unlock();
    // Tasks run without the lock, so a task can call at() without deadlocking.
    for (auto& task : due) task();
    lock.lock();
  }
}

}  // namespace testcluster
