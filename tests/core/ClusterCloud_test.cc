// The cluster cloud over several test clusters on loopback: the primary and
// the reserve nodes, duplicates coalesced (and kept alive while held),
// replica discovery with its depth bound, selection by strategy and cluster
// count, counts and lookups, and the cloud mutex let go of while a cluster
// waits for the network.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "CloudTestSupport.h"
#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "FakeClock.h"
#include "KQAddressArray.h"
#include "KQCore.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "StCriticalSection.h"
#include "testcluster/Answers.h"
#include "testcluster/Clock.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/TestCluster.h"

namespace {

using clustertest::idOf;
using clustertest::listedIds;
using clustertest::listedStates;
using clustertest::messageOf;
using clustertest::somePool;
using clustertest::traceOf;
using clustertest::TrackingCloud;
using testcluster::ClusterConfig;
using testcluster::ClusterReport;
using testcluster::ClusterSet;
using testcluster::kAny;
using testcluster::kMsgProbe;
using testcluster::RecordedPacket;
using testcluster::Rule;
using testcluster::TestCluster;

// Short names for the cluster states compared through listedStates: the primary, a cluster named
// by the connection string, and a replica reached through another cluster.
const unsigned int kPrimary = ClusterInterface::kPrimary;
const unsigned int kNamed = ClusterInterface::kConnectionString;
const unsigned int kReplica = ClusterInterface::kReplica;

class ClusterCloudTest : public clustertest::CloudSettingsTest {
protected:
  static void silence(TestCluster& testCluster) {
    // A rule for any message on any node, applied every time, so this cluster never answers.
    testCluster.addRule(Rule::on(kAny, kAny).always().silence());
    mixedProbeWaits();
  }
  // Counts only recorded packets whose message id is a probe; a cluster never contacted yields 0.
  static size_t probesReceived(TestCluster& testCluster) {
    size_t count = 0;
    for (const RecordedPacket& packet : testCluster.received()) {
      count += packet.messageId() == kMsgProbe ? 1 : 0;
    }
    return count;
  }
  // dynamic_cast yields null when the interface is not a Cluster.
  static Cluster* asCluster(ClusterInterface* cluster) { return dynamic_cast<Cluster*>(cluster); }
};

TEST_F(ClusterCloudTest, AnEmptyCloudHasNoPrimaryAndNeedsAPool) {
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  try {
    // With no cluster listed, asking for the primary throws KQNoPoolException, and its trace names
    // the call with its argument.
    cloud.getPrimaryCluster(3);
    FAIL() << "no exception";
  } catch (KQNoPoolException& e) {
    EXPECT_EQ("no primary cluster found", messageOf(e));
    EXPECT_EQ("ClusterCloud::getPrimaryCluster(3)", traceOf(e));
  }
  EXPECT_EQ(0, cloud.GetNumClusters(0));
  EXPECT_EQ(ClusterCloud::kDefaultConnectionTimeoutMillis, cloud.GetConnectionTimeout());
  try {
    // A null pool is refused in the constructor with an internal exception, before any cluster is
    // made.
    ClusterCloud orphan(nullptr, 0, nullptr, 0);
    FAIL() << "no exception";
  } catch (KQSDKInternalException& e) {
    EXPECT_EQ("inPool == NULL not allowed", messageOf(e));
  }
}

// The first reserve node does not answer: it is listed as a cluster of the
// connection string, and the first cluster that answers becomes the primary
// ahead of it.
TEST_F(ClusterCloudTest, ASilentFirstNodeStaysListedBehindTheFirstThatAnswers) {
  ClusterSet set(3, 1);
  silence(set.cluster(0));
  ClusterCloud cloud(nullptr, 0, somePool(), 0);

  // The silent node is added first, so it is first returned at position 0.
  EXPECT_EQ(0, add(cloud, set.cluster(0).node(0).address()));
  // The first cluster that answers is inserted at 0, which moves the silent one to 1.
  EXPECT_EQ(0, add(cloud, set.cluster(1).node(0).address())) << "the primary goes first";
  // The third cluster is appended behind the silent one, at position 2.
  EXPECT_EQ(2, add(cloud, set.cluster(2).node(0).address()));

  // The silent cluster never answered, so its id stays empty.
  EXPECT_EQ((std::vector<std::string>{"testcluster-1", "", "testcluster-2"}), listedIds(cloud));
  EXPECT_EQ((std::vector<unsigned int>{kPrimary, kNamed, kNamed}), listedStates(cloud));
  EXPECT_EQ(idOf(cloud.selectClusterByIndex(0)), idOf(cloud.getPrimaryCluster(0)));
  EXPECT_FALSE(clustertest::availableAt(cloud, 1));
  // Argument 1 counts available clusters only: 3 listed minus the silent one gives 2.
  EXPECT_EQ(2, cloud.GetNumClusters(1)) << "available ones";
  EXPECT_EQ(3, cloud.GetNumClusters(0));
  int clusters = -1;
  int members = 5;
  // The overload writes the listed count and the available count into its two reference arguments;
  // they start at -1 and 5 to show both are overwritten.
  cloud.GetNumClusters(1, clusters, members);
  EXPECT_EQ(3, clusters);
  EXPECT_EQ(2, members) << "counted from 0, not onto what the caller's variable held";
  // Adding an address that is already served yields -1.
  EXPECT_EQ(-1, add(cloud, set.cluster(2).node(0).address())) << "served already, no profile to tell";
}

// One node under two address texts: with a profile reference the second
// text gets a cluster of its own, which then turns out to be the first one.
TEST_F(ClusterCloudTest, OneNodeUnderTwoAddressTextsIsCoalesced) {
  TestCluster testCluster;
  const std::string port = std::to_string(testCluster.port());
  KQStringBuffer connection(("127.0.0.1:" + port + ",localhost:" + port).c_str());
  int count = 0;
  // initCPXModule returns one profile reference per address text and sets count to 2 here;
  // unique_ptr<long[]> frees the array when the test ends.
  std::unique_ptr<long[]> references(ClusterCloud::initCPXModule(connection, &count));
  ASSERT_EQ(2, count);
  {
    // made() and destroyed are read below to see how many clusters the cloud built and how many
    // have been destroyed.
    TrackingCloud tracking(references.get(), count);
    EXPECT_EQ(0, add(tracking, "127.0.0.1:" + port, references[0]));
    EXPECT_EQ(0, add(tracking, "localhost:" + port, references[1])) << "the position of the cluster it merged into";
    EXPECT_EQ(2u, tracking.made().size()) << "a cluster was made for the second text";
    EXPECT_EQ((std::vector<std::string>{"testcluster-0"}), listedIds(tracking));
    EXPECT_EQ(0, *tracking.destroyed) << "the duplicate lives as long as the cloud";
    // Each of the two clusters probed the node once before they were found to be the same, so the
    // node saw two probes.
    EXPECT_EQ(2u, probesReceived(testCluster));
  }
}

// A cluster removed as a duplicate while an operation still holds it (as
// its origin, or through a pointer) stays usable until the cloud goes.
TEST_F(ClusterCloudTest, AClusterRemovedAsADuplicateStaysAliveWhileHeld) {
  ClusterConfig config;
  config.nodeCount = 2;
  // Node 1 is left out of the cluster's report, so it is taken for a separate cluster when added.
  config.report.unlistedNodes = {1};
  TestCluster testCluster(config);
  auto cloud = std::unique_ptr<TrackingCloud>(new TrackingCloud());
  std::shared_ptr<std::atomic<int>> destroyed = cloud->destroyed;

  add(*cloud, testCluster.node(0).address());
  ASSERT_EQ(1, add(*cloud, testCluster.node(1).address())) << "the second node looks like another cluster";
  ClusterInterface* held = cloud->selectClusterByIndex(1);
  KQTransactionContext context("held");
  // The second cluster becomes this transaction's origin, so the context keeps a pointer to it
  // across the coalescing below.
  context.setOrigClusterPtr(held);

  // The primary learns the second node; the next coalescing finds the
  // second cluster a duplicate of the primary.
  ClusterReport both = testCluster.engine().report();
  // With unlistedNodes cleared, the report names both nodes.
  both.unlistedNodes.clear();
  testCluster.engine().setReport(both);
  KQTransactionContext probeContext("probe");
  // Probing the primary picks up the new report, so the coalescing that follows sees both nodes
  // under one cluster.
  asCluster(cloud->getPrimaryCluster(0))->probe(probeContext, 0, 1);
  // The second cluster leaves the list as a duplicate but is not destroyed.
  cloud->coalesceClusterList(nullptr, 1);

  EXPECT_EQ(1, cloud->GetNumClusters(0));
  EXPECT_EQ(0, *destroyed);
  EXPECT_EQ("testcluster-0", idOf(held));
  EXPECT_EQ(held, cloud->selectClusterForWrite(0, context)) << "the origin is still a cluster of the connection string";
  // The held cluster is no longer at any index of the list.
  EXPECT_EQ(-1, cloud->getClusterIndex(held, 1));
  // Destroying the cloud destroys both clusters, the listed one and the removed duplicate.
  cloud.reset();
  EXPECT_EQ(2, *destroyed);
}

// Replicas of replicas are added with the cluster that names them down to
// kMaxReplicaDepth; the next is found when a selection needs it.
TEST_F(ClusterCloudTest, ReplicaDiscoveryStopsAtItsDepthAndGoesOnWhenNeeded) {
  // With the four replicas expected in the states below, kMaxReplicaDepth is 4 and chain is 6:
  // clusters 0 to 4 are found when the primary is added, and cluster 5 is left for later.
  const int chain = ClusterCloud::kMaxReplicaDepth + 2;
  ClusterSet set(chain, 1);
  // Each cluster names the next as its only replica, forming the chain 0, 1, …, chain-1.
  for (int i = 0; i + 1 < chain; ++i) {
    set.cluster(i).engine().setReplicas({set.cluster(i + 1).connectionString()});
  }
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  EXPECT_EQ(0, add(cloud, set.cluster(0).node(0).address()));

  std::vector<std::string> expected;
  for (int i = 0; i <= ClusterCloud::kMaxReplicaDepth; ++i) {
    expected.push_back("testcluster-" + std::to_string(i));
  }
  EXPECT_EQ(expected, listedIds(cloud));
  // The cluster beyond the depth bound has not even been probed.
  EXPECT_EQ(0u, probesReceived(set.cluster(chain - 1)));
  EXPECT_EQ((std::vector<unsigned int>{kPrimary, kReplica, kReplica, kReplica, kReplica}), listedStates(cloud));

  // Index 5 is one past the listed clusters; the selection discovers cluster 5 through cluster 4
  // and lists it, raising the count to 6.
  ClusterInterface* last = cloud.selectClusterForRead(chain - 1);
  EXPECT_EQ("testcluster-" + std::to_string(chain - 1), idOf(last));
  EXPECT_EQ(chain, cloud.GetNumClusters(0));
  EXPECT_TRUE(last->isReplica());
}

TEST_F(ClusterCloudTest, TheLazyOpenStrategyAddsNoReplicasAndSelectionFindsThem) {
  ClusterSet set(2, 1);
  set.cluster(0).engine().setReplicas({set.cluster(1).connectionString()});
  // Open strategy 1 lists no replica when a cluster is added, as the count of 1 below shows.
  ClusterCloud::SetOpenStrategy(1);
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, set.cluster(0).node(0).address());
  EXPECT_EQ(1, cloud.GetNumClusters(0));
  // Loading primaries and replicas adds the one replica and returns the new total of 2.
  EXPECT_EQ(2, cloud.loadClusters(ClusterCloud::kPrimaryAndReplicaClusters));
  EXPECT_EQ((std::vector<unsigned int>{kPrimary, kReplica}), listedStates(cloud));
}

