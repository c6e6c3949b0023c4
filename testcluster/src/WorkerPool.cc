#include "testcluster/WorkerPool.h"

#include "testcluster/Digest.h"
#include "testcluster/TrafficCounts.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace testcluster {

void WorkerPool::Running::finishing() {
  if (mFinishing) return;
  mFinishing = true;
  std::lock_guard<std::mutex> lock(mPool.mMutex);
  ++mPool.mSpare;
}

WorkerPool::WorkerPool(std::chrono::milliseconds idleLimit) : mIdleLimit(idleLimit) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
  }
  mWake.notify_all();
  // A job still running may hand in another, which may start a worker.
  for (;;) {
    Threads threads;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      threads.swap(mThreads);
    }
    if (threads.empty()) break;
    for (std::thread& thread : threads) thread.join();
  }
  // No worker ends idle any more: the last one that did joined those before.
  if (mEnded.joinable()) mEnded.join();
}

void WorkerPool::submit(Job job) {
  std::lock_guard<std::mutex> lock(mMutex);
  mJobs.push_back(std::move(job));
  // Once the pool ends, a waiting worker may already have left.
  if (mSpare > 0 && !mStopping) {
    --mSpare;
    mWake.notify_one();
    return;
  }
  ++mStarted;
  // The worker reads its entry only once it has the lock, after this.
  const Threads::iterator self = mThreads.emplace(mThreads.end());
  *self = std::thread([this, self] { work(self); });
  countThread();
}

size_t WorkerPool::threadsStarted() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStarted;
}

size_t WorkerPool::workers() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mThreads.size();
}

bool WorkerPool::waitForWorkersAtMost(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mMutex);
  return mWorkerEnded.wait_for(lock, timeout, [&] { return mThreads.size() <= count; });
}

void WorkerPool::work(Threads::iterator self) {
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    const bool woken = mWake.wait_for(lock, mIdleLimit, [this] { return !mJobs.empty() || mStopping; });
    if (!woken) {
      // Idle for the limit: no job is queued, so this worker is one of the
      // spare ones, and it ends. Its thread is joined by the next worker
      // that ends so, or by the pool's end.
      --mSpare;
      std::thread ended = std::move(mEnded);
      mEnded = std::move(*self);
      mThreads.erase(self);
      mWorkerEnded.notify_all();
      lock.unlock();
      if (ended.joinable()) ended.join();
      return;
    }
    if (mJobs.empty()) return;
    Job job = std::move(mJobs.front());
    mJobs.pop_front();
    lock.unlock();
    Running running(*this);
    try {
      job(running);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "testcluster: connection work failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "testcluster: connection work failed\n");
    }
    // What the job holds (a connection's state) goes before the worker waits,
    // and so does what the digest library keeps for this thread.
    job = nullptr;
    releaseThreadDigestState();
    lock.lock();
    if (!running.mFinishing) ++mSpare;
  }
}

}  // namespace testcluster
