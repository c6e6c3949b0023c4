// Asynchronous XStream operations through the exported functions, on an
// XStream field of a stand-in XSet: completion reaches the callback with the
// XAsync handle and the results read back; without a callback a poll sees
// it; the callback may close or halt its own XAsync or another, and a close
// or halt never waits for a callback that runs; a closed XAsync is freed at
// its worker's exit; a start that fails (its checks, or a thread the system
// refuses) leaves no handle, no count and no callback behind.
#include "KVL_XAsync.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/XAsyncCallbacks.h"
#include "KVL_FieldContainer.h"
#include "KVL_XStreamTestOwner.h"
#include "LogCapture.h"
#include "OsFaults.h"
#include "ThreadWaits.h"
#include "VIM_API.h"
#include "VIM_HandleRegistry.h"
#include "VIM_NewHandles.h"
#include "VIM_TestStatus.h"

namespace {

const int64_t kUntouched = 77;

// A registered instance on the owner's field, as the entry functions hand
// them out.
int64_t xasyncOpenXStream(XStreamTestOwner& o, const char* mode) {
  int64_t handle = 0;
  o.field->open(mode, &handle);
  return vimRegisterNew<KVL_XStream_Instance>(VIM_HandleFamily::XStream, handle);
}

// The asynchronous operations counted on the stand-in XSet (each XStream's
// count is passed on to it).
long xasyncCount(const XStreamTestOwner& o) { return o.owner->indirection()->getXAsyncInstanceCount(); }

// The worker lowers its target's count just after a poll can see the
// operation complete: waits for that, and answers the count (not 0 only at
// the hang limit).
long xasyncCountOnceReleased(const XStreamTestOwner& o) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
  while (xasyncCount(o) != 0 && std::chrono::steady_clock::now() <= deadline) {
    std::this_thread::yield();
  }
  return xasyncCount(o);
}

// Polls until the operation is complete; false at the hang limit.
bool xasyncPollUntilComplete(int64_t xasync) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
  unsigned char complete = 0;
  while (VIM_XAsync_IsComplete(xasync, &complete) == 0 && complete == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return complete == 1;
}

