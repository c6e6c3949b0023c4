// The cloud's operations against two and three test clusters on loopback,
// each run on the fake clock (pauses are recorded, never waited for):
// exists, delete and purge by strategy, clip create and the profile clip;
// the bound of federation refreshes, the pauses and log lines of the
// ordinary retries.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CloudRetryLoop.h"
#include "CloudTestSupport.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "ContextTestSupport.h"
#include "FakeClock.h"
#include "KQBlobGuid.h"
#include "KQClipContext.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "TestFiles.h"
#include "testcluster/Answers.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/Digest.h"
#include "testcluster/TestCluster.h"

namespace {

using clustertest::somePool;
using clustertest::traceOf;
using testcluster::ClusterSet;
using testcluster::kMsgAppProfile;
using testcluster::kMsgZad;
using testcluster::kZadClipCreate;
using testcluster::kZadExists;
using testcluster::kZadPurge;
using testcluster::ObjectKind;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::TestCluster;

// Reply statuses.
const int kNotStored = 2;
const int kServerError = 13;
const int kNotAllowed = 18;

std::vector<RecordedPacket> requestsOf(TestCluster& testCluster, int32_t type) {
  std::vector<RecordedPacket> out;
  for (const RecordedPacket& packet : testCluster.received()) {
    if (packet.messageId() == kMsgZad && packet.requestType() == type) {
      out.push_back(packet);
    }
  }
  return out;
}

size_t countOf(TestCluster& testCluster, int32_t type) { return requestsOf(testCluster, type).size(); }

std::string contentAddressOf(const std::string& bytes) {
  return testcluster::contentAddress(bytes, testcluster::kBlobKind);
}

// Puts the bytes in the cluster's store as a blob; its content address.
std::string store(TestCluster& testCluster, const std::string& bytes) {
  const std::string address = contentAddressOf(bytes);
  testCluster.engine().store().put(ObjectKind::kBlob, address, bytes);
  return address;
}

class CloudOperationsTest : public clustertest::CloudSettingsTest {
protected:
  CloudOperationsTest() { freshContexts(); }

  // Contexts remember clusters (their origin): each cloud gets new ones.
  void freshContexts() {
    clipContext = contexttest::clipContext();
    tagContext = contexttest::tagContext();
  }

  // The first node of each cluster, in order: the first is the primary.
  static void addAll(ClusterCloud& cloud, ClusterSet& set) {
    for (size_t i = 0; i < set.size(); ++i) {
      add(cloud, set.cluster(i).node(0).address());
    }
  }

