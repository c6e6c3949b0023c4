// Asynchronous XSet operations through the exported functions against a
// test cluster whose answers a rule holds back on a clock the test moves:
// the operation stays pending exactly as long as the answer is held, a halt
// meanwhile waits for the call and closes what it opened, a failed open is
// reported by completion, and two operations on one XSet count twice. An
// XStream writer's claim belongs to the thread that opened it, never to a
// later thread given the same id, and an asynchronous opening never waits
// for one. An asynchronous close of an XStream goes through wherever the
// synchronous close does: abandoned, after a failed write, its XSet
// abandoned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "../support/XAsyncCallbacks.h"
#include "KQAPI_Access.h"
#include "KVL_FieldContainer.h"
#include "KVL_XSet.h"
#include "LogCapture.h"
#include "ThreadWaits.h"
#include "VIM_API.h"
#include "VIM_HandleRegistry.h"
#include "testcluster/Clock.h"
#include "testcluster/Reply.h"
#include "testcluster/Rule.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

namespace {

const char kXAsyncProfile[] = "asya";
const char kXAsyncSecret[] = "As4Secret";
const char kXAsyncField[] = "xasync.title";
const char kXAsyncValue[] = "held back";
const char kXAsyncStream[] = "xasync.stream";
// How long the rule holds an answer on the test's clock.
const std::chrono::milliseconds kSlowReply{5000};
const size_t kXUIDSize = 80;

testcluster::ClusterConfig xasyncClusterConfig() {
  testcluster::ClusterConfig config;
  config.clusterId = "xasync";
  config.report.metadataVersion = "1.0";
  config.profiles = {testcluster::Profile{kXAsyncProfile, kXAsyncSecret}};
  return config;
}

class XAsyncOnClusterTest : public ::testing::Test {
protected:
  XAsyncOnClusterTest()
      : mClock(std::make_shared<testcluster::ManualClock>()), mCluster(xasyncClusterConfig(), mClock) {}

  void SetUp() override {
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", 0);
    XAsyncCallbacks::instance().reset();
    ASSERT_EQ(0, VIM_CreateXSystem(&mXSystem));
    const std::string connection =
        mCluster.connectionString() + "?name=" + kXAsyncProfile + "&secret=" + kXAsyncSecret;
    ASSERT_EQ(0, VIM_XSystem_Connect(mXSystem, connection.c_str()));
  }
  void TearDown() override {
    // Refused while anything the operations opened stayed open.
    EXPECT_EQ(0, VIM_XSystem_Close(mXSystem));
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", mRetries);
  }

  // A new XSet with one string field; its handle.
  int64_t newXSet() {
    int64_t xset = 0;
    EXPECT_EQ(0, VIM_XSystem_CreateXSet(mXSystem, "unrestricted", &xset));
    EXPECT_EQ(0, VIM_XSet_CreateString(xset, kXAsyncField, 1, kXAsyncValue));
    return xset;
  }
  // The XUID of a committed and closed XSet.
  std::string storedXSet() {
    const int64_t xset = newXSet();
    char xuid[kXUIDSize] = {};
    EXPECT_EQ(0, VIM_XSet_Commit(xset, xuid));
    EXPECT_EQ(0, VIM_XSet_Close(xset));
    return std::string(xuid, sizeof xuid);
  }

  // The counts on the indirection of an XSystem or XSet handle.
  static long xasyncsOn(VIM_HandleFamily family, int64_t handle) {
    return indirectionOf(family, handle)->getXAsyncInstanceCount();
  }
  long openXSets() { return indirectionOf(VIM_HandleFamily::XSystem, mXSystem)->getXSetInstanceCount(); }
  static std::shared_ptr<KVL_IndirectionObject> indirectionOf(VIM_HandleFamily family, int64_t handle) {
    VIM_HandlePin pin(VIM_HandleRegistry::of(family), handle);
    return dynamic_cast<KVL_FieldContainer&>(*pin.get<VIM_Interface>()).getIndirection();
  }

  // Holds back the next clip read for kSlowReply on the test's clock.
  void holdNextClipRead() {
    mCluster.addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadImport).delay(kSlowReply));
  }

  const int mRetries = KQAPI_Access::KQPool_GetGlobalOption("retrycount");
  std::shared_ptr<testcluster::ManualClock> mClock;
  testcluster::TestCluster mCluster;
  int64_t mXSystem = 0;
};