// Waits until the XAsync's handle no longer resolves, the XAsync retired;
// false at the hang limit.
bool xasyncRetired(int64_t xasync) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
  while (VIM_HandleRegistry::of(VIM_HandleFamily::XAsync).contains(xasync)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The statuses of the getters that do not belong to the operation, or
// belong to it and repeat its state.
struct XAsyncGetterStatuses {
  int xset, xstream, xuid, bytesRead, bytesWritten;
};

XAsyncGetterStatuses xasyncGetters(int64_t xasync) {
  int64_t value = kUntouched;
  char xuid[80];
  return {VIM_XAsync_GetXSet(xasync, &value), VIM_XAsync_GetXStream(xasync, &value), VIM_XAsync_GetXUID(xasync, xuid),
          VIM_XAsync_GetBytesRead(xasync, &value), VIM_XAsync_GetBytesWritten(xasync, &value)};
}

TEST(KVL_XAsync, ReadWriteAndCloseCompleteThroughTheCallbackWithTheXAsyncHandle) {
  struct Case {
    const char* operation;
    // Starts the operation on the instance; writes the XAsync handle.
    std::function<int(int64_t xstream, char* buffer, int64_t* xasync)> start;
    const char* mode;
    int64_t bytes;
    // Which getter answers with the count; 1005 from the others.
    bool read;
  } cases[] = {
      {"write",
       [](int64_t s, char*, int64_t* x) {
         return VIM_XStream_AsyncWrite(s, "written late", 12, 41, XAsyncCallbacks::callback, x);
       },
       KVL_XStream::WRITE_ONLY_MODE, 12, false},
      {"read",
       [](int64_t s, char* buffer, int64_t* x) {
         return VIM_XStream_AsyncRead(s, buffer, 64, 41, XAsyncCallbacks::callback, x);
       },
       KVL_XStream::READ_ONLY_MODE, 11, true},
      {"close",
       [](int64_t s, char*, int64_t* x) { return VIM_XStream_AsyncClose(s, 41, XAsyncCallbacks::callback, x); },
       KVL_XStream::READ_ONLY_MODE, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    XStreamTestOwner o;
    o.fill("hello world");
    // Read by the callback: the count is lowered before it runs.
    long countInCallback = -1;
    XAsyncCallbacks::instance().reset([&](int64_t) { countInCallback = xasyncCount(o); });
    const int64_t xstream = xasyncOpenXStream(o, c.mode);
    char buffer[64] = {};
    int64_t xasync = kUntouched;
    ASSERT_EQ(0, c.start(xstream, buffer, &xasync));
    const std::vector<int64_t> called = XAsyncCallbacks::instance().waitFor(1);
    ASSERT_EQ(1u, called.size());
    EXPECT_EQ(xasync, called[0]) << "the callback receives the XAsync handle, not the XOP id";
    EXPECT_EQ(0, countInCallback) << "lowered before the callback";

    unsigned char complete = 0;
    EXPECT_EQ(0, VIM_XAsync_IsComplete(xasync, &complete));
    EXPECT_EQ(1, complete);
    int status = -1;
    EXPECT_EQ(0, VIM_XAsync_GetStatus(xasync, &status));
    EXPECT_EQ(0, status);
    int64_t xopid = 0;
    EXPECT_EQ(0, VIM_XAsync_GetXOPID(xasync, &xopid));
    EXPECT_EQ(41, xopid);
    const XAsyncGetterStatuses getters = xasyncGetters(xasync);
    EXPECT_EQ(1005, getters.xset);
    EXPECT_EQ(1005, getters.xstream);
    EXPECT_EQ(1005, getters.xuid);
    if (c.bytes >= 0) {
      int64_t count = kUntouched;
      EXPECT_EQ(0, c.read ? VIM_XAsync_GetBytesRead(xasync, &count) : VIM_XAsync_GetBytesWritten(xasync, &count));
      EXPECT_EQ(c.bytes, count);
      EXPECT_EQ(1005, c.read ? getters.bytesWritten : getters.bytesRead);
    }
    EXPECT_EQ(0, VIM_XAsync_Close(xasync));
    EXPECT_EQ(1005, VIM_XAsync_Close(xasync)) << "a closed XAsync is unknown";

    if (c.bytes < 0) {
      EXPECT_EQ(1005, VIM_XStream_Close(xstream)) << "the asynchronous close ended the instance";
    } else {
      EXPECT_EQ(0, VIM_XStream_Close(xstream));
    }
    EXPECT_EQ(0, o.openXStreams());
    if (std::strcmp(c.operation, "read") == 0) {
      EXPECT_STREQ("hello world", buffer);
    }
    if (std::strcmp(c.operation, "write") == 0) {
      EXPECT_EQ("written late", o.contents());
    }
  }
  XAsyncCallbacks::instance().reset();
}

// The lines the callback finds already written.
TEST(KVL_XAsync, CompletionLogsItsUnregisteringBeforeTheCallback) {
  XStreamTestOwner o;
  const int64_t writer = xasyncOpenXStream(o, KVL_XStream::WRITE_ONLY_MODE);
  LogCapture log(KQLogging::LEVEL_DBG_PLUS, KQLogging::APP);
  // Read on the worker once the start has returned: then no other thread logs.
  std::promise<void> started;
  std::shared_future<void> startReturned = started.get_future().share();
  std::vector<std::string> unregistering;
  bool unregistered = false;
  XAsyncCallbacks::instance().reset([&](int64_t) {
    if (startReturned.wait_for(testsupport::kHangLimit) != std::future_status::ready) return;
    unregistering = log.startingWith("[KVL_XAsync] notifyComplete - Unregistering from indirection...");
    unregistered = log.contains("[KVL_XAsync] notifyComplete - Unregistered from indirection");
  });
  int64_t xasync = 0;
  ASSERT_EQ(0, VIM_XStream_AsyncWrite(writer, "abc", 3, 1, XAsyncCallbacks::callback, &xasync));
  started.set_value();
  ASSERT_EQ(1u, XAsyncCallbacks::instance().waitFor(1).size());
  EXPECT_EQ(1u, unregistering.size());
  EXPECT_TRUE(unregistered);
  EXPECT_EQ(0, VIM_XAsync_Close(xasync));
  EXPECT_TRUE(xasyncRetired(xasync));
  EXPECT_EQ(0, VIM_XStream_Close(writer));
  XAsyncCallbacks::instance().reset();
}

TEST(KVL_XAsync, WithoutACallbackAPollSeesTheOutcomeAndTheGettersRepeatAFailure) {
  const struct {
    const char* what;
    int64_t length;
    int status;
  } reads[] = {{"a read", 64, 0}, {"a read of a negative length", -1, VIMInvalidParamException::kStatus}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.what);
    XStreamTestOwner o;
    o.fill("polled");
    const int64_t reader = xasyncOpenXStream(o, KVL_XStream::READ_ONLY_MODE);
    char buffer[64] = {};
    int64_t xasync = 0;
    ASSERT_EQ(0, VIM_XStream_AsyncRead(reader, buffer, r.length, 5, nullptr, &xasync));
    ASSERT_TRUE(xasyncPollUntilComplete(xasync));
    int status = -1;
    EXPECT_EQ(0, VIM_XAsync_GetStatus(xasync, &status));
    EXPECT_EQ(r.status, status);
    int64_t count = kUntouched;
    EXPECT_EQ(r.status, VIM_XAsync_GetBytesRead(xasync, &count)) << "the getter repeats the operation's status";
    EXPECT_EQ(r.status == 0 ? 6 : kUntouched, count);
    EXPECT_EQ(0, xasyncCountOnceReleased(o));
    EXPECT_EQ(0, VIM_XAsync_Close(xasync));
    EXPECT_EQ(0, VIM_XStream_Close(reader));
  }
}

// The callback runs without the XAsync's lock: closing or halting its own
// XAsync there neither hangs nor ends the XAsync under its worker.
TEST(KVL_XAsync, TheCallbackMayCloseOrHaltItsOwnXAsync) {
  struct Seen {
    int action = -1;
    int statusCall = -1;
    int status = -1;
  };
  const struct {
    const char* what;
    std::function<int(int64_t)> action;
    // What a status request after the action answers, then the status.
    int statusCall;
    int status;
    bool closedByCallback;
  } cases[] = {
      {"close", [](int64_t x) { return VIM_XAsync_Close(x); }, 1005, -1, true},
      {"halt", [](int64_t x) { return VIM_XAsync_Halt(x); }, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XStreamTestOwner o;
    const int64_t writer = xasyncOpenXStream(o, KVL_XStream::WRITE_ONLY_MODE);
    Seen seen;
    XAsyncCallbacks::instance().reset([&](int64_t x) {
      seen.action = c.action(x);
      seen.statusCall = VIM_XAsync_GetStatus(x, &seen.status);
    });
    int64_t xasync = 0;
    ASSERT_EQ(0, VIM_XStream_AsyncWrite(writer, "abc", 3, 1, XAsyncCallbacks::callback, &xasync));
    ASSERT_EQ(1u, XAsyncCallbacks::instance().waitFor(1).size());
    EXPECT_EQ(0, seen.action);
    EXPECT_EQ(c.statusCall, seen.statusCall);
    EXPECT_EQ(c.status, seen.status);
    EXPECT_EQ(c.closedByCallback ? 1005 : 0, VIM_XAsync_Close(xasync));
    EXPECT_TRUE(xasyncRetired(xasync)) << "freed at the worker's exit";
    EXPECT_EQ(0, xasyncCount(o));
    EXPECT_EQ(0, VIM_XStream_Close(writer));
    EXPECT_EQ("abc", o.contents());
  }
  XAsyncCallbacks::instance().reset();
}

TEST(KVL_XAsync, AStartThatFailsItsChecksLeavesNoHandleNoCountAndNoCallback) {
  XStreamTestOwner o;
  const int64_t reader = xasyncOpenXStream(o, KVL_XStream::READ_ONLY_MODE);
  const int64_t writer = xasyncOpenXStream(o, KVL_XStream::WRITE_ONLY_MODE);
  const int64_t abandoned = xasyncOpenXStream(o, KVL_XStream::READ_ONLY_MODE);
  ASSERT_EQ(0, VIM_XStream_Abandon(abandoned));
  const int64_t closed = xasyncOpenXStream(o, KVL_XStream::READ_ONLY_MODE);
  ASSERT_EQ(0, VIM_XStream_Close(closed));
  char buffer[8];
  const VIM_XAsyncCallback cb = XAsyncCallbacks::callback;
  const struct {
    const char* what;
    std::function<int(int64_t*)> start;
    int status;
  } refusals[] = {
      {"a read of a writer", [&](int64_t* x) { return VIM_XStream_AsyncRead(writer, buffer, 8, 1, cb, x); }, 1007},
      {"a write of a reader", [&](int64_t* x) { return VIM_XStream_AsyncWrite(reader, "ab", 2, 1, cb, x); }, 1007},
      {"a read of an abandoned XStream",
       [&](int64_t* x) { return VIM_XStream_AsyncRead(abandoned, buffer, 8, 1, cb, x); }, 1021},
      {"a close of a closed XStream", [&](int64_t* x) { return VIM_XStream_AsyncClose(closed, 1, cb, x); }, 1005},
      {"a read of a closed XStream", [&](int64_t* x) { return VIM_XStream_AsyncRead(closed, buffer, 8, 1, cb, x); },
       1005},
      {"a commit of an XStream", [&](int64_t* x) { return VIM_XSet_AsyncCommit(reader, 1, cb, x); }, 1005},
      {"no place for the handle", [&](int64_t*) { return VIM_XStream_AsyncRead(reader, buffer, 8, 1, cb, nullptr); },
       1003},
  };
  XAsyncCallbacks::instance().reset();
  for (const auto& r : refusals) {
    int64_t xasync = kUntouched;
    EXPECT_EQ(r.status, r.start(&xasync)) << r.what;
    EXPECT_EQ(kUntouched, xasync) << r.what;
    EXPECT_EQ(0, xasyncCount(o)) << r.what;
  }
  for (int64_t xstream : {reader, writer, abandoned}) EXPECT_EQ(0, VIM_XStream_Close(xstream));

  // An abandoned XSystem refuses the three operations on it.
  int64_t xsystem = 0;
  ASSERT_EQ(0, VIM_CreateXSystem(&xsystem));
  ASSERT_EQ(0, VIM_XSystem_Abandon(xsystem));
  const char xuid[80] = {};
  const std::function<int(int64_t*)> onXSystem[] = {
      [&](int64_t* x) { return VIM_XSystem_AsyncOpenXSet(xsystem, xuid, "readonly", 1, cb, x); },
      [&](int64_t* x) { return VIM_XSystem_AsyncCopyXSet(xsystem, xuid, "readonly", 1, cb, x); },
      [&](int64_t* x) { return VIM_XSystem_AsyncOpenXStream(xsystem, "name", "readonly", 1, cb, x); },
  };
  for (const auto& start : onXSystem) {
    int64_t xasync = kUntouched;
    EXPECT_EQ(VIMXSystemAbandonedException::kStatus, start(&xasync));
    EXPECT_EQ(kUntouched, xasync);
  }
  {
    VIM_HandlePin pin(VIM_HandleRegistry::of(VIM_HandleFamily::XSystem), xsystem);
    EXPECT_EQ(0, dynamic_cast<KVL_FieldContainer&>(*pin.get<VIM_Interface>()).getIndirection()->getXAsyncInstanceCount());
  }
  EXPECT_EQ(0, VIM_XSystem_Close(xsystem));
  EXPECT_EQ(0u, XAsyncCallbacks::instance().count());
}

// The worker cannot be created: the XAsync ends with the status, the count
// goes back, no callback comes, and the exported function reports the
// status without a handle.
TEST(KVL_XAsync, AThreadTheSystemRefusesEndsTheXAsyncWithAStatus) {
  XStreamTestOwner o;
  const int64_t writer = xasyncOpenXStream(o, KVL_XStream::WRITE_ONLY_MODE);
  XAsyncCallbacks::instance().reset();
  testsupport::OsFaultScript script;
  script.from(testsupport::OsCall::thread, 0, testsupport::OsFault::fail(EAGAIN));
  {
    testsupport::StOsFaults faults(kq_test_setHooks, script);

    KVL_XAsync* xasync = new KVL_XAsync(3, XAsyncCallbacks::callback);
    EXPECT_EQ(KVL_XAsync::kThreadRefusedStatus, vimStatusOf([&] { xasync->write(writer, "abc", 3); }));
    EXPECT_TRUE(xasync->isComplete());
    EXPECT_EQ(KVL_XAsync::kThreadRefusedStatus, xasync->getStatus());
    EXPECT_EQ(KVL_XAsync::kThreadRefusedStatus, vimStatusOf([&] { xasync->getBytesWritten(); }));
    EXPECT_EQ(0, xasyncCount(o));
    EXPECT_EQ(0, vimStatusOf([&] { xasync->close(); }));

    int64_t handle = kUntouched;
    EXPECT_EQ(KVL_XAsync::kThreadRefusedStatus,
              VIM_XStream_AsyncWrite(writer, "abc", 3, 4, XAsyncCallbacks::callback, &handle));
    EXPECT_EQ(kUntouched, handle);
    EXPECT_EQ(0, xasyncCount(o));
  }
  EXPECT_EQ(2u, script.faulted(testsupport::OsCall::thread));
  EXPECT_EQ(0u, XAsyncCallbacks::instance().count());
  int64_t written = 0;
  EXPECT_EQ(0, VIM_XStream_Write(writer, "abc", 3, &written)) << "the XStream is untouched and usable";
  EXPECT_EQ(0, VIM_XStream_Close(writer));
  EXPECT_EQ("abc", o.contents());
}

// A close or halt from the polling thread while the callback still runs
// returns at once: the callback may wait for that very thread (here for the
// test to go on once the call has returned). A closed XAsync is freed when
// its worker ends.
TEST(KVL_XAsync, ACloseOrHaltWhileTheCallbackRunsDoesNotWaitForIt) {
  const struct {
    const char* what;
    std::function<int(int64_t)> call;
    bool closes;
  } cases[] = {
      {"close", [](int64_t x) { return VIM_XAsync_Close(x); }, true},
      {"halt", [](int64_t x) { return VIM_XAsync_Halt(x); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XStreamTestOwner o;
    const int64_t writer = xasyncOpenXStream(o, KVL_XStream::WRITE_ONLY_MODE);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool releasedInTime = false;
    XAsyncCallbacks::instance().reset([&](int64_t) {
      entered.set_value();
      releasedInTime = released.wait_for(testsupport::kHangLimit) == std::future_status::ready;
    });
    int64_t xasync = 0;
    ASSERT_EQ(0, VIM_XStream_AsyncWrite(writer, "abc", 3, 1, XAsyncCallbacks::callback, &xasync));
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(testsupport::kHangLimit));
    ASSERT_TRUE(xasyncPollUntilComplete(xasync)) << "complete before its callback";

    EXPECT_EQ(0, c.call(xasync));
    int status = -1;
    if (c.closes) {
      EXPECT_EQ(1005, VIM_XAsync_GetStatus(xasync, &status));
      EXPECT_TRUE(VIM_HandleRegistry::of(VIM_HandleFamily::XAsync).contains(xasync)) << "kept while its worker runs";
    } else {
      EXPECT_EQ(0, VIM_XAsync_GetStatus(xasync, &status));
      EXPECT_EQ(0, status) << "a halt of a finished operation only clears its status";
    }
    release.set_value();
    ASSERT_EQ(1u, XAsyncCallbacks::instance().waitFor(1).size());
    EXPECT_TRUE(releasedInTime) << "the call returned while the callback waited";
    if (!c.closes) {
      EXPECT_EQ(0, VIM_XAsync_Close(xasync));
    }
    EXPECT_TRUE(xasyncRetired(xasync));
    EXPECT_EQ(0, xasyncCount(o));
    EXPECT_EQ(0, VIM_XStream_Close(writer));
    EXPECT_EQ("abc", o.contents());
  }
  XAsyncCallbacks::instance().reset();
}

// Each callback closes the other's XAsync once both run: neither close waits
// for the other callback, and both XAsyncs are freed as their workers end.
TEST(KVL_XAsync, TwoCallbacksThatCloseEachOthersXAsyncBothFinish) {
  XStreamTestOwner o;
  o.fill("ab");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int64_t> inside;
  std::map<int64_t, int> closedOther;
  XAsyncCallbacks::instance().reset([&](int64_t self) {
    int64_t other = 0;
    {
      std::unique_lock<std::mutex> lock(mutex);
      inside.push_back(self);
      changed.notify_all();
      if (!changed.wait_for(lock, testsupport::kHangLimit, [&] { return inside.size() == 2; })) return;
      other = inside[0] == self ? inside[1] : inside[0];
    }
    const int status = VIM_XAsync_Close(other);
    std::lock_guard<std::mutex> lock(mutex);
    closedOther[self] = status;
  });
  const int64_t readers[] = {xasyncOpenXStream(o, KVL_XStream::READ_ONLY_MODE),
                             xasyncOpenXStream(o, KVL_XStream::READ_ONLY_MODE)};
  char buffers[2][8] = {};
  int64_t xasyncs[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(0, VIM_XStream_AsyncRead(readers[i], buffers[i], 8, i, XAsyncCallbacks::callback, &xasyncs[i]));
  }
  ASSERT_EQ(2u, XAsyncCallbacks::instance().waitFor(2).size());
  for (int64_t xasync : xasyncs) {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(1u, closedOther.count(xasync));
    EXPECT_EQ(0, closedOther[xasync]);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(xasyncRetired(xasyncs[i]));
    EXPECT_EQ(0, VIM_XStream_Close(readers[i]));
    EXPECT_STREQ("ab", buffers[i]);
  }
  EXPECT_EQ(0, xasyncCount(o));
  XAsyncCallbacks::instance().reset();
}

}  // namespace
