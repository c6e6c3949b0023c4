// Waiting for another thread in tests without sleeping: a body that must
// finish (and fails the test instead of hanging the run when it does not), and
// the moment another thread has gone to sleep in a blocking call.
// Only the C++ library and Linux's /proc: usable by the tests of every library.
#ifndef THREADWAITS_H
#define THREADWAITS_H

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Long enough for a loaded machine under the sanitizers; only a hang reaches it.
constexpr std::chrono::seconds kHangLimit{20};

// Runs body on a thread of its own and waits for it at most limit. True when
// it finished; otherwise the thread is abandoned, still running, so whatever
// body uses must be owned by body itself (captured by value or shared_ptr).
inline bool finishesWithin(std::chrono::milliseconds limit, std::function<void()> body) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([body, done] {
    body();
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

// The kernel's id of the calling thread, for waitUntilBlocked.
inline pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Waits until the thread of the given id sleeps in the kernel (a lock, a
// read, a wait), at most limit. Callers first learn that the thread is about
// to make the blocking call; a test stays sound when this gives up, it only
// checks less.
inline bool waitUntilBlocked(pid_t thread, std::chrono::milliseconds limit = kHangLimit) {
  const std::string statPath = "/proc/self/task/" + std::to_string(thread) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat(statPath);
    std::string line;
    if (!std::getline(stat, line)) return false;  // the thread has ended
    // "pid (name) state ...": the name may hold spaces and parentheses.
    const std::string::size_type nameEnd = line.rfind(')');
    if (nameEnd != std::string::npos && nameEnd + 2 < line.size()) {
      const char state = line[nameEnd + 2];
      if (state == 'S' || state == 'D') return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// Runs body on `threads` threads of their own, all released by one signal
// once every thread exists, and waits for them all.
inline void runOnThreadsAtOnce(int threads, const std::function<void()>& body) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([released, &body] {
      released.wait();
      body();
    });
  }
  go.set_value();
  for (std::thread& thread : running) thread.join();
}

// A gate that `threads` threads pass together, again and again: each call
// of pass() returns once all of them have called it in the same round, so
// that what they do next runs at once.
class RoundGate {
public:
  explicit RoundGate(int threads) : mThreads(threads) {}
  void pass() {
    std::unique_lock<std::mutex> lock(mMutex);
    const long round = mRound;
    if (++mArrived == mThreads) {
      mArrived = 0;
      ++mRound;
      mOpened.notify_all();
      return;
    }
    mOpened.wait(lock, [&] { return mRound != round; });
  }

private:
  const int mThreads;
  std::mutex mMutex;
  std::condition_variable mOpened;
  int mArrived = 0;  // threads waiting in this round
  long mRound = 0;   // rounds opened so far
};

}  // namespace testsupport

#endif