// Waits until the XAsync answers the status request with expected; false
// at the hang limit.
bool xasyncStatusBecomes(int64_t xasync, int expected) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
  int status = 0;
  while (VIM_XAsync_GetStatus(xasync, &status) != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(XAsyncOnClusterTest, AnOpenIsPendingWhileItsAnswerIsHeldAndCompletesThroughTheCallback) {
  const std::string xuid = storedXSet();
  holdNextClipRead();
  int64_t xasync = 0;
  ASSERT_EQ(0, VIM_XSystem_AsyncOpenXSet(mXSystem, xuid.data(), "readonly", 12, XAsyncCallbacks::callback, &xasync));
  ASSERT_TRUE(mClock->waitForWaiters(1, testsupport::kHangLimit));

  unsigned char complete = 9;
  EXPECT_EQ(0, VIM_XAsync_IsComplete(xasync, &complete));
  EXPECT_EQ(0, complete);
  int status = 0;
  EXPECT_EQ(0, VIM_XAsync_GetStatus(xasync, &status));
  EXPECT_EQ(1031, status);
  int64_t xset = 0;
  EXPECT_EQ(1031, VIM_XAsync_GetXSet(xasync, &xset));
  char commitXUID[kXUIDSize];
  EXPECT_EQ(1005, VIM_XAsync_GetXUID(xasync, commitXUID)) << "no commit";
  EXPECT_EQ(1034, VIM_XAsync_Close(xasync));
  EXPECT_EQ(1, xasyncsOn(VIM_HandleFamily::XSystem, mXSystem));
  EXPECT_EQ(0u, XAsyncCallbacks::instance().count());

  mClock->advance(kSlowReply);
  const std::vector<int64_t> called = XAsyncCallbacks::instance().waitFor(1);
  ASSERT_EQ(1u, called.size());
  EXPECT_EQ(xasync, called[0]);
  EXPECT_EQ(0, xasyncsOn(VIM_HandleFamily::XSystem, mXSystem));
  EXPECT_EQ(0, VIM_XAsync_GetStatus(xasync, &status));
  EXPECT_EQ(0, status);
  ASSERT_EQ(0, VIM_XAsync_GetXSet(xasync, &xset));
  char value[512] = {};
  EXPECT_EQ(0, VIM_XSet_GetString(xset, kXAsyncField, value));
  EXPECT_STREQ(kXAsyncValue, value);
  EXPECT_EQ(0, VIM_XAsync_Close(xasync));
  EXPECT_EQ(0, VIM_XSet_Close(xset)) << "the XSet stays the application's after the XAsync";
}

// The halt comes while the answer is held: it waits for the call, closes the
// XSet the call opened, and no callback comes.
TEST_F(XAsyncOnClusterTest, AHaltDuringASlowAnswerWaitsForTheCallAndClosesWhatItOpened) {
  const std::string xuid = storedXSet();
  holdNextClipRead();
  int64_t xasync = 0;
  ASSERT_EQ(0, VIM_XSystem_AsyncOpenXSet(mXSystem, xuid.data(), "readonly", 13, XAsyncCallbacks::callback, &xasync));
  ASSERT_TRUE(mClock->waitForWaiters(1, testsupport::kHangLimit));

  LogCapture log(KQLogging::LEVEL_DBG_PLUS, KQLogging::APP);
  std::atomic<int> haltStatus{-1};
  std::thread halting([&] { haltStatus = VIM_XAsync_Halt(xasync); });
  // Halted at once; the halt itself still waits for the call.
  ASSERT_TRUE(xasyncStatusBecomes(xasync, 1047));
  EXPECT_EQ(-1, haltStatus.load()) << "the answer is still held";
  mClock->advance(kSlowReply);
  halting.join();
  EXPECT_EQ(0, haltStatus.load());
  // The worker is joined: nothing logs meanwhile.
  log.stop();
  EXPECT_EQ(1u, log.startingWith("[KVL_XAsync] Halt - Unregistered from indirection").size());
  EXPECT_FALSE(log.contains("Unregistering from indirection")) << "the halt logs only its end";

  unsigned char complete = 0;
  EXPECT_EQ(0, VIM_XAsync_IsComplete(xasync, &complete));
  EXPECT_EQ(1, complete);
  int64_t value = 0;
  EXPECT_EQ(1047, VIM_XAsync_GetXSet(xasync, &value));
  EXPECT_EQ(1047, VIM_XAsync_GetXOPID(xasync, &value));
  EXPECT_EQ(0, openXSets()) << "the halt closed the XSet the open made";
  EXPECT_EQ(0, xasyncsOn(VIM_HandleFamily::XSystem, mXSystem));
  EXPECT_EQ(0, VIM_XAsync_Halt(xasync)) << "a second halt only clears the status";
  EXPECT_EQ(0, VIM_XAsync_Close(xasync));
  EXPECT_EQ(0u, XAsyncCallbacks::instance().count());
}

TEST_F(XAsyncOnClusterTest, AFailedOpenCompletesWithItsStatusWhichTheGetterRepeats) {
  const std::string xuid = storedXSet();
  ASSERT_EQ(0, VIM_XSystem_DeleteXSet(mXSystem, xuid.data()));
  int64_t xasync = 0;
  ASSERT_EQ(0, VIM_XSystem_AsyncOpenXSet(mXSystem, xuid.data(), "readonly", 14, XAsyncCallbacks::callback, &xasync));
  ASSERT_EQ(1u, XAsyncCallbacks::instance().waitFor(1).size());
  int status = 0;
  EXPECT_EQ(0, VIM_XAsync_GetStatus(xasync, &status));
  EXPECT_NE(0, status);
  int64_t xset = 0;
  EXPECT_EQ(status, VIM_XAsync_GetXSet(xasync, &xset));
  EXPECT_EQ(0, openXSets());
  EXPECT_EQ(0, VIM_XAsync_Close(xasync));
}

TEST_F(XAsyncOnClusterTest, TwoOperationsOnOneXSetCountTwiceUntilEachCompletes) {
  const int64_t xset = newXSet();
  mCluster.addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport).delay(kSlowReply));
  int64_t first = 0;
  int64_t second = 0;
  ASSERT_EQ(0, VIM_XSet_AsyncCommit(xset, 1, XAsyncCallbacks::callback, &first));
  ASSERT_EQ(0, VIM_XSet_AsyncCommit(xset, 2, XAsyncCallbacks::callback, &second));
  EXPECT_EQ(2, xasyncsOn(VIM_HandleFamily::XSet, xset));
  EXPECT_EQ(2, xasyncsOn(VIM_HandleFamily::XSystem, mXSystem)) << "passed on to the XSystem";
  ASSERT_TRUE(mClock->waitForWaiters(1, testsupport::kHangLimit));
  mClock->advance(kSlowReply);
  ASSERT_EQ(2u, XAsyncCallbacks::instance().waitFor(2).size());
  EXPECT_EQ(0, xasyncsOn(VIM_HandleFamily::XSet, xset));
  char xuids[2][kXUIDSize];
  for (int i = 0; i < 2; ++i) {
    const int64_t xasync = i == 0 ? first : second;
    int status = -1;
    EXPECT_EQ(0, VIM_XAsync_GetStatus(xasync, &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, VIM_XAsync_GetXUID(xasync, xuids[i]));
    EXPECT_EQ(0, VIM_XAsync_Close(xasync));
  }
  EXPECT_EQ(0, std::memcmp(xuids[0], xuids[1], kXUIDSize)) << "the second commit found nothing new";
  EXPECT_EQ(0, VIM_XSet_Close(xset));
}

