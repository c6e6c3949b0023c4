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

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
  }
  mWake.notify_all();
  // A job still running may hand in another, which may start a worker.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      threads.swap(mThreads);
    }
    if (threads.empty()) break;
    for (std::thread& thread : threads) thread.join();
  }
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
  mThreads.emplace_back([this] { work(); });
  countThread();
}

size_t WorkerPool::threadsStarted() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStarted;
}

void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    mWake.wait(lock, [this] { return !mJobs.empty() || mStopping; });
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
