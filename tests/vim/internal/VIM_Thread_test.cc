// The VIM's named worker thread: it runs its start function once, every
// thread it started is joined or let go (the thread sanitizer reports one
// that is neither), a join and a kill wait for the thread to end, a thread
// lets itself go unless a join already waits for it, and a thread the OS
// layer refuses is reported with its error number.
#include "VIM_Thread.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "LogCapture.h"
#include "OsFaults.h"
#include "ThreadWaits.h"

namespace {

// What a start function saw and did.
struct ThreadProbe {
  std::atomic<int> runs{0};
  std::atomic<bool> sawItself{false};
  std::atomic<bool> finished{false};
  VIM_Thread* thread = nullptr;
  // The function waits for this before it ends.
  std::shared_future<void> release;
};

void* probeBody(void* argument) {
  ThreadProbe* probe = static_cast<ThreadProbe*>(argument);
  ++probe->runs;
  probe->sawItself = probe->thread->isCurrent();
  if (probe->release.valid()) probe->release.wait();
  probe->finished = true;
  return nullptr;
}

TEST(VIM_Thread, RunsItsFunctionOnceOnAThreadOfItsOwnAndJoinsIt) {
  LogCapture log;
  ThreadProbe probe;
  VIM_Thread thread(probeBody, &probe, "PROBE_Thread");
  probe.thread = &thread;
  EXPECT_STREQ("PROBE_Thread", thread.getName());
  ASSERT_EQ(0, thread.run());
  EXPECT_EQ(EBUSY, thread.run()) << "a thread runs once";
  EXPECT_FALSE(thread.isCurrent());
  EXPECT_EQ(0, thread.join());
  EXPECT_TRUE(probe.finished) << "the join waited for the end";
  EXPECT_EQ(1, probe.runs.load());
  EXPECT_TRUE(probe.sawItself.load());
  EXPECT_EQ(0, thread.join()) << "nothing is left to join";
  EXPECT_FALSE(thread.kill());
  EXPECT_TRUE(log.contains("[VIM_Thread] Thread \"PROBE_Thread\"started!"));
  EXPECT_TRUE(log.contains("[VIM_Thread] Thread \"PROBE_Thread\" joined!"));
  EXPECT_TRUE(log.contains("[VIM_Thread] Thread \"PROBE_Thread\" not joined (not running!)"));
  EXPECT_TRUE(log.contains("[VIM_Thread] Thread \"PROBE_Thread\" not killed (not running!)"));
}

TEST(VIM_Thread, KillAndTheDestructorWaitForTheThreadToEnd) {
  const struct {
    const char* how;
    bool kill;
  } endings[] = {{"kill", true}, {"destructor", false}};
  for (const auto& ending : endings) {
    LogCapture log;
    std::promise<void> release;
    ThreadProbe probe;
    probe.release = release.get_future().share();
    auto thread = std::make_unique<VIM_Thread>(probeBody, &probe, "WAITED_Thread");
    probe.thread = thread.get();
    ASSERT_EQ(0, thread->run());
    std::promise<pid_t> ender;
    std::atomic<bool> finishedWhenEnded{false};
    std::thread endingThread([&] {
      ender.set_value(testsupport::currentThreadId());
      if (ending.kill) {
        EXPECT_TRUE(thread->kill());
        EXPECT_TRUE(thread->wasKilled());
      } else {
        thread.reset();
      }
      finishedWhenEnded = probe.finished.load();
    });
    // Released only once the ending call sleeps (when that cannot be seen,
    // the test checks less, never wrongly).
    testsupport::waitUntilBlocked(ender.get_future().get());
    release.set_value();
    endingThread.join();
    EXPECT_TRUE(finishedWhenEnded.load()) << ending.how;
    // The destructor kills too: the OS layer confirms the thread, then it is joined.
    EXPECT_TRUE(log.contains("[VIM_Thread] Killing thread \"WAITED_Thread\"...")) << ending.how;
    EXPECT_TRUE(log.contains("[VIM_Thread] Thread \"WAITED_Thread\" killed! Joining killed thread...")) << ending.how;
    EXPECT_TRUE(log.contains("[VIM_Thread] Thread \"WAITED_Thread\" killed and joined! (Join status: 0)")) << ending.how;
  }
}

// How an XAsync closed while its worker still runs ends: the worker
// destroys the thread object, which lets the thread go instead of waiting
// for itself.
TEST(VIM_Thread, AThreadThatEndsItsOwnObjectIsLetGo) {
  struct SelfEnding {
    VIM_Thread* thread = nullptr;
    // Shared: the thread keeps its answer alive while it gives it.
    std::shared_ptr<std::promise<bool>> wasCurrent = std::make_shared<std::promise<bool>>();
  } selfEnding;
  LogCapture log;
  std::future<bool> answer = selfEnding.wasCurrent->get_future();
  selfEnding.thread = new VIM_Thread(
      [](void* argument) -> void* {
        SelfEnding* s = static_cast<SelfEnding*>(argument);
        const std::shared_ptr<std::promise<bool>> wasCurrent = s->wasCurrent;
        const bool current = s->thread->isCurrent();
        EXPECT_EQ(EDEADLK, s->thread->join()) << "a thread does not wait for itself";
        delete s->thread;
        wasCurrent->set_value(current);
        return nullptr;
      },
      &selfEnding, "SELF_Thread");
  ASSERT_EQ(0, selfEnding.thread->run());
  EXPECT_TRUE(answer.get());
  EXPECT_TRUE(log.contains("[VIM_Thread] Thread \"SELF_Thread\" let go by itself"));
}

// A thread whose work is done lets itself go, so that no owner has to end
// for it; a join that already waits for it joins it instead, and holds no
// lock the thread needs meanwhile. The thread is counted until then.
TEST(VIM_Thread, AThreadLetsItselfGoUnlessAJoinAlreadyWaitsForIt) {
  // Shared with the threads: a join that hangs leaves them behind.
  struct SelfRelease {
    VIM_Thread* thread = nullptr;
    std::shared_future<void> go;
    std::atomic<int> detached{-1};
  };
  const struct {
    const char* what;
    bool joinWaits;
  } rows[] = {{"nobody waits", false}, {"a join waits", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LogCapture log;
    const int unreleased = VIM_Thread::unreleasedThreads();
    auto state = std::make_shared<SelfRelease>();
    std::promise<void> go;
    state->go = go.get_future().share();
    const std::shared_ptr<VIM_Thread> thread(new VIM_Thread(
        [](void* argument) -> void* {
          SelfRelease* s = static_cast<SelfRelease*>(argument);
          s->go.wait();
          s->detached = s->thread->detach();
          return nullptr;
        },
        state.get(), "LETGO_Thread"));
    state->thread = thread.get();
    ASSERT_EQ(0, thread->run());
    EXPECT_EQ(unreleased + 1, VIM_Thread::unreleasedThreads());
    if (row.joinWaits) {
      auto joinerId = std::make_shared<std::promise<pid_t>>();
      std::future<pid_t> joiner = joinerId->get_future();
      auto joinResult = std::make_shared<std::promise<int>>();
      std::future<int> joined = joinResult->get_future();
      std::thread([thread, state, joinerId, joinResult] {
        joinerId->set_value(testsupport::currentThreadId());
        joinResult->set_value(thread->join());
      }).detach();
      // Released only once the join sleeps (when that cannot be seen, the
      // thread may let itself go first, and the test checks less).
      const bool joinSleeps = testsupport::waitUntilBlocked(joiner.get());
      go.set_value();
      ASSERT_EQ(std::future_status::ready, joined.wait_for(testsupport::kHangLimit))
          << "the join holds what the thread needs to end";
      EXPECT_EQ(0, joined.get());
      EXPECT_EQ(0, state->detached.load());
      if (joinSleeps) {
        EXPECT_TRUE(log.contains("[VIM_Thread] Thread \"LETGO_Thread\" joined!"));
        EXPECT_FALSE(log.contains("[VIM_Thread] Thread \"LETGO_Thread\" let go")) << "left to the join";
      }
    } else {
      go.set_value();
      const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
      while (state->detached.load() == -1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      EXPECT_EQ(0, state->detached.load());
      EXPECT_TRUE(log.contains("[VIM_Thread] Thread \"LETGO_Thread\" let go"));
      EXPECT_EQ(0, thread->join()) << "nothing is left to join";
    }
    EXPECT_EQ(unreleased, VIM_Thread::unreleasedThreads());
  }
}

TEST(VIM_Thread, AThreadTheSystemRefusesIsReportedAndNeverJoined) {
  LogCapture log;
  ThreadProbe probe;
  {
    VIM_Thread thread(probeBody, &probe, "REFUSED_Thread");
    probe.thread = &thread;
    testsupport::OsFaultScript script;
    script.at(testsupport::OsCall::thread, 0, testsupport::OsFault::fail(EAGAIN));
    testsupport::StOsFaults faults(kq_test_setHooks, script);
    EXPECT_EQ(EAGAIN, thread.run());
    EXPECT_EQ(1u, script.faulted(testsupport::OsCall::thread));
    EXPECT_EQ(0, thread.join());
    EXPECT_FALSE(thread.kill());
  }
  EXPECT_EQ(0, probe.runs.load());
  EXPECT_TRUE(log.contains("[VIM_Thread] Failed to start thread \"REFUSED_Thread\"!"));
}

}  // namespace