// The cloud P, R (P's replica), S (a secondary), T (S's replica).
class CloudSelectionTest : public ClusterCloudTest {
protected:
  // Adding P lists P followed by its replica R; adding S lists S followed by T, giving the order
  // P, R, S, T.
  CloudSelectionTest() : set(4, 1), cloud(nullptr, 0, somePool(), 0) {
    set.cluster(0).engine().setReplicas({set.cluster(1).connectionString()});
    set.cluster(2).engine().setReplicas({set.cluster(3).connectionString()});
    add(cloud, set.cluster(0).node(0).address());
    add(cloud, set.cluster(2).node(0).address());
  }
  // Name of the cluster chosen, or the message of the failure.
  std::string readAt(int index) {
    try {
      return name(cloud.selectClusterForRead(index));
    } catch (KQException& e) {
      return messageOf(e);
    }
  }
  static std::string name(ClusterInterface* cluster) {
    static const char* const kNames[] = {"P", "R", "S", "T"};
    // The last digit of ids testcluster-0 to testcluster-3 indexes the table, so this works only
    // for these four clusters.
    return kNames[idOf(cluster).back() - '0'];
  }
  void makeUnavailable(int index) {
    Cluster* cluster = asCluster(cloud.selectClusterByIndex(index));
    // Availability is changed under the cluster's own lock, which is released before any selection
    // runs.
    cluster->lock();
    cluster->setAvailability(0);
    cluster->unlock();
  }

