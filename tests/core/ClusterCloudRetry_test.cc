// The cloud's retry discipline, shown on the refresh of a cluster's
// information against the test cluster: pauses on the replaceable clock
// (never waited for), the failure kept and reported, the log line of each
// retry; and when cluster information is refreshed at all.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "CloudTestSupport.h"
#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "ClusterTestSupport.h"
#include "FakeClock.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "TestFiles.h"
#include "testcluster/Answers.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/TestCluster.h"

namespace {

using clustertest::messageOf;
using clustertest::somePool;
using clustertest::traceOf;
using testcluster::ClusterConfig;
using testcluster::ClusterSet;
using testcluster::kMsgPoolClient;
using testcluster::kPoolInfoOpcode;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::TestCluster;

const int kNotAllowedStatus = 18;
// Every request of a rule's kind.
const size_t kAll = Rule::kUnlimited;

class CloudRetryTest : public clustertest::CloudSettingsTest {
protected:
  static size_t poolInfoRequests(TestCluster& testCluster) {
    size_t count = 0;
    for (const RecordedPacket& packet : testCluster.received()) {
      count += packet.messageId() == kMsgPoolClient ? 1 : 0;
    }
    return count;
  }
  // The refresh's failure, or null when it succeeded.
  static std::unique_ptr<KQException> refreshFailure(ClusterCloud& cloud) {
    try {
      cloud.updateClusterInfo(cloud.getPrimaryCluster(0), 0, 0, nullptr, 0);
      return nullptr;
    } catch (KQGenericException& e) {
      return std::unique_ptr<KQException>(new KQGenericException(e));
    } catch (KQSDKInternalException& e) {
      return std::unique_ptr<KQException>(new KQSDKInternalException(e));
    }
  }
};

TEST_F(CloudRetryTest, PausesDoubleFromOneSecondWithoutPassingThirtyTwoBits) {
  struct Case {
    int interval;
    int previous;
    int next;
  } cases[] = {
      {-1, -1, 1000},
      {-1, -7, 1000},
      {-1, 1000, 2000},
      {-1, 16000, 32000},
      {-1, INT_MAX / 2, INT_MAX - 1},
      {-1, INT_MAX / 2 + 1, ClusterCloud::kMaxRetrySleepMillis},
      {-1, ClusterCloud::kMaxRetrySleepMillis, ClusterCloud::kMaxRetrySleepMillis},
      {0, 4000, 0},
      {500, -1, 500},
  };
  for (const Case& c : cases) {
    ClusterCloud::SetRetryInterval(c.interval);
    EXPECT_EQ(c.next, ClusterCloud::getNextSleep(c.previous)) << c.interval << " after " << c.previous;
  }
  ClusterCloud::SetRetryInterval(-2);
  EXPECT_THROW(ClusterCloud::getNextSleep(1000), KQSDKInternalException);
}

// Six retries with the growing pause: seven attempts, pauses of 0, 1, 2, 4,
// 8 and 16 seconds on the clock, the first failure reported.
TEST_F(CloudRetryTest, AFailingRefreshIsTriedSevenTimesWithGrowingPauses) {
  TestCluster testCluster;
  StInstallFakeClock clock;
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  testCluster.addRule(Rule::on(kMsgPoolClient, kPoolInfoOpcode).always().close());
  testsupport::TempDir dir("kqretry");
  clustertest::StDebugLog debugLog(dir.path("core.log"));

  std::unique_ptr<KQException> failure = refreshFailure(cloud);
  const std::string log = debugLog.text();

  ASSERT_NE(nullptr, failure);
  EXPECT_EQ((std::vector<int>{1000, 2000, 4000, 8000, 16000}), clock.clock().sleeps());
  EXPECT_EQ(7u, poolInfoRequests(testCluster));
  EXPECT_EQ(KQException::kErrorClassNone, failure->getErrorClass());
  EXPECT_NE(-1, failure->getErrorCode()) << "a failure of the refresh, not the loop's initial one";
  const std::string trace = traceOf(*failure);
  EXPECT_NE(std::string::npos, trace.find("Cluster::updateClusterInfo()")) << trace;
  const std::string last = "|ClusterCloud::updateClusterInfo(testcluster-0) with 6 retries";
  EXPECT_EQ(last, trace.substr(trace.size() - last.size())) << trace;
  for (int retry = 0; retry < 6; ++retry) {
    EXPECT_NE(std::string::npos, log.find("retry (" + std::to_string(retry) + ") Getpoolinfo because")) << retry;
  }
  EXPECT_EQ(std::string::npos, log.find("retry (6)"));
}

TEST_F(CloudRetryTest, RetryCountAndIntervalDecideAttemptsAndPauses) {
  struct Case {
    int retries;
    int interval;
    size_t attempts;
    std::vector<int> sleeps;
  } cases[] = {
      {0, -1, 1, {}},
      {2, -1, 3, {1000}},
      {3, 500, 4, {0, 0}},
      {3, 2500, 4, {2000, 2000}},
  };
  for (const Case& c : cases) {
    TestCluster testCluster;
    StInstallFakeClock clock;
    ClusterCloud cloud(nullptr, 0, somePool(), 0);
    add(cloud, testCluster.node(0).address());
    testCluster.addRule(Rule::on(kMsgPoolClient, kPoolInfoOpcode).always().close());
    ClusterCloud::SetNumberOfRetries(c.retries);
    ClusterCloud::SetRetryInterval(c.interval);

    std::unique_ptr<KQException> failure = refreshFailure(cloud);
    ASSERT_NE(nullptr, failure);
    EXPECT_EQ(c.attempts, poolInfoRequests(testCluster)) << c.retries << " retries";
    EXPECT_EQ(c.sleeps, clock.clock().sleeps()) << c.retries << " retries, interval " << c.interval;
    const bool counted = traceOf(*failure).find(" with ") != std::string::npos;
    EXPECT_EQ(c.retries > 0, counted) << traceOf(*failure);
  }
}

// A failure after retries says how often the operation was tried and how
// the last try ended, whatever ended it; a node that closes every
// connection, or refuses it, is named so, not only that a read came short.
// (A node that closes one and is gone then: "closed; 7 tries, the last:
// ...".) A single try that a status ended is reported as it came.
TEST_F(CloudRetryTest, AFailureAfterRetriesNamesTheTriesAndTheLastCause) {
  const int kServerError = 13;
  struct Case {
    const char* name;
    // Requests answered by a close before the others get a server error
    // (kAll: every request is).
    size_t closes;
    bool stopped;
    int retries;
    std::string message;
  } cases[] = {
      {"closed", kAll, false, 2, "Unable to read marker (the connection was closed; 3 tries)"},
      {"refused", kAll, true, 2,
       "Connect failed for 127.0.0.1 (the connection was refused; 3 tries, the last: No Access Node can be found)"},
      {"closed, then busy", 1, false, 2, "Unable to read marker (the connection was closed; 3 tries, the last: busy)"},
      {"busy", 0, false, 2, "busy (3 tries)"},
      {"busy, not retried", 0, false, 0, "busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCluster testCluster;
    StInstallFakeClock clock;
    ClusterCloud cloud(nullptr, 0, somePool(), 0);
    add(cloud, testCluster.node(0).address());
    if (c.closes > 0) testCluster.addRule(Rule::on(kMsgPoolClient, kPoolInfoOpcode).times(c.closes).close());
    testCluster.addRule(Rule::on(kMsgPoolClient, kPoolInfoOpcode).always().reply(Reply::status(kServerError, "busy")));
    ClusterCloud::SetNumberOfRetries(c.retries);
    if (c.stopped) testCluster.stop();

    std::unique_ptr<KQException> failure = refreshFailure(cloud);
    ASSERT_NE(nullptr, failure);
    EXPECT_EQ(c.message, messageOf(*failure));
  }
}

// A failure that is not retryable ends the loop at once and is the one
// reported, though another came first.
TEST_F(CloudRetryTest, AFailureThatIsNotRetryableEndsTheLoop) {
  TestCluster testCluster;
  StInstallFakeClock clock;
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  testCluster.addRule(Rule::on(kMsgPoolClient, kPoolInfoOpcode).close());
  testCluster.addRule(Rule::on(kMsgPoolClient, kPoolInfoOpcode).always().reply(Reply::status(kNotAllowedStatus)));

  std::unique_ptr<KQException> failure = refreshFailure(cloud);
  ASSERT_NE(nullptr, failure);
  EXPECT_EQ(KQNotAllowedException(0).getErrorCode(), failure->getErrorCode());
  EXPECT_EQ(2u, poolInfoRequests(testCluster));
  EXPECT_TRUE(clock.clock().sleeps().empty());
  const std::string trace = traceOf(*failure);
  EXPECT_NE(std::string::npos, trace.find("ClusterCloud::updateClusterInfo(testcluster-0) with 1 retries")) << trace;
}

// A negative retry count would run no attempt and report nothing.
TEST_F(CloudRetryTest, ANegativeRetryCountFailsInsteadOfDoingNothing) {
  TestCluster testCluster;
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  ClusterCloud::SetNumberOfRetries(-1);
  std::unique_ptr<KQException> failure = refreshFailure(cloud);
  ASSERT_NE(nullptr, failure);
  EXPECT_EQ(KQSDKInternalException(0).getErrorCode(), failure->getErrorCode());
  EXPECT_EQ("vRetryCount >= 0|ClusterCloud::updateClusterInfo(testcluster-0)",
            messageOf(*failure) + "|" + traceOf(*failure));
  EXPECT_EQ(0u, poolInfoRequests(testCluster));
}

TEST_F(CloudRetryTest, ClusterInformationIsRefreshedAsTheFlagSays) {
  ClusterSet set(2, 1);
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, set.cluster(0).node(0).address());
  add(cloud, set.cluster(1).node(0).address());
  struct Case {
    int index;
    ClusterCloud::UpdateFlag flag;
    size_t requestsAfter;  // by the cluster at index, in all
  } cases[] = {
      {-1, ClusterCloud::kNeverUpdate, 0},
      {-1, ClusterCloud::kUpdateIfNotInitialized, 1},
      {-1, ClusterCloud::kUpdateIfNotInitialized, 1},
      {-1, ClusterCloud::kAlwaysUpdate, 2},
      {1, ClusterCloud::kUpdateIfNotInitialized, 1},
  };
  for (const Case& c : cases) {
    ClusterInformation info;
    cloud.getClusterInfo(c.index, info, c.flag, 1, 0, nullptr, 0);
    TestCluster& testCluster = set.cluster(c.index == -1 ? 0 : static_cast<size_t>(c.index));
    EXPECT_EQ(c.requestsAfter, poolInfoRequests(testCluster)) << c.index << " " << c.flag;
    EXPECT_EQ(c.requestsAfter > 0, info.getCapacity() > 0);
  }
  EXPECT_EQ(2u, set.cluster(0).engine().registrations().size()) << "the primary registers the application";
  EXPECT_TRUE(set.cluster(1).engine().registrations().empty());
  ClusterInformation info;
  try {
    cloud.getClusterInfo(2, info, ClusterCloud::kNeverUpdate, 0, 0, nullptr, 0);
    FAIL() << "no exception";
  } catch (KQOutOfBoundsException& e) {
    EXPECT_EQ("ClusterCloud::selectClusterByIndex(2)|ClusterCloud::getClusterInfo(2,ClusterInformation&,0)",
              traceOf(e));
  }
}

TEST_F(CloudRetryTest, ThePoolIdOfAWriteComesFromItsClusterRefreshedOnce) {
  ClusterConfig config;
  config.report.poolId = "pool-7";
  TestCluster testCluster(config);
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  KQTransactionContext context("write");
  KQStringBuffer poolId;
  cloud.GetPoolIDForWrite(poolId, context);
  EXPECT_STREQ("pool-7", poolId.toStringConst());
  cloud.GetPoolIDForWrite(poolId, context);
  EXPECT_EQ(1u, poolInfoRequests(testCluster));
  EXPECT_EQ(cloud.getPrimaryCluster(0), context.getOrigClusterPtr());
}

}  // namespace
