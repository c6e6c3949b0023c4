// Every thread the VIM starts for an XSystem's work ends and is joined or
// let go, however the application ends that XSystem: a query job, an
// asynchronous commit and an asynchronous read are started, the XSystem's
// close is refused while its children are open, the XSystem is abandoned
// and closed, and its children are closed, abandoned first or not (then
// their close is refused and they stay open). The round is repeated: after
// each, no thread it started waits to be joined, even while the children
// stay open, and once they are gone the process has no more threads than
// before it, but for the workers the test cluster started and keeps for its
// next connections.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/XAsyncCallbacks.h"
#include "KQAPI_Access.h"
#include "KVL_OrvalaQueryJob.h"
#include "KVL_XSet.h"
#include "ThreadWaits.h"
#include "VIM_API.h"
#include "VIM_Thread.h"
#include "testcluster/Capabilities.h"
#include "testcluster/Clock.h"
#include "testcluster/Rule.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

namespace {

const char kEndThreadsProfile[] = "endt";
const char kEndThreadsSecret[] = "EndT4Secret";
const char kEndThreadsStream[] = "end.data";
const size_t kEndThreadsXUIDSize = 80;
// How long a rule holds the query's answer on the test's clock.
const std::chrono::milliseconds kEndThreadsHeldQuery{5000};
const int kEndThreadsRounds = 3;

// The threads of this process as the kernel lists them.
int countProcessThreads() { return static_cast<int>(testsupport::processThreads()); }

testcluster::ClusterConfig endThreadsClusterConfig() {
  testcluster::ClusterConfig config;
  config.clusterId = "endthreads";
  config.report.metadataVersion = "1.0";
  config.profiles = {testcluster::Profile{kEndThreadsProfile, kEndThreadsSecret}};
  // Allows clip enumeration, which the query job needs.
  config.capabilities = testcluster::Capabilities().document();
  return config;
}

class XSystemEndThreadsTest : public ::testing::Test {
protected:
  XSystemEndThreadsTest()
      : mClock(std::make_shared<testcluster::ManualClock>()), mCluster(endThreadsClusterConfig(), mClock) {}

  void SetUp() override {
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", 0);
    XAsyncCallbacks::instance().reset();
  }
  void TearDown() override {
    XAsyncCallbacks::instance().reset();
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", mRetries);
  }