  ClusterSet set;
  ClusterCloud cloud;
};

TEST_F(CloudSelectionTest, ReplicasFollowTheirParents) {
  EXPECT_EQ((std::vector<std::string>{"testcluster-0", "testcluster-1", "testcluster-2", "testcluster-3"}),
            listedIds(cloud));
  EXPECT_EQ((std::vector<unsigned int>{kPrimary, kReplica, kNamed, kReplica}), listedStates(cloud));
}

TEST_F(CloudSelectionTest, ReadsChooseByStrategyClusterCountAndAvailability) {
  const std::string none = "no cluster found for read";
  struct Case {
    int strategy;
    int clusters;
    int unavailable;  // -1: all available
    std::vector<std::string> byIndex;
  } cases[] = {
      {2, 3, -1, {"P", "R", "S", "T", none}},
      {1, 3, -1, {"P", "R", "S", "T", none}},
      {2, 1, -1, {"P", "R", none, none}},
      {2, 2, -1, {"P", "S", "S", none}},
      {2, 0, -1, {"P", none, none}},
      {0, 3, -1, {"P", "P", "P", "P", "P"}},
      {2, 3, 2, {"P", "R", "T", "T"}},
      {2, 2, 2, {"P", "S", "S", none}},
      {2, 1, 0, {"R", "R", none}},
  };
  // Traced rows: strategy 2 with count 3 walks P, R, S, T and runs out at index 4; count 1 keeps P
  // and its replica R; count 2 gives P, then S at both index 1 and 2; count 0 gives only P;
  // strategy 0 answers P at every index; with S down under count 3, T answers index 2 and 3; with
  // P down under count 1, R answers index 0 and 1.
  for (const Case& c : cases) {
    ClusterCloud::SetMulticlusterReadStrategy(c.strategy);
    ClusterCloud::SetMulticlusterReadClusters(c.clusters);
    if (c.unavailable >= 0) {
      makeUnavailable(c.unavailable);
    }
    for (size_t i = 0; i < c.byIndex.size(); ++i) {
      EXPECT_EQ(c.byIndex[i], readAt(static_cast<int>(i)))
          << "strategy " << c.strategy << ", clusters " << c.clusters << ", down " << c.unavailable << ", index " << i;
    }
    // The cluster is made available again, so the next row starts with all four available.
    if (c.unavailable >= 0) {
      Cluster* cluster = asCluster(cloud.selectClusterByIndex(c.unavailable));
      cluster->lock();
      cluster->setAvailability(1);
      cluster->unlock();
    }
  }
  EXPECT_EQ(4, cloud.GetNumClusters(0)) << "no selection added a cluster";
}

