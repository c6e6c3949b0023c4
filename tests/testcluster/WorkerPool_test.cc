// The workers that serve the cluster's connections: jobs one after the other
// share one thread, a job held up starts another instead of waiting behind
// it, and every worker has ended once the pool is gone.
#include "testcluster/WorkerPool.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

namespace testcluster {
namespace {

constexpr size_t kSequentialJobs = 20;
constexpr size_t kHeldJobs = 3;

// The threads of this process as the kernel lists them.
size_t countProcessThreads() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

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

TEST(WorkerPool, JobsOneAfterTheOtherShareOneWorker) {
  WorkerPool pool;
  runOneAfterTheOther(pool);
  EXPECT_EQ(pool.threadsStarted(), 1u);
}

TEST(WorkerPool, AJobHeldUpStartsANewWorkerForTheNextAndKeepsItForReuse) {
  // Before the pool, which its workers' jobs outlast.
  std::vector<std::promise<void>> started(kHeldJobs);
  std::vector<std::promise<void>> finished(kHeldJobs);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WorkerPool pool;
  for (size_t i = 0; i < kHeldJobs; ++i) {
    pool.submit([&started, &finished, released, i](WorkerPool::Running& running) {
      started[i].set_value();
      released.wait();
      running.finishing();
      finished[i].set_value();
    });
    // Runs while those before it are still held.
    started[i].get_future().wait();
  }
  EXPECT_EQ(pool.threadsStarted(), kHeldJobs);
  release.set_value();
  for (std::promise<void>& f : finished) f.get_future().wait();
  runOneAfterTheOther(pool);
  EXPECT_EQ(pool.threadsStarted(), kHeldJobs) << "idle workers are reused";
}

TEST(WorkerPool, EveryWorkerHasEndedAndEveryJobRunOnceThePoolIsGone) {
  const size_t before = countProcessThreads();
  auto held = std::make_shared<std::atomic<int>>(0);
  {
    WorkerPool pool;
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
  // Fewer when a thread of an earlier test ended meanwhile; never more.
  EXPECT_LE(countProcessThreads(), before);
}

}  // namespace
}  // namespace testcluster
