// The threads that do a cluster's connection work: persistent workers that
// take jobs in turn, so that a new connection or request starts no thread
// while a worker is free, and nobody waits for a thread to end but the
// pool's owner.
//
// A job that finds every worker busy starts a new one rather than waiting
// behind them: a busy worker may be held for long (a connection blocked
// until its client reads a long answer, a pause, a node's connection kept
// open), and another connection must not starve behind it. Workers that
// fall idle stay for the next jobs. There is no fixed bound on the number of
// workers, nor need for one: each job serves one connection and the callers
// hand in at most one job per connection at a time, so the workers never
// outnumber the connections served at once.
//
// Internal to the test cluster.
// Thread-safety: thread-safe. Jobs run on the workers with no pool lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace testcluster {

class WorkerPool {
public:
  // What a running job may tell its worker.
  class Running {
  public:
    // What is left of the job waits for nothing (no peer, no pause): its
    // worker counts as free from now on, and a job handed in meanwhile waits
    // for it instead of starting a thread. A job calls it before the step
    // that lets its peer go on (its last answer, the record of a close), so
    // that the peer's next connection finds the worker free. Idempotent.
    void finishing();

  private:
    friend class WorkerPool;
    explicit Running(WorkerPool& pool) : mPool(pool) {}
    WorkerPool& mPool;
    bool mFinishing = false;
  };
  using Job = std::function<void(Running& running)>;

  // idleLimit: how long a worker waits for a job before it ends (a
  // cluster's ClusterConfig::workerIdleLimit).
  explicit WorkerPool(std::chrono::milliseconds idleLimit);
  // Runs the jobs handed in and not run yet, then ends and joins every
  // worker: the owner makes sure its jobs end (closes their connections).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the job on a free worker, or on a new one when none is free. A job
  // that throws is reported on stderr.
  void submit(Job job);
  // Workers started since the pool was made.
  size_t threadsStarted() const;
  // Workers running a job or waiting for one (not those that ended idle).
  size_t workers() const;
  // True once at most `count` workers are left; false after `timeout`.
  bool waitForWorkersAtMost(size_t count, std::chrono::milliseconds timeout) const;

private:
  using Threads = std::list<std::thread>;
  void work(Threads::iterator self);

  const std::chrono::milliseconds mIdleLimit;
  mutable std::mutex mMutex;      // guards every member below
  std::condition_variable mWake;  // a job queued, or the pool ends
  mutable std::condition_variable mWorkerEnded;
  std::deque<Job> mJobs;
  // Workers waiting or finishing, less the jobs queued for them to take.
  size_t mSpare = 0;
  bool mStopping = false;
  // Every worker started that has not ended idle and is not joined yet; a
  // worker removes its own entry when it ends idle, which it does only
  // before the pool stops.
  Threads mThreads;
  // The last worker that ended idle, joined by the next one that does, or
  // by the pool's end.
  std::thread mEnded;
  size_t mStarted = 0;
};

}  // namespace testcluster