TEST_F(CloudSelectionTest, WithoutFailoverEveryOperationUsesThePrimary) {
  // With failover off on this cloud, the delete strategy 2 and count 3 set next have no effect:
  // every operation gets P at index 0 and nothing beyond it.
  cloud.SetMulticlusterFailover(0);
  ClusterCloud::SetMulticlusterDeleteStrategy(2);
  ClusterCloud::SetMulticlusterDeleteClusters(3);
  EXPECT_EQ("P", name(cloud.selectClusterForRead(0)));
  EXPECT_EQ("P", name(cloud.selectClusterForDelete(0)));
  EXPECT_EQ("P", name(cloud.selectClusterForExists(0)));
  EXPECT_EQ("P", name(cloud.selectClusterForQuery(0)));
  try {
    cloud.selectClusterForDelete(1);
    FAIL() << "no exception";
  } catch (KQNoPoolException& e) {
    EXPECT_EQ("no cluster found for delete", messageOf(e));
    EXPECT_EQ("ClusterCloud::selectClusterForDelete(1)", traceOf(e));
  }
  EXPECT_EQ(1, cloud.getNumClusters(3)) << "as many positions as yield a cluster";
}

TEST_F(CloudSelectionTest, DeletesExistsAndQueriesHaveTheirOwnSettings) {
  EXPECT_EQ("P", name(cloud.selectClusterForDelete(2))) << "delete strategy 0 by default";
  // Exists and query default to strategy 1 with count 3, which walks P, R, S, T as reads do, so
  // exists index 2 is S and query index 3 is T.
  EXPECT_EQ("S", name(cloud.selectClusterForExists(2)));
  EXPECT_EQ("T", name(cloud.selectClusterForQuery(3)));
  ClusterCloud::SetMulticlusterDeleteStrategy(2);
  ClusterCloud::SetMulticlusterDeleteClusters(1);
  // Count 1 covers P and its replica, so delete index 1 is R.
  EXPECT_EQ("R", name(cloud.selectClusterForDelete(1)));
  ClusterCloud::SetMulticlusterExistsClusters(2);
  // Exists count 2 skips the replica, so index 1 lands on the secondary S.
  EXPECT_EQ("S", name(cloud.selectClusterForExists(1)));
}