// The first writer's thread has ended and been joined, and the system
// usually gives its id to the next thread: that thread's opening still
// waits for the first writer's close rather than being taken for it.
TEST_F(XAsyncOnClusterTest, AWriterClaimStaysWithItsThreadNotWithAThreadIdUsedAgain) {
  const int64_t xset = newXSet();
  int64_t created = 0;
  ASSERT_EQ(0, VIM_XSet_CreateXStream(xset, kXAsyncStream, 1, "application/octet-stream", &created));
  ASSERT_EQ(0, VIM_XStream_Close(created));
  int64_t first = 0;
  std::thread([&] { EXPECT_EQ(0, VIM_XSet_OpenXStream(xset, kXAsyncStream, "writeonly", &first)); }).join();
  ASSERT_NE(0, first);

  std::atomic<int> secondStatus{-1};
  int64_t second = 0;
  std::thread secondWriter([&] { secondStatus = VIM_XSet_OpenXStream(xset, kXAsyncStream, "appendonly", &second); });
  bool waiting = false;
  {
    VIM_HandlePin pin(VIM_HandleRegistry::of(VIM_HandleFamily::XSet), xset);
    const KVL_XSet& claims = dynamic_cast<KVL_XSet&>(*pin.get<VIM_Interface>());
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
    while (secondStatus.load() == -1 && claims.countXStreamWriterWaits(kXAsyncStream) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    // Once there, the wait lasts until the first writer's close.
    waiting = claims.countXStreamWriterWaits(kXAsyncStream) == 1;
  }
  EXPECT_TRUE(waiting) << "the second opening answered " << secondStatus.load();
  EXPECT_EQ(0, VIM_XStream_Close(first));
  secondWriter.join();
  EXPECT_EQ(0, secondStatus.load());
  EXPECT_EQ(0, VIM_XStream_Close(second));
  EXPECT_EQ(0, VIM_XSet_Close(xset));
}

// The field's writer is held by the application's thread, which is also the
// one that halts: the asynchronous opening answers 1016 instead of waiting
// for a close that the halt, joining it, would hold back.
TEST_F(XAsyncOnClusterTest, AnAsynchronousOpeningForWritingOfAHeldFieldAnswers1016AndItsHaltReturns) {
  const int64_t xset = newXSet();
  int64_t writer = 0;
  ASSERT_EQ(0, VIM_XSet_CreateXStream(xset, kXAsyncStream, 1, "application/octet-stream", &writer));

  int64_t refused = 0;
  ASSERT_EQ(0, VIM_XSet_AsyncOpenXStream(xset, kXAsyncStream, "appendonly", 21, XAsyncCallbacks::callback, &refused));
  ASSERT_EQ(1u, XAsyncCallbacks::instance().waitFor(1).size());
  int status = -1;
  EXPECT_EQ(0, VIM_XAsync_GetStatus(refused, &status));
  EXPECT_EQ(1016, status);
  int64_t xstream = 0;
  EXPECT_EQ(1016, VIM_XAsync_GetXStream(refused, &xstream));
  EXPECT_EQ(0, VIM_XAsync_Close(refused));

  int64_t halted = 0;
  ASSERT_EQ(0, VIM_XSet_AsyncOpenXStream(xset, kXAsyncStream, "writeonly", 22, nullptr, &halted));
  // On a thread of its own, so that a halt that hangs fails the test, and
  // the writer's close then lets it end.
  std::packaged_task<int()> halt([&] { return VIM_XAsync_Halt(halted); });
  std::future<int> haltStatus = halt.get_future();
  std::thread halting(std::move(halt));
  const bool haltReturned = haltStatus.wait_for(testsupport::kHangLimit) == std::future_status::ready;
  EXPECT_TRUE(haltReturned) << "the halt waits for an opening that waits for the writer";
  EXPECT_EQ(0, VIM_XStream_Close(writer));
  halting.join();
  EXPECT_EQ(0, haltStatus.get());
  EXPECT_EQ(0, VIM_XAsync_Close(halted));
  EXPECT_EQ(0, xasyncsOn(VIM_HandleFamily::XSet, xset));
  EXPECT_EQ(0, VIM_XSet_Close(xset)) << "nothing the openings made stays open";
}

TEST_F(XAsyncOnClusterTest, AStartTheXSetRefusesLeavesNoHandleAndNothingCounted) {
  const int64_t xset = newXSet();
  const std::string overlong(512, 'n');
  const VIM_XAsyncCallback cb = XAsyncCallbacks::callback;
  const struct {
    const char* what;
    bool abandonFirst;
    std::function<int(int64_t*)> start;
    int status;
  } refusals[] = {
      {"a name with no room for its terminator", false,
       [&](int64_t* x) { return VIM_XSet_AsyncOpenXStream(xset, overlong.c_str(), "readonly", 1, cb, x); }, 1003},
      {"the same on the XSystem", false,
       [&](int64_t* x) { return VIM_XSystem_AsyncOpenXStream(mXSystem, overlong.c_str(), "readonly", 1, cb, x); },
       1003},
      {"a commit of an abandoned XSet", true, [&](int64_t* x) { return VIM_XSet_AsyncCommit(xset, 1, cb, x); }, 1020},
      {"an XStream of an abandoned XSet", true,
       [&](int64_t* x) { return VIM_XSet_AsyncOpenXStream(xset, kXAsyncField, "readonly", 1, cb, x); }, 1020},
  };
  bool abandoned = false;
  for (const auto& r : refusals) {
    if (r.abandonFirst && !abandoned) {
      ASSERT_EQ(0, VIM_XSet_Abandon(xset));
      abandoned = true;
    }
    int64_t xasync = 77;
    EXPECT_EQ(r.status, r.start(&xasync)) << r.what;
    EXPECT_EQ(77, xasync) << r.what;
    EXPECT_EQ(0, xasyncsOn(VIM_HandleFamily::XSet, xset)) << r.what;
  }
  EXPECT_EQ(0u, XAsyncCallbacks::instance().count());
  EXPECT_EQ(0, VIM_XSet_Close(xset));
}

// An asynchronous close checks what the synchronous one checks and nothing
// more: a stream abandoned, one corrupted by a failed write, and one of an
// abandoned XSet all close, either way, and the stream is gone after.
TEST_F(XAsyncOnClusterTest, AnAsynchronousCloseGoesThroughWhereTheSynchronousOneDoes) {
  const char* const kType = "application/octet-stream";
  // More than the core holds back of a write: the write reaches the cluster.
  const std::string beyondHeld(100000, 'b');
  int names = 0;
  // Makes the stream to close as the row says; its XSet, or 0 for one of
  // the XSystem.
  const struct {
    const char* what;
    std::function<int64_t(int64_t* xstream)> make;
  } rows[] = {
      {"an abandoned XStream of the XSystem",
       [&](int64_t* xstream) {
         const std::string name = "xsystem.stream." + std::to_string(names++);
         EXPECT_EQ(0, VIM_XSystem_CreateXStream(mXSystem, name.c_str(), 0, kType, xstream));
         EXPECT_EQ(0, VIM_XStream_Abandon(*xstream));
         return int64_t{0};
       }},
      {"an abandoned XStream of an XSet",
       [&](int64_t* xstream) {
         const int64_t xset = newXSet();
         EXPECT_EQ(0, VIM_XSet_CreateXStream(xset, "stream", 1, kType, xstream));
         int64_t count = 0;
         EXPECT_EQ(0, VIM_XStream_Write(*xstream, "held", 4, &count));
         EXPECT_EQ(0, VIM_XStream_Abandon(*xstream));
         return xset;
       }},
      {"an XSet's XStream after a failed write",
       [&](int64_t* xstream) {
         const int64_t xset = newXSet();
         EXPECT_EQ(0, VIM_XSet_CreateXStream(xset, "stream", 1, kType, xstream));
         mCluster.addRule(
             testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport).reply(testcluster::Reply::status(2)));
         int64_t count = 0;
         EXPECT_NE(0, VIM_XStream_Write(*xstream, beyondHeld.data(), static_cast<int64_t>(beyondHeld.size()), &count));
         EXPECT_EQ(1024, VIM_XStream_Write(*xstream, "more", 4, &count));
         return xset;
       }},
      {"an XStream of an abandoned XSet",
       [&](int64_t* xstream) {
         const int64_t xset = newXSet();
         EXPECT_EQ(0, VIM_XSet_CreateXStream(xset, "stream", 1, kType, xstream));
         int64_t count = 0;
         EXPECT_EQ(0, VIM_XStream_Write(*xstream, "held", 4, &count));
         EXPECT_EQ(0, VIM_XSet_Abandon(xset));
         return xset;
       }},
  };
  for (const auto& row : rows) {
    for (const bool async : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (async ? ", closed asynchronously" : ", closed synchronously"));
      XAsyncCallbacks::instance().reset();
      int64_t xstream = 0;
      const int64_t xset = row.make(&xstream);
      int64_t xasync = 0;
      if (!async) {
        EXPECT_EQ(0, VIM_XStream_Close(xstream));
      } else if (const int started = VIM_XStream_AsyncClose(xstream, 3, XAsyncCallbacks::callback, &xasync)) {
        ADD_FAILURE() << "the start answered " << started;
        VIM_XStream_Close(xstream);
      } else {
        ASSERT_EQ(1u, XAsyncCallbacks::instance().waitFor(1).size());
        int status = -1;
        EXPECT_EQ(0, VIM_XAsync_GetStatus(xasync, &status));
        EXPECT_EQ(0, status);
        EXPECT_EQ(0, VIM_XAsync_Close(xasync));
      }
      EXPECT_EQ(1005, VIM_XStream_Close(xstream)) << "the close ended the stream";
      if (xset != 0) {
        EXPECT_EQ(0, VIM_XSet_Close(xset));
      }
    }
  }
}

}  // namespace