  int64_t connectedXSystem() {
    int64_t xsystem = 0;
    EXPECT_EQ(0, VIM_CreateXSystem(&xsystem));
    const std::string connection =
        mCluster.connectionString() + "?name=" + kEndThreadsProfile + "&secret=" + kEndThreadsSecret;
    EXPECT_EQ(0, VIM_XSystem_Connect(xsystem, connection.c_str()));
    return xsystem;
  }
  // Committed and closed: an XSet with one XStream; its XUID.
  static std::string storedXSet(int64_t xsystem) {
    int64_t xset = 0;
    EXPECT_EQ(0, VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
    int64_t stream = 0;
    EXPECT_EQ(0, VIM_XSet_CreateXStream(xset, kEndThreadsStream, 1, "application/octet-stream", &stream));
    int64_t written = 0;
    EXPECT_EQ(0, VIM_XStream_Write(stream, "bytes", 5, &written));
    EXPECT_EQ(0, VIM_XStream_Close(stream));
    char xuid[kEndThreadsXUIDSize] = {};
    EXPECT_EQ(0, VIM_XSet_Commit(xset, xuid));
    EXPECT_EQ(0, VIM_XSet_Close(xset));
    return std::string(xuid, sizeof xuid);
  }
  // A new XSet whose query job selects every XSet, submitted; its thread
  // waits for the held answer when held.
  int64_t submittedJob(int64_t xsystem, bool held) {
    int64_t xset = 0;
    EXPECT_EQ(0, VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
    EXPECT_EQ(0, VIM_XSet_CreateString(xset, KVL_XSet::kJobCommandField, 0, KVL_XSet::kQueryJobCommand));
    int64_t stream = 0;
    EXPECT_EQ(0, VIM_XSet_CreateXStream(xset, KVL_OrvalaQueryJob::kCommandField, 0,
                                        KVL_OrvalaQueryJob::kCommandMimeType, &stream));
    const std::string command = "select \".xset.xuid\"";
    int64_t written = 0;
    EXPECT_EQ(0, VIM_XStream_Write(stream, command.data(), static_cast<int64_t>(command.size()), &written));
    EXPECT_EQ(0, VIM_XStream_Close(stream));
    if (held) {
      mCluster.addRule(
          testcluster::Rule::on(testcluster::kMsgQuery, testcluster::kQueryOpcode).delay(kEndThreadsHeldQuery));
    }
    EXPECT_EQ(0, VIM_XSet_SubmitJob(xset));
    if (held) {
      EXPECT_TRUE(mClock->waitForWaiters(1, testsupport::kHangLimit));
    }
    return xset;
  }

  // Waits until no more threads than unreleased are neither joined nor let
  // go, and, when processThreads is given, the process has no more threads
  // than that; false at the hang limit.
  static bool threadsReturnTo(int unreleased, int processThreads = -1) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
    while (VIM_Thread::unreleasedThreads() > unreleased ||
           (processThreads >= 0 && countProcessThreads() > processThreads)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  const int mRetries = KQAPI_Access::KQPool_GetGlobalOption("retrycount");
  std::shared_ptr<testcluster::ManualClock> mClock;
  testcluster::TestCluster mCluster;
};

TEST_F(XSystemEndThreadsTest, EveryThreadOfTheXSystemsWorkEndsHoweverTheXSystemEnds) {
  const struct {
    const char* what;
    // The job's thread still waits for the cluster while everything closes.
    bool queryHeld;
    // Each child is abandoned before its close; otherwise the close is
    // refused and the child stays open.
    bool childrenAbandoned;
    // The XSystem's close (after its abandon) comes before the children's.
    bool xsystemClosedFirst;
    // The status of each child's close.
    int childClose;
    // Each asynchronous operation is closed by its own callback, on its
    // worker, which then cannot wait for itself; otherwise by the test.
    bool callbacksClose;
  } rows[] = {
      {"children closed as they are, then the XSystem", false, false, false, 1019, false},
      {"children closed as they are while the query waits, then the XSystem", true, false, false, 1019, true},
      {"the XSystem closed, then its children as they are", false, false, true, 1022, true},
      {"the XSystem closed while the query waits, then its children as they are", true, false, true, 1022, false},
      {"children abandoned and closed, then the XSystem", false, true, false, 0, true},
      {"the XSystem closed while the query waits, then its children abandoned and closed", true, true, true, 0, false},
  };
  for (const auto& row : rows) {
    for (int round = 0; round < kEndThreadsRounds; ++round) {
      SCOPED_TRACE(std::string(row.what) + ", round " + std::to_string(round));
      const int processThreads = countProcessThreads();
      const int unreleasedThreads = VIM_Thread::unreleasedThreads();
      const size_t clusterWorkers = mCluster.engine().workerThreadsStarted();
      XAsyncCallbacks::instance().reset(
          row.callbacksClose ? XAsyncCallbacks::Action([](int64_t xasync) { EXPECT_EQ(0, VIM_XAsync_Close(xasync)); })
                             : XAsyncCallbacks::Action());

      const int64_t xsystem = connectedXSystem();
      const std::string xuid = storedXSet(xsystem);
      const int64_t job = submittedJob(xsystem, row.queryHeld);
      int64_t committed = 0;
      ASSERT_EQ(0, VIM_XSystem_CreateXSet(xsystem, "unrestricted", &committed));
      int64_t commit = 0;
      ASSERT_EQ(0, VIM_XSet_AsyncCommit(committed, 1, XAsyncCallbacks::callback, &commit));
      int64_t read = 0;
      ASSERT_EQ(0, VIM_XSystem_OpenXSet(xsystem, xuid.data(), "readonly", &read));
      int64_t stream = 0;
      ASSERT_EQ(0, VIM_XSet_OpenXStream(read, kEndThreadsStream, "readonly", &stream));
      char buffer[16] = {};
      int64_t reading = 0;
      ASSERT_EQ(0, VIM_XStream_AsyncRead(stream, buffer, sizeof buffer, 2, XAsyncCallbacks::callback, &reading));

      EXPECT_EQ(1034, VIM_XSystem_Close(xsystem));
      EXPECT_EQ(0, VIM_XSystem_Abandon(xsystem));
      ASSERT_EQ(2u, XAsyncCallbacks::instance().waitFor(2).size());
      if (!row.callbacksClose) {
        EXPECT_EQ(0, VIM_XAsync_Close(commit));
        EXPECT_EQ(0, VIM_XAsync_Close(reading));
      }
      if (row.xsystemClosedFirst) {
        EXPECT_EQ(0, VIM_XSystem_Close(xsystem));
      }
      if (row.childrenAbandoned) {
        EXPECT_EQ(0, VIM_XStream_Abandon(stream));
      }
      EXPECT_EQ(row.childClose, VIM_XStream_Close(stream));
      const std::vector<int64_t> xsets = {job, committed, read};
      for (int64_t xset : xsets) {
        if (row.childrenAbandoned) {
          EXPECT_EQ(0, VIM_XSet_Abandon(xset));
        }
        EXPECT_EQ(row.childClose, VIM_XSet_Close(xset));
      }
      if (!row.xsystemClosedFirst) {
        EXPECT_EQ(0, VIM_XSystem_Close(xsystem));
      }
      if (row.queryHeld) mClock->advance(kEndThreadsHeldQuery);

      // The threads are done with while the children stay open; the test
      // cluster still serves the connections of their pool.
      EXPECT_TRUE(threadsReturnTo(unreleasedThreads))
          << VIM_Thread::unreleasedThreads() << " not joined nor let go, " << unreleasedThreads << " before";

      // What the application left open goes as it must: abandoned first.
      if (!row.childrenAbandoned) {
        EXPECT_EQ(0, VIM_XStream_Abandon(stream));
        EXPECT_EQ(0, VIM_XStream_Close(stream));
        for (int64_t xset : xsets) {
          EXPECT_EQ(0, VIM_XSet_Abandon(xset));
          EXPECT_EQ(0, VIM_XSet_Close(xset));
        }
      }
      // The workers the test cluster started may stay for its next connections.
      const int keptWorkers = static_cast<int>(mCluster.engine().workerThreadsStarted() - clusterWorkers);
      EXPECT_TRUE(threadsReturnTo(unreleasedThreads, processThreads + keptWorkers))
          << countProcessThreads() << " threads, " << processThreads << " before, " << keptWorkers
          << " kept by the test cluster";
    }
  }
}

}  // namespace