TEST_F(CloudSelectionTest, ClusterListsAndCountsFollowTheClusterCount) {
  struct Case {
    int clusters;
    unsigned char excludePrimary;
    int limit;
    std::vector<std::string> listed;
    int count;
  } cases[] = {
      {1, 0, 10, {"P", "R"}, 2}, {1, 1, 10, {"R"}, 2},
      {2, 0, 10, {"P", "S"}, 2}, {2, 1, 10, {"S"}, 2},
      {3, 0, 10, {"P", "R", "S", "T"}, 4}, {3, 1, 2, {"R", "S"}, 4},
      {0, 0, 10, {"P"}, 1}, {0, 1, 10, {}, 1},
      {3, 0, 0, {}, 4},
  };
  for (const Case& c : cases) {
    ArrayTemplate<ClusterInterface> out(0);
    // count goes in as the list limit and comes back as the number listed; row {3, 1, 2} leaves
    // out P and stops at the limit after R and S, while getNumClusters still counts all four.
    int count = c.limit;
    {
      // The list is built while the scoped guard holds the cloud mutex; the guard is released
      // before the checks.
      StCriticalSection guard(cloud.getCloudMutex());
      cloud.getClusterList(out, count, c.clusters, c.excludePrimary);
    }
    std::vector<std::string> listed;
    for (int i = 0; i < out.size(); ++i) {
      listed.push_back(name(out[i]));
    }
    EXPECT_EQ(c.listed, listed) << c.clusters << " " << static_cast<int>(c.excludePrimary);
    EXPECT_EQ(static_cast<int>(c.listed.size()), count);
    EXPECT_EQ(c.count, cloud.getNumClusters(c.clusters)) << c.clusters;
  }
}

