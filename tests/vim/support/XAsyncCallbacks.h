// The completion callback of the asynchronous tests: a plain function, as
// an application gives one, that records the handle each call received and
// lets a test wait for the calls without sleeping. What the callback does
// besides (close or halt its own XAsync...) is set before the operation
// starts. Thread-safe; one test at a time uses it.
#ifndef XASYNCCALLBACKS_H
#define XASYNCCALLBACKS_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "ThreadWaits.h"

class XAsyncCallbacks {
public:
  // Runs in the callback, on the worker, before the call is recorded.
  using Action = std::function<void(int64_t xasync)>;

  static XAsyncCallbacks& instance() {
    static XAsyncCallbacks sCallbacks;
    return sCallbacks;
  }
  // The callback to give the VIM.
  static void callback(int64_t xasync) { instance().record(xasync); }

  // Forgets the calls so far; action (may be empty) runs in every later call.
  void reset(Action action = Action()) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.clear();
    mAction = std::move(action);
  }
  // The handles of the calls, once there are at least count of them; the
  // calls so far when they do not come before the hang limit.
  std::vector<int64_t> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, testsupport::kHangLimit, [&] { return mCalls.size() >= count; });
    return mCalls;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls.size();
  }

private:
  void record(int64_t xasync) {
    Action action;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      action = mAction;
    }
    if (action) action(xasync);
    // Notified under the lock: once a waiter sees the call, the worker
    // touches nothing of this object any more, which may then go with the
    // program's end while the worker is still finishing.
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back(xasync);
    mChanged.notify_all();
  }

  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<int64_t> mCalls;
  Action mAction;
};

#endif
