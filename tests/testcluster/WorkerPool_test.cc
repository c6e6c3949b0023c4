// The workers that serve the cluster's connections: jobs one after the other
// share one thread, a job held up starts another instead of waiting behind
// it, idle workers stay for the idle limit and then end, and every worker has
// ended once the pool is gone.
#include "testcluster/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "ThreadWaits.h"
#include "testcluster/ClusterConfig.h"

namespace testcluster {
namespace {

constexpr size_t kSequentialJobs = 20;
constexpr size_t kHeldJobs = 3;
// Short, so that idle workers end while the test waits for them to.
constexpr std::chrono::milliseconds kShortIdleLimit{1};

// Jobs each handed in once the one before let its waiter go on.
void runOneAfterTheOther(WorkerPool& pool) {
  for (size_t i = 0; i < kSequentialJobs; ++i) {
    // Held by the job too: the worker may still be in set_value when the
    // wait returns.
    auto done = std::make_shared<std::promise<void>>();
    pool.submit([done](WorkerPool::Running& running) {
      // As a connection's last answer: whoever waits for it goes on at once.
      running.finishing();
      done->set_value();
    });
    done->get_future().wait();
  }
}

// kHeldJobs jobs that all run at once, each on a worker of its own, until
// they are released; returns once they all finished.
void runHeldJobsAtOnce(WorkerPool& pool) {
  std::vector<std::promise<void>> started(kHeldJobs);
  std::vector<std::shared_ptr<std::promise<void>>> finished;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (size_t i = 0; i < kHeldJobs; ++i) {
    auto done = std::make_shared<std::promise<void>>();
    finished.push_back(done);
    std::promise<void>* start = &started[i];
    pool.submit([start, done, released](WorkerPool::Running& running) {
      start->set_value();
      released.wait();
      running.finishing();
      done->set_value();
    });
    // Runs while those before it are still held.
    started[i].get_future().wait();
  }
  release.set_value();
  for (auto& f : finished) f->get_future().wait();
}

TEST(WorkerPool, JobsOneAfterTheOtherShareOneWorker) {
  WorkerPool pool(kDefaultWorkerIdleLimit);
  runOneAfterTheOther(pool);
  EXPECT_EQ(pool.threadsStarted(), 1u);
}

TEST(WorkerPool, AJobHeldUpStartsANewWorkerForTheNextAndKeepsItForReuseWithinTheIdleLimit) {
  WorkerPool pool(kDefaultWorkerIdleLimit);
  runHeldJobsAtOnce(pool);
  EXPECT_EQ(pool.threadsStarted(), kHeldJobs);
  runOneAfterTheOther(pool);
  EXPECT_EQ(pool.threadsStarted(), kHeldJobs) << "idle workers are reused";
  EXPECT_EQ(pool.workers(), kHeldJobs);
}

TEST(WorkerPool, IdleWorkersEndAfterTheIdleLimitAndLeaveNoThreadBehind) {
  const size_t before = testsupport::processThreads();
  WorkerPool pool(kShortIdleLimit);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    runHeldJobsAtOnce(pool);
    ASSERT_TRUE(pool.waitForWorkersAtMost(0, testsupport::kHangLimit)) << pool.workers() << " workers left";
    // Fewer when a thread of an earlier test ended meanwhile; never more.
    EXPECT_TRUE(testsupport::waitForProcessThreadsAtMost(before))
        << testsupport::processThreads() << " threads, " << before << " before";
  }
  EXPECT_EQ(pool.threadsStarted(), 2 * kHeldJobs) << "a job after the idle limit starts a worker again";
}

TEST(WorkerPool, EveryWorkerHasEndedAndEveryJobRunOnceThePoolIsGone) {
  const size_t before = testsupport::processThreads();
  auto held = std::make_shared<std::atomic<int>>(0);
  {
    WorkerPool pool(kDefaultWorkerIdleLimit);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (size_t i = 0; i < kHeldJobs; ++i) {
      pool.submit([held, released](WorkerPool::Running&) {
        released.wait();
        ++*held;
      });
    }
    EXPECT_EQ(pool.threadsStarted(), kHeldJobs);
    release.set_value();
  }
  EXPECT_EQ(held->load(), static_cast<int>(kHeldJobs));
  EXPECT_EQ(held.use_count(), 1) << "no job is kept past its run";
  // Fewer when a thread of an earlier test ended meanwhile; never more. A
  // joined thread leaves the kernel's list a moment after its join returns.
  EXPECT_TRUE(testsupport::waitForProcessThreadsAtMost(before))
      << testsupport::processThreads() << " threads, " << before << " before";
}

}  // namespace
}  // namespace testcluster