TEST_F(CloudSelectionTest, WritesGoToTheOriginOfTheirContextWhenItMayBeWritten) {
  KQTransactionContext fresh("write-1");
  // A context with no origin gets the primary, which is then recorded as its origin.
  EXPECT_EQ("P", name(cloud.selectClusterForWrite(0, fresh)));
  EXPECT_EQ("P", name(fresh.getOrigClusterPtr())) << "the primary becomes the origin";

  KQTransactionContext secondary("write-2");
  secondary.setOrigClusterPtr(cloud.selectClusterByIndex(2));
  // A secondary named by the connection string is accepted as a write origin.
  EXPECT_EQ("S", name(cloud.selectClusterForWrite(0, secondary)));

  KQTransactionContext replica("write-3");
  replica.setOrigClusterPtr(cloud.selectClusterByIndex(1));
  try {
    // A replica as origin is refused with KQNotAllowedException.
    cloud.selectClusterForWrite(0, replica);
    FAIL() << "no exception";
  } catch (KQNotAllowedException& e) {
    EXPECT_EQ("No allowable write cluster found for this connection string", messageOf(e));
  }
}

TEST_F(CloudSelectionTest, LookupsTimeAndProfile) {
  KQStringBuffer id("TESTCLUSTER-2");
  // The id lookup ignores letter case: TESTCLUSTER-2 matches testcluster-2 at index 2 under
  // reference 0, while reference 77 finds nothing.
  EXPECT_EQ(2, cloud.getClusterIndex(id, 0, 1));
  EXPECT_EQ(-1, cloud.getClusterIndex(id, 77, 1)) << "another reference";
  EXPECT_EQ(3, cloud.getClusterIndex(cloud.selectClusterByIndex(3), 1));
  try {
    // Index 4 is past the four clusters; the trace shows the exception raised in
    // selectClusterByIndex and passed up through GetClusterTime.
    cloud.GetClusterTime(4);
    FAIL() << "no exception";
  } catch (KQOutOfBoundsException& e) {
    EXPECT_EQ("ClusterInterface index out of bounds", messageOf(e));
    EXPECT_EQ("ClusterCloud::selectClusterByIndex(4)|ClusterCloud::GetClusterTime(4)", traceOf(e));
  }
  // Index -1 is accepted and yields a positive time.
  EXPECT_GT(cloud.GetClusterTime(-1), 0);

  cloud.SetConnectionTimeout(5000);
  // The new timeout reaches clusters that are already listed, shown here on T.
  EXPECT_EQ(5000, cloud.selectClusterByIndex(3)->getTimeout());
  KQStringBuffer profile;
  cloud.GetClusterProfile(profile);
  EXPECT_STREQ("anonymous", profile.toStringConst());
  EXPECT_FALSE(cloud.hasNonAnonymousAuthInfo());
  // After the name and secret are updated, the cloud reports non-anonymous credentials and T
  // carries the new profile name.
  cloud.updateNameSecret("alice", "s3cret");
  EXPECT_TRUE(cloud.hasNonAnonymousAuthInfo());
  EXPECT_TRUE(cloud.selectClusterByIndex(3)->compareProfileName("alice"));
  KQStringBuffer version;
  EXPECT_FALSE(cloud.hasArbitraryMMetaSupport(version));
}

// Reserve addresses become clusters when a selection runs out of clusters.
TEST_F(ClusterCloudTest, SelectionTakesReserveNodesWhenNoClusterQualifies) {
  ClusterSet set(2, 1);
  ClusterCloud cloud(nullptr, 0, somePool(), 0);
  add(cloud, set.cluster(0).node(0).address());
  KQAddressArray reserve;
  // One secondary address goes into the reserve array, which the cloud then takes over.
  ClusterCloud::pushReserveSecondaryAccessNode(reserve, ("secondary=" + set.cluster(1).node(0).address()).c_str(), 0);
  cloud.setSecondaryReserveArray(reserve);

  // No listed cluster qualifies for index 1, so the selection turns the reserve node into cluster
  // 1, listed as named by the connection string.
  EXPECT_EQ("testcluster-1", idOf(cloud.selectClusterForRead(1)));
  EXPECT_EQ((std::vector<unsigned int>{kPrimary, kNamed}), listedStates(cloud));
  KQAddress left;
  long reference = 0;
  // The single reserve node was used up by that selection.
  EXPECT_FALSE(cloud.popReserveSecondaryAccessNode(left, reference));
}