  StInstallFakeClock clock;
  std::unique_ptr<KQClipContext> clipContext;
  std::unique_ptr<KQTagContext> tagContext;
};

// What an operation's failure reports.
struct Failure {
  int code;
  std::string trace;
};

Failure failureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (KQException& e) {
    return Failure{e.getErrorCode(), traceOf(e)};
  }
  ADD_FAILURE() << "no failure";
  return Failure{0, ""};
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ---- Exists --------------------------------------------------------------------------------

TEST_F(CloudOperationsTest, ExistsAsksEachClusterUnderTheReplicatingStrategy) {
  ClusterSet set(3, 1);
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  addAll(cloud, set);
  const std::string onThird = store(set.cluster(2), "third only");
  KQClipGuid noClip;
  KQBlobGuid blob(onThird.c_str());
  KQBlobGuid nowhere(contentAddressOf("nowhere").c_str());

  EXPECT_FALSE(cloud.blobExists(noClip, blob)) << "the failover strategy asks one cluster";
  ClusterCloud::SetMulticlusterExistsStrategy(ClusterCloud::kReplicationStrategy);
  EXPECT_TRUE(cloud.blobExists(noClip, blob));
  EXPECT_FALSE(cloud.blobExists(noClip, nowhere));
  EXPECT_EQ((std::vector<size_t>{3, 2, 2}),
            (std::vector<size_t>{countOf(set.cluster(0), kZadExists), countOf(set.cluster(1), kZadExists),
                                 countOf(set.cluster(2), kZadExists)}));
}

// Six retries with the growing pause: the attempts follow each other after
// 0, 1, 2, 4, 8 and 16 seconds of the clock, each retry logged, the first
// failure reported with the count of retries.
TEST_F(CloudOperationsTest, RetriesPauseOnTheClockAndAreLogged) {
  TestCluster testCluster;
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  std::vector<KQLong> times;
  std::mutex timesMutex;
  testCluster.onRecord([&](const RecordedPacket& packet) {
    if (packet.messageId() == kMsgZad && packet.requestType() == kZadExists) {
      std::lock_guard<std::mutex> guard(timesMutex);
      times.push_back(clock.clock().nowMillis());
    }
  });
  testCluster.addRule(Rule::on(kMsgZad, kZadExists).always().reply(Reply::status(kServerError, "busy")));
  testsupport::TempDir dir("kqcloudops");
  clustertest::StDebugLog debugLog(dir.path("retry.log"));
  KQClipGuid clip(contentAddressOf("clip").c_str());

  const Failure failure = failureOf([&] { cloud.blobExists(clip); });
  const std::string log = debugLog.text();

  EXPECT_EQ(-10005, failure.code);
  EXPECT_TRUE(endsWith(failure.trace, "|ClusterCloud::blobExists(" + contentAddressOf("clip") + ",) with 6 retries"))
      << failure.trace;
  std::vector<KQLong> gaps;
  {
    std::lock_guard<std::mutex> guard(timesMutex);
    for (size_t i = 1; i < times.size(); ++i) {
      gaps.push_back(times[i] - times[i - 1]);
    }
  }
  EXPECT_EQ((std::vector<KQLong>{0, 1000, 2000, 4000, 8000, 16000}), gaps);
  for (int retry = 0; retry < 6; ++retry) {
    EXPECT_NE(std::string::npos, log.find("retry (" + std::to_string(retry) + ") blobexists because")) << retry;
  }
  EXPECT_EQ(std::string::npos, log.find("retry (6)"));
}

// ---- Delete and purge -------------------------------------------------------------------------

// Over three clusters; cluster 1 may not hold the clip, or refuse.
TEST_F(CloudOperationsTest, DeleteAndPurgeByStrategyOverThreeClusters) {
  enum Kind { kDelete, kPurge };
  enum Second { kHolds, kLacks, kRefuses };
  struct Case {
    Kind kind;
    int strategy;
    unsigned char failover;
    Second second;
    bool onFirst;  // the first cluster holds the clip
    std::vector<size_t> asked;
    int result;  // the count, or the failure's code when below 0
  } cases[] = {
      {kDelete, 0, 1, kHolds, true, {1, 0, 0}, 1},
      {kDelete, 2, 1, kHolds, true, {1, 1, 1}, 1},
      {kPurge, 2, 1, kLacks, true, {1, 1, 1}, 1},
      {kDelete, 2, 1, kLacks, false, {1, 1, 1}, -10021},
      {kPurge, 2, 1, kRefuses, true, {1, 1, 0}, KQNotAllowedException(0).getErrorCode()},
      {kDelete, 2, 0, kHolds, true, {1, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    freshContexts();
    ClusterSet set(3, 1);
    ClusterCloud cloud(nullptr, 0, somePool(), 0);
    addAll(cloud, set);
    ClusterCloud::SetMulticlusterDeleteStrategy(c.strategy);
    ClusterCloud::SetMulticlusterDeleteClusters(ClusterCloud::kAllClusters);
    cloud.SetMulticlusterFailover(c.failover);
    KQClipGuid clip(contentAddressOf("clip to remove").c_str());
    for (size_t i = 0; i < set.size(); ++i) {
      if (i != 0 || c.onFirst) {
        set.cluster(i).engine().store().put(ObjectKind::kDescriptor, clip.toString(), "descriptor");
      }
    }
    set.cluster(2).addRule(Rule::on(kMsgZad, kZadPurge).always().reply(Reply::status(kNotStored)));
    if (!c.onFirst) {
      set.cluster(0).addRule(Rule::on(kMsgZad, kZadPurge).always().reply(Reply::status(kNotStored)));
    }
    if (c.second == kLacks) {
      set.cluster(1).addRule(Rule::on(kMsgZad, kZadPurge).always().reply(Reply::status(kNotStored)));
    } else if (c.second == kRefuses) {
      set.cluster(1).addRule(Rule::on(kMsgZad, kZadPurge).always().reply(Reply::status(kNotAllowed)));
    }
    const std::string row = std::to_string(&c - cases);
    const auto remove = [&] {
      KQStringBuffer reason("retired");
      return c.kind == kDelete ? cloud.deleteBlob(clip, reason, 0) : cloud.purgeBlob(clip);
    };
    if (c.result >= 0) {
      EXPECT_EQ(c.result, remove()) << row;
    } else {
      EXPECT_EQ(c.result, failureOf([&] { remove(); }).code) << row;
    }
    EXPECT_EQ(c.asked, (std::vector<size_t>{countOf(set.cluster(0), kZadPurge), countOf(set.cluster(1), kZadPurge),
                                            countOf(set.cluster(2), kZadPurge)}))
        << row;
  }
}

// ---- Retries that use no attempt ----------------------------------------------------------

// A cluster whose answers report a new federation version has its
// federation refreshed and is asked again without using an attempt, a
// bounded number of times.
TEST_F(CloudOperationsTest, AFederationChangeIsRefreshedABoundedNumberOfTimes) {
  struct Case {
    size_t changes;
    size_t asked;
    bool exists;  // else the change is reported
  } cases[] = {
      {1, 2, true},
      {CloudRetryLoop::kMaxFederationUpdates, CloudRetryLoop::kMaxFederationUpdates + 1, true},
      {Rule::kUnlimited, CloudRetryLoop::kMaxFederationUpdates + 1, false},
  };
  for (const Case& c : cases) {
    freshContexts();
    TestCluster testCluster;
    clustertest::TrackingCloud cloud;
    add(cloud, testCluster.node(0).address());
    ClusterCloud::SetNumberOfRetries(0);
    testcluster::ClusterEngine& engine = testCluster.engine();
    testCluster.addRule(Rule::on(kMsgZad, kZadExists).times(c.changes).alter([&engine](testcluster::WirePacket&) {
      engine.setFederation(testcluster::Federation{engine.federation().version + 1, {}});
    }));
    const std::string address = store(testCluster, "federated");
    KQClipGuid noClip;
    KQBlobGuid blob(address.c_str());
    if (c.exists) {
      EXPECT_TRUE(cloud.blobExists(noClip, blob)) << c.changes;
    } else {
      const Failure failure = failureOf([&] { cloud.blobExists(noClip, blob); });
      EXPECT_EQ(-10221, failure.code);
      EXPECT_TRUE(endsWith(failure.trace, "ClusterCloud::blobExists(," + address + ")")) << failure.trace;
    }
    EXPECT_EQ(c.asked, countOf(testCluster, kZadExists)) << c.changes;
  }
}

// ---- What every operation checks first -------------------------------------------------

// A negative retry count would run no attempt and return nothing as
// success: each operation fails before it sends anything.
TEST_F(CloudOperationsTest, ANegativeRetryCountFailsEveryOperation) {
  TestCluster testCluster;
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  testCluster.clearReceived();
  ClusterCloud::SetNumberOfRetries(-1);
  const std::string address = contentAddressOf("x");
  KQClipGuid clip(address.c_str());
  KQBlobGuid blob(address.c_str());
  KQClipGuid noClip;
  KQStringBuffer reason("r");
  struct Case {
    std::function<void()> operation;
    std::string trace;
  } cases[] = {
      {[&] { cloud.blobExists(clip); }, "ClusterCloud::blobExists(" + address + ",)"},
      {[&] { cloud.deleteBlob(clip, reason, 0); }, "ClusterCloud::DeleteBlob(" + address + ",r,0)"},
      {[&] { cloud.purgeBlob(noClip, blob, nullptr, nullptr, 0); },
       "ClusterCloud::purgeBlob(," + address + ",NULL,NULL,0)"},
      {[&] { cloud.performClipCreateTransaction(*clipContext); }, "ClusterCloud::performClipCreateTransaction(-)"},
      {[&] { cloud.getClip(noClip); }, "ClusterCloud.getClip(-)"},
      {[&] { cloud.setClip(clip, noClip); }, "ClusterCloud.setClip(" + address + ",)"},
  };
  for (const Case& c : cases) {
    freshContexts();
    const Failure failure = failureOf(c.operation);
    EXPECT_EQ(KQSDKInternalException(0).getErrorCode(), failure.code) << c.trace;
    EXPECT_EQ(c.trace, failure.trace);
  }
  EXPECT_TRUE(testCluster.received().empty());
}

// ---- Clip create and the profile clip --------------------------------------------------

TEST_F(CloudOperationsTest, TheProfileClipAndAClipCreateRetryOnTheirClusters) {
  testcluster::ClusterConfig config;
  config.report.clipCreate = true;
  TestCluster testCluster(config);
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, testCluster.node(0).address());
  testCluster.addRule(Rule::on(kMsgAppProfile, testcluster::kAny).times(1).close());
  testCluster.addRule(Rule::on(kMsgZad, kZadClipCreate).times(1).reply(Reply::status(kServerError)));

  KQClipGuid clip(testcluster::contentAddress("profile", testcluster::kClipKind).c_str());
  KQClipGuid none;
  cloud.setClip(clip, none);
  KQClipGuid got;
  cloud.getClip(got);
  EXPECT_STREQ(clip.toString(), got.toString());

  cloud.performClipCreateTransaction(*clipContext);
  EXPECT_FALSE(clipContext->getServerClipRefID().isEmpty());
  EXPECT_EQ(2u, countOf(testCluster, kZadClipCreate));
  EXPECT_EQ(cloud.getPrimaryCluster(0), clipContext->getOrigClusterPtr());
  EXPECT_EQ((std::vector<int>{}), clock.clock().sleeps());
}

}  // namespace