// A probe that waits for the network does not keep other threads out of the
// cloud.
TEST_F(ClusterCloudTest, AddingAClusterDoesNotHoldTheCloudWhileItsProbeWaits) {
  // A manual clock lets the test hold the delayed probe reply until it advances time.
  auto manual = std::make_shared<testcluster::ManualClock>();
  TestCluster testCluster(ClusterConfig(), manual);
  // Probe replies are delayed 500 ms on the manual clock, so the probe waits until advance is
  // called.
  testCluster.addRule(Rule::on(kMsgProbe, kAny).delay(std::chrono::milliseconds(500)));
  // The UDP timeout is far above the 500 ms delay, so the held probe does not time out first.
  KQCore::SetUDPTimeoutInMilliseconds(10000);
  ClusterCloud cloud(nullptr, 0, somePool(), 0);

  std::future<int> adding = std::async(std::launch::async, [&] { return add(cloud, testCluster.node(0).address()); });
  // The probe is known to be in flight once one waiter is parked on the clock, and only then is
  // the other thread started.
  ASSERT_TRUE(manual->waitForWaiters(1, std::chrono::milliseconds(10000)));
  // GetNumClusters needs the cloud; if it finishes within ten seconds, the adding thread is not
  // holding the cloud mutex, and it returns 0 because the add has not finished yet.
  std::future<int> other = std::async(std::launch::async, [&] { return cloud.GetNumClusters(0); });
  EXPECT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(10)))
      << "another thread is kept out while the probe waits";
  // Releasing the delayed reply lets the add finish and list the cluster at 0.
  manual->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(0, adding.get());
  EXPECT_EQ(0, other.get());
  EXPECT_EQ(1, cloud.GetNumClusters(0));
}

// The federation takes the place of its cluster where that cluster stands
// when the update ends, not where it stood when it was added; the update
// runs without the cloud mutex.
TEST_F(ClusterCloudTest, AFederationReplacesItsClusterWhereverItStandsNow) {
  ClusterSet set(2, 1);
  // Cluster 0 is silent, so cluster 1 becomes the primary and pushes it to index 1.
  silence(set.cluster(0));
  auto cloud = std::unique_ptr<TrackingCloud>(new TrackingCloud());
  std::shared_ptr<std::atomic<int>> destroyed = cloud->destroyed;
  add(*cloud, set.cluster(0).node(0).address());
  add(*cloud, set.cluster(1).node(0).address());
  ASSERT_EQ(2u, cloud->made().size());
  TrackingCloud::Tracked* moved = cloud->made()[0];
  ASSERT_EQ(1, cloud->getClusterIndex(moved, 1)) << "the primary went ahead of it";
  // With federate set, updateFederationVersion replaces this cluster with a federation whose
  // first() is the cluster, at the index it holds now, 1, not the 0 it was added at.
  moved->federate = true;

  KQTransactionContext context("fed");
  cloud->updateFederationVersion(moved, context);

  auto* federation = dynamic_cast<TrackingCloud::StandInFederation*>(cloud->selectClusterByIndex(1));
  ASSERT_NE(nullptr, federation);
  EXPECT_EQ(moved, federation->first());
  EXPECT_EQ(cloud->made()[1], cloud->selectClusterByIndex(0)) << "the primary keeps its place";
  EXPECT_EQ(kNamed, federation->getClusterState());
  EXPECT_EQ(2, cloud->GetNumClusters(0));

  // When the primary is federated too, its federation takes index 0 and keeps the primary state.
  cloud->made()[1]->federate = true;
  cloud->updateFederationVersion(cloud->made()[1], context);
  EXPECT_EQ(cloud->selectClusterByIndex(0), cloud->getPrimaryCluster(0)) << "the primary's federation is the primary";
  EXPECT_EQ(kPrimary, cloud->getPrimaryCluster(0)->getClusterState());
  // Each of the two clusters is destroyed once, by the federation that holds it.
  cloud.reset();
  EXPECT_EQ(2, *destroyed) << "each cluster once, by its federation";
}

}  // namespace
