// A cluster finds its nodes: Init with the UDP probe against the test
// cluster on loopback, the probe's tries and time-outs (short real waits, or
// silent nodes played at once on the replaceable clock), node lists that
// change between probes, and the availability windows of nodes and cluster.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "ConnectionManager.h"
#include "FakeClock.h"
#include "KQAddressArray.h"
#include "KQCore.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "ProbeTestSupport.h"
#include "ZADProbeTransaction.h"
#include "testcluster/Answers.h"
#include "testcluster/Clock.h"
#include "testcluster/TestCluster.h"

namespace {

using clustertest::nodeNamed;
using clustertest::nodesOf;
using testcluster::ClusterConfig;
using testcluster::ClusterReport;
using testcluster::kAny;
using testcluster::kMsgProbe;
using testcluster::RecordedPacket;
using testcluster::Rule;
using testcluster::TestCluster;
using testcluster::WirePacket;

// Every node address in the test cluster's connection string, parsed as the fixtures pass it to
// Init.
KQAddressArray addressesOf(TestCluster& testCluster) {
  KQAddressArray addresses;
  addresses.storeAllAddresses(KQStringBuffer(testCluster.connectionString().c_str()), 0, false);
  return addresses;
}

// A node's address as the client names it, for comparison with nodeNamed and nodesOf.
std::string hostOf(TestCluster& testCluster, size_t node) { return testCluster.node(node).address(); }

// Counts probe messages among all the traffic the test cluster recorded, leaving pool-client
// traffic out.
size_t probesReceived(TestCluster& testCluster) {
  size_t count = 0;
  for (const RecordedPacket& packet : testCluster.received()) {
    if (packet.messageId() == kMsgProbe) {
      ++count;
    }
  }
  return count;
}

class ClusterProbeTest : public clustertest::ProbeSettingsTest {
protected:
  // A cluster of the client over the test cluster's nodes, initialised.
  std::unique_ptr<Cluster> initialised(TestCluster& testCluster, unsigned char probeNow, unsigned char* probed,
                                       unsigned char rethrow = 1) {
    // probeNow and rethrow go to Init as its fifth and sixth arguments; Init's success flag is
    // copied out only when the caller passes somewhere to put it.
    std::unique_ptr<Cluster> cluster(new Cluster(0));
    KQAddressArray addresses = addressesOf(testCluster);
    KQTransactionContext context("DummyID");
    unsigned char ok = 0;
    cluster->Init(addresses, 0, ok, context, probeNow, rethrow, nullptr, -1);
    if (probed != nullptr) {
      *probed = ok;
    }
    return cluster;
  }
};

TEST_F(ClusterProbeTest, InitProbesAndTakesWhatTheReplyReports) {
  ClusterConfig config;
  config.nodeCount = 2;
  config.replicas = {"127.0.1.1:3218"};
  // The probe reply during Init supplies each value reported here: per-node loads in node order,
  // segment size, idle timeout, affinity level, clip-create support and cluster time.
  config.report.nodeLoads = {7, 2};
  config.report.segmentSize = 4096;
  config.report.idleTimeoutMillis = 60000;
  config.report.affinityLevel = 3;
  config.report.clipCreate = true;
  config.report.clusterTimeMillis = 1500000000000LL;
  TestCluster testCluster(config);
  StInstallFakeClock clock;

  unsigned char probed = 0;
  std::unique_ptr<Cluster> cluster = initialised(testCluster, 1, &probed);

  // A successful probe inside Init sets probed to 1, leaves the cluster available and needs no
  // further probe.
  EXPECT_EQ(1, probed);
  EXPECT_EQ(2, cluster->getNumberOfNodes());
  EXPECT_EQ(7, nodeNamed(*cluster, hostOf(testCluster, 0))->GetLoad());
  EXPECT_EQ(2, nodeNamed(*cluster, hostOf(testCluster, 1))->GetLoad());
  // Availability, cluster information and time are read under the cluster's lock, as everywhere in
  // these tests.
  cluster->lock();
  EXPECT_TRUE(cluster->getAvailability());
  EXPECT_STREQ("testcluster-0", cluster->getClusterInfo()->getClusterID().toStringConst());
  EXPECT_EQ(4096, cluster->getClusterInfo()->getSegmentSize());
  EXPECT_EQ(1500000000000LL, cluster->getTime());
  cluster->unlock();
  EXPECT_TRUE(cluster->isClipCreateSupported());
  EXPECT_EQ(3, cluster->getAffinityLevel());
  // The reported idle timeout of 60000 ms becomes an idle close of 45 s, three quarters of 60
  // whole seconds (see idleCloseSecondsFor at the end).
  EXPECT_EQ(45, ConnectionManager::GetInstance()->getIdleCloseSeconds());
  EXPECT_FALSE(cluster->checkIfProbeNeeded(1));

  KQAddress replica;
  long reference = -1;
  ClusterInterface* parent = nullptr;
  // The one configured replica pops once, with the cluster itself as parent, and the second pop
  // finds the list empty.
  ASSERT_TRUE(cluster->popReplicaAddress(replica, reference, &parent));
  EXPECT_STREQ("127.0.1.1", replica.toStringConst());
  EXPECT_EQ(cluster.get(), parent);
  EXPECT_FALSE(cluster->popReplicaAddress(replica, reference, &parent));

  // The first recorded packet is the probe, sent over UDP, and field 5 holds a transaction id
  // naming PROBE.
  RecordedPacket request = testCluster.packet(0);
  EXPECT_EQ(testcluster::Transport::kUdp, request.transport);
  EXPECT_EQ(1, request.packet.getInt(334));
  EXPECT_NE(std::string::npos, request.packet.getText(5).find("/PROBE"));
}

TEST_F(ClusterProbeTest, WithoutProbeTheClusterWaitsUnavailable) {
  TestCluster testCluster(2);
  // probed starts at 1 so the check shows that Init wrote 0 when it was not asked to probe.
  unsigned char probed = 1;
  std::unique_ptr<Cluster> cluster = initialised(testCluster, 0, &probed);
  EXPECT_EQ(0, probed);
  // Without a probe the cluster is unavailable, wants a probe at the next selection, has sent
  // nothing and keeps the default timeout.
  EXPECT_FALSE(cluster->getAvailability());
  EXPECT_TRUE(cluster->checkIfProbeNeeded(1));
  EXPECT_EQ(0u, probesReceived(testCluster));
  EXPECT_EQ(Cluster::kDefaultTimeoutMillis, cluster->getTimeout());

  // An empty address list is refused with KQSDKInternalException, even with the rethrow flag 0.
  KQAddressArray none(0);
  KQTransactionContext context("DummyID");
  try {
    cluster->Init(none, 0, probed, context, 0, 0, nullptr, 10);
    FAIL() << "no exception";
  } catch (KQSDKInternalException& e) {
    EXPECT_EQ("Cluster::Cluster(...) - KQAddressArray.getSize() == 0", clustertest::messageOf(e));
  }
}

// Probe replies are not authenticated: a datagram that answers another
// probe is dropped, and the one that echoes the request's id is applied.
TEST_F(ClusterProbeTest, OnlyTheReplyThatEchoesTheTransactionIdIsTaken) {
  TestCluster testCluster;
  testCluster.on(kMsgProbe, 1, [&](const RecordedPacket& request) {
    WirePacket stale{testcluster::intField(334, 1), testcluster::textField(5, "host/1/PROBE"),
                     testcluster::textField(336, "impostor"),
                     testcluster::textArrayField(359, {"127.0.0.99:3218; load =0"})};
    WirePacket right{testcluster::intField(334, 1), testcluster::textField(5, request.packet.getText(5)),
                     testcluster::textField(336, "genuine"),
                     testcluster::textArrayField(359, {testCluster.node(0).address() + "; load =4"})};
    return testcluster::Reply::packet(stale).then(testcluster::Reply::packet(right));
  });
  std::unique_ptr<Cluster> cluster = initialised(testCluster, 1, nullptr);

  cluster->lock();
  EXPECT_STREQ("genuine", cluster->getClusterInfo()->getClusterID().toStringConst());
  cluster->unlock();
  EXPECT_EQ((std::vector<std::string>{hostOf(testCluster, 0)}), nodesOf(*cluster));
  EXPECT_EQ(4, cluster->getNodeAtIndex(0)->GetLoad());
}

TEST_F(ClusterProbeTest, SilentNodesAreTriedInTurnWithGrowingTimeOuts) {
  TestCluster testCluster(2);
  // Every packet to any node is dropped on every try, so each try times out.
  testCluster.addRule(Rule::on(kAny, kAny).always().silence());
  shortProbeWaits();
  // The recording factory keeps the wait each probe try is given.
  clustertest::ProbeRecordingFactory* factory = recordProbes();

  std::unique_ptr<Cluster> cluster = initialised(testCluster, 0, nullptr);
  KQTransactionContext context("DummyID");
  // With the time limit off (second argument 0), the probe ends only when its tries run out and
  // then throws KQNetworkException.
  EXPECT_THROW(cluster->probe(context, 0, 1), KQNetworkException);

  // Two rounds over two nodes: the first round waits 20 ms per try and the second 50 ms.
  EXPECT_EQ((std::vector<int>{20, 20, 50, 50}), factory->timeouts());
  ASSERT_TRUE(testCluster.waitForPackets(4));
  std::vector<RecordedPacket> received = testCluster.received();
  ASSERT_EQ(4u, received.size());
  // Each node records on its own thread: order the tries by the counter in
  // their transaction ids ("host/<n>/PROBE"), not by arrival.
  auto counter = [](const RecordedPacket& packet) {
    const std::string id = packet.packet.getText(5);
    const size_t slash = id.find('/');
    // For host/3/PROBE, slash is at 4 and the next slash at 6, so the one character between them
    // parses to 3.
    return std::stol(id.substr(slash + 1, id.find('/', slash + 1) - slash - 1));
  };
  std::sort(received.begin(), received.end(),
            [&](const RecordedPacket& a, const RecordedPacket& b) { return counter(a) < counter(b); });
  // Consecutive tries alternate between the two nodes.
  EXPECT_NE(received[0].node, received[1].node) << "the second try goes to the other node";
  EXPECT_NE(received[1].node, received[2].node);
  EXPECT_FALSE(cluster->getAvailability());
  EXPECT_TRUE(cluster->checkIfProbeNeeded(1));
}

TEST_F(ClusterProbeTest, TriesAndTimeOutsFollowTheSettingsAndTheNodeCount) {
  struct Case {
    int nodes;
    int retries;
    std::vector<int> timeouts;
  } cases[] = {
      {1, 1, {1000, 5000}},
      {2, 1, {1000, 1000, 5000, 5000}},
      {3, 0, {1000, 1000, 1000}},
      {1, 0, {1000, 5000}},
  };
  // From the rows: each round tries every node once, waiting 1000 ms in the first round and 5000
  // ms in later rounds. One retry adds a second round, and a single node gets a second round even
  // with zero retries, while three nodes with zero retries get only one.
  for (const Case& c : cases) {
    // The UDP retry count is a KQCore setting, set by each row before its cluster is built.
    KQCore::SetUDPRetries(c.retries);
    clustertest::ProbeRecordingFactory* factory = recordProbes();
    // The factory runs silentNode instead of sending, so each try fails without a real wait.
    factory->instead = clustertest::silentNode;
    std::vector<std::string> addresses;
    for (int i = 0; i < c.nodes; ++i) {
      addresses.push_back("127.0.0." + std::to_string(i + 1) + ":3218");
    }
    std::unique_ptr<Cluster> cluster = clustertest::clusterWithNodes(addresses);
    KQTransactionContext context("DummyID");
    // Against silent nodes with no test cluster the failure surfaces as KQSocketException.
    EXPECT_THROW(cluster->probe(context, 0, 1), KQSocketException) << c.nodes << " nodes";
    EXPECT_EQ(c.timeouts, factory->timeouts()) << c.nodes << " nodes, " << c.retries << " retries";
  }
}

TEST_F(ClusterProbeTest, TheProbeTimeLimitCutsTheLastWaitAndThenEndsTheProbe) {
  StInstallFakeClock clock;
  clustertest::ProbeRecordingFactory* factory = recordProbes();
  // Each silent try moves the fake clock 28 s on.
  factory->instead = [&] {
    clock.clock().advanceSeconds(28);
    clustertest::silentNode();
  };
  std::unique_ptr<Cluster> cluster = clustertest::clusterWithNodes({"127.0.0.1:3218", "127.0.0.2:3218"});
  KQTransactionContext context("DummyID");
  try {
    // The second argument 1 turns on the probe time limit.
    cluster->probe(context, 1, 1);
    FAIL() << "no exception";
  } catch (KQProbeLimitExpiredException& e) {
    EXPECT_EQ(-10212, e.getErrorCode());
    EXPECT_EQ("Cluster::Probe(true)", clustertest::traceOf(e));
  }
  // Traced: two full tries of 1000 ms take 56 s on the clock, and the third wait is cut to the
  // 4000 ms still left. When that runs out, the probe ends with KQProbeLimitExpiredException
  // instead of trying on.
  EXPECT_EQ((std::vector<int>{1000, 1000, 4000}), factory->timeouts());
}

// A probe that Init starts waits for the network without the cluster's
// mutex: other threads use the cluster meanwhile.
TEST_F(ClusterProbeTest, InitDoesNotHoldTheClusterWhileItsProbeWaits) {
  // The test cluster runs on a manual clock, so the 500 ms delay on probe replies holds each reply
  // until the test advances that clock.
  auto manual = std::make_shared<testcluster::ManualClock>();
  ClusterConfig config;
  TestCluster testCluster(config, manual);
  testCluster.addRule(Rule::on(kMsgProbe, kAny).delay(std::chrono::milliseconds(500)));
  // A 10 s UDP timeout keeps the client waiting for the held reply.
  KQCore::SetUDPTimeoutInMilliseconds(10000);
  // cluster is a local, and both futures below are joined by get() before it goes out of scope.
  Cluster cluster(0);
  KQAddressArray addresses = addressesOf(testCluster);

  std::future<unsigned char> init = std::async(std::launch::async, [&] {
    KQTransactionContext context("DummyID");
    unsigned char probed = 0;
    cluster.Init(addresses, 0, probed, context, 1, 1, nullptr, -1);
    return probed;
  });
  // One waiter on the manual clock means the delayed reply is pending, so Init is inside its
  // probe.
  ASSERT_TRUE(manual->waitForWaiters(1, std::chrono::milliseconds(10000)));
  // hasAccessNodes takes the cluster from a second thread; if Init held the mutex through the
  // wait, this call could not finish before the clock moved and the 10 s wait would time out.
  std::future<bool> other = std::async(std::launch::async, [&] { return cluster.hasAccessNodes(1); });
  EXPECT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(10)))
      << "another thread is kept out while the probe waits";
  // Releases the held reply, and Init completes its probe with probed set to 1.
  manual->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(1, init.get());
  other.get();
}

TEST_F(ClusterProbeTest, NodeListsChangeBetweenProbes) {
  StInstallFakeClock clock;
  ClusterConfig config;
  config.nodeCount = 3;
  TestCluster testCluster(config);
  std::unique_ptr<Cluster> cluster = initialised(testCluster, 1, nullptr);
  ASSERT_EQ(3, cluster->getNumberOfNodes());

  ClusterReport report;
  report.unlistedNodes = {2};
  report.extraNodes = {"127.0.0.77:" + std::to_string(testCluster.port()) + "; load =9"};
  testCluster.engine().setReport(report);
  KQTransactionContext context("DummyID");
  ASSERT_NE(nullptr, cluster->probe(context, 0, 1));

  // Three kept plus one added: a node missing from a report stays in the list but loses its access
  // role.
  EXPECT_EQ(4, cluster->getNumberOfNodes());
  EXPECT_FALSE(nodeNamed(*cluster, hostOf(testCluster, 2))->hasAccessRole()) << "no longer listed, still kept";
  // A node's name is the report entry up to its semicolon.
  AccessNode* extra = nodeNamed(*cluster, report.extraNodes[0].substr(0, report.extraNodes[0].find(';')));
  ASSERT_NE(nullptr, extra);
  EXPECT_EQ(9, extra->GetLoad());

  // A default report lists all three nodes again, and node 2 gets its role back.
  testCluster.engine().setReport(ClusterReport());
  ASSERT_NE(nullptr, cluster->probe(context, 0, 1));
  EXPECT_TRUE(nodeNamed(*cluster, hostOf(testCluster, 2))->hasAccessRole()) << "listed again";
}

TEST_F(ClusterProbeTest, ANodeTakenDownComesBackAfterItsWindow) {
  StInstallFakeClock clock;
  ClusterConfig config;
  config.nodeCount = 3;
  TestCluster testCluster(config);
  std::unique_ptr<Cluster> cluster = initialised(testCluster, 1, nullptr);
  AccessNode* down = nodeNamed(*cluster, hostOf(testCluster, 0));

  // Marking node 0 down makes it unavailable and asks for a probe at the next selection, and each
  // of the six selections below must avoid it.
  cluster->setAccessNodeDown(down, 1, 1);
  EXPECT_FALSE(down->isAvailable());
  EXPECT_TRUE(cluster->checkIfProbeNeeded(1)) << "a failure makes the next selection probe";
  for (int i = 0; i < 6; ++i) {
    AccessNode* chosen = cluster->selectAccessNode(1, nullptr);
    ASSERT_NE(nullptr, chosen);
    EXPECT_NE(down, chosen) << "selection " << i;
  }
  // The down window here is 3 nodes times kNetworkDownSecondsPerNode, and one second more passes
  // it.
  clock.clock().advanceSeconds(3 * Cluster::kNetworkDownSecondsPerNode + 1);
  // Advancing by the update latency makes the node data stale, so the next selection probes and
  // that probe lists node 0 again.
  clock.clock().advanceSeconds(ClusterInterface::getUpdateLatency());
  bool chosenAgain = false;
  // Stops at the first of up to four selections that returns node 0.
  for (int i = 0; i < 4 && !chosenAgain; ++i) {
    chosenAgain = cluster->selectAccessNode(1, nullptr) == down;
  }
  EXPECT_TRUE(down->isAvailable()) << "a probe after the window lists it again";
  EXPECT_TRUE(chosenAgain);
}

// Rotating the node list (and the member list) of a cluster draws on a
// random state of the client's own: the application's rand() sequence is
// neither reseeded nor advanced.
TEST_F(ClusterProbeTest, RotatingTheNodeListLeavesTheApplicationsRandomSequenceAlone) {
  TestCluster testCluster(3);
  const unsigned int kApplicationSeed = 4711;
  struct Case {
    const char* name;
    std::function<void(Cluster&)> rotate;
  } cases[] = {
      {"the node list", [](Cluster& cluster) { cluster.seedAccessNodeList(); }},
      {"the member list", [](Cluster& cluster) { cluster.seedMemberList(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Cluster> cluster = initialised(testCluster, 0, nullptr);
    // Reseeding and drawing once puts the sequence at its second value; if the rotation reseeded
    // or drew from rand(), the next draw would not equal second.
    std::srand(kApplicationSeed);
    const int first = std::rand();
    const int second = std::rand();
    std::srand(kApplicationSeed);
    EXPECT_EQ(first, std::rand());
    c.rotate(*cluster);
    EXPECT_EQ(second, std::rand());
  }
}

TEST_F(ClusterProbeTest, SelectionProbesOnlyWhenTheNodeDataIsStale) {
  StInstallFakeClock clock;
  TestCluster testCluster(2);
  std::unique_ptr<Cluster> cluster = initialised(testCluster, 0, nullptr);

  // Init did not probe, so the first selection probes, and the test waits for the packet because
  // each node records on its own thread.
  ASSERT_NE(nullptr, cluster->selectAccessNode(1, nullptr));
  ASSERT_TRUE(testCluster.waitForPackets(1));
  // Within the update latency the data is fresh, so this selection sends nothing.
  ASSERT_NE(nullptr, cluster->selectAccessNode(1, nullptr));
  EXPECT_EQ(1u, probesReceived(testCluster)) << "fresh data: no probe";

  // One second past the latency the data is stale, and the next selection probes again.
  clock.clock().advanceSeconds(ClusterInterface::getUpdateLatency() + 1);
  ASSERT_NE(nullptr, cluster->selectAccessNode(1, nullptr));
  ASSERT_TRUE(testCluster.waitForPackets(2));
  EXPECT_EQ(2u, probesReceived(testCluster));
}

TEST_F(ClusterProbeTest, AClusterThatNeverAnswersGivesNoNodeAndIsMarkedUnavailable) {
  TestCluster testCluster(2);
  testCluster.addRule(Rule::on(kAny, kAny).always().silence());
  shortProbeWaits();
  std::unique_ptr<Cluster> cluster = initialised(testCluster, 0, nullptr);
  // With every probe dropped, selection returns no node and leaves the cluster unavailable.
  EXPECT_EQ(nullptr, cluster->selectAccessNode(1, nullptr));
  EXPECT_FALSE(cluster->getAvailability());

  unsigned char probed = 1;
  // With rethrow 0, Init keeps the failed probe to itself and reports it only through probed; with
  // rethrow 1 it throws.
  std::unique_ptr<Cluster> quiet = initialised(testCluster, 1, &probed, 0);
  EXPECT_EQ(0, probed) << "Init passes the failure on only when asked to";
  EXPECT_THROW(initialised(testCluster, 1, &probed, 1), KQNetworkException);
}

// ---- Node choice, without the network -------------------------------------------

class NodeChoiceTest : public clustertest::ProbeSettingsTest {
protected:
  // A cluster of n nodes 127.0.0.1 .. 127.0.0.n that counts as updated.
  std::unique_ptr<Cluster> updatedCluster(const std::vector<int>& loads, unsigned char xamMode = 0) {
    std::vector<std::string> addresses;
    for (size_t i = 0; i < loads.size(); ++i) {
      addresses.push_back("127.0.0." + std::to_string(i + 1) + ":3218");
    }
    std::unique_ptr<Cluster> cluster = clustertest::clusterWithNodes(addresses, xamMode);
    // A nonzero cluster time set under the lock makes the cluster count as updated; a cluster from
    // clusterWithNodes alone is treated as never updated, as EligibilityRules shows.
    cluster->lock();
    cluster->setTime(1);
    cluster->unlock();
    // Every node is made available and given its load, so selection decides by load.
    for (size_t i = 0; i < loads.size(); ++i) {
      AccessNode* node = cluster->getNodeAtIndex(static_cast<int>(i));
      node->setAvailable();
      node->setLoad(static_cast<short>(loads[i]));
    }
    return cluster;
  }
  static std::string chosen(AccessNode* node) { return node != nullptr ? node->toStringConst() : "none"; }
  // An exclusion list holding the node's binary address.
  static void exclude(ArrayTemplate<unsigned long>& list, AccessNode* node) {
    list.push_back(new unsigned long(static_cast<unsigned long>(node->GetBinaryInternetAddress())));
  }
};

TEST_F(NodeChoiceTest, LeastLoadedFirstAmongEqualsAndThenAtTheEnd) {
  std::unique_ptr<Cluster> cluster = updatedCluster({5, 3, 3});
  EXPECT_EQ("127.0.0.2", chosen(cluster->selectAccessNodeWithoutProbe(1, 1, nullptr)));
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "127.0.0.3", "127.0.0.2"}), nodesOf(*cluster));
  EXPECT_EQ("127.0.0.3", chosen(cluster->selectAccessNodeWithoutProbe(1, 1, nullptr)));
}

TEST_F(NodeChoiceTest, AnExcludedNodeStillRaisesTheBar) {
  struct Case {
    std::vector<int> loads;
    int excluded;
    const char* expected;
  } cases[] = {
      {{1, 5, 7}, 0, "none"},
      {{5, 1, 7}, 1, "127.0.0.1"},
      {{5, 1}, 1, "127.0.0.1"},
      {{2, 2, 2}, 0, "none"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Cluster> cluster = updatedCluster(c.loads);
    ArrayTemplate<unsigned long> excluded;
    exclude(excluded, cluster->getNodeAtIndex(c.excluded));
    EXPECT_EQ(c.expected, chosen(cluster->selectAccessNodeWithoutProbe(1, 1, &excluded))) << c.excluded;
  }
}

TEST_F(NodeChoiceTest, FirstEligibleTakesTheNodesInTurn) {
  // Node selection mode 1 takes the nodes in list order regardless of loads 9, 1, 5, and wraps to
  // the first after the last.
  ClusterCloud::SetNodeSelection(1);
  std::unique_ptr<Cluster> cluster = updatedCluster({9, 1, 5});
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) {
    order.push_back(chosen(cluster->selectAccessNodeWithoutProbe(1, 1, nullptr)));
  }
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.1"}), order);

  // Mode 2 is rejected with KQSDKInternalException.
  ClusterCloud::SetNodeSelection(2);
  EXPECT_THROW(cluster->selectAccessNodeWithoutProbe(1, 1, nullptr), KQSDKInternalException);
}

TEST_F(NodeChoiceTest, EligibilityRules) {
  // Never updated: the first node, whatever its state.
  std::unique_ptr<Cluster> fresh = clustertest::clusterWithNodes({"127.0.0.1:3218", "127.0.0.2:3218"});
  // The cluster was never updated, so the first node is returned even though it was just made
  // unavailable.
  fresh->getNodeAtIndex(0)->setUnavailable(0);
  EXPECT_EQ("127.0.0.1", chosen(fresh->selectAccessNodeWithoutProbe(1, 1, nullptr)));

  // Without available nodes, a node without the access role counts.
  std::unique_ptr<Cluster> roleless = updatedCluster({1, 1});
  // Node 0 loses its access role and both nodes become unavailable: with the first argument 1
  // nothing is chosen, and with 0 the roleless node is.
  roleless->getNodeAtIndex(0)->setActiveState(0);
  roleless->getNodeAtIndex(0)->setUnavailable(0);
  roleless->getNodeAtIndex(1)->setUnavailable(0);
  EXPECT_EQ("none", chosen(roleless->selectAccessNodeWithoutProbe(1, 1, nullptr)));
  EXPECT_EQ("127.0.0.1", chosen(roleless->selectAccessNodeWithoutProbe(0, 1, nullptr)));
  // With one available, it does not.
  std::unique_ptr<Cluster> partly = updatedCluster({1, 1});
  // Both nodes are available and equally loaded, and the one with the role wins even with the
  // first argument 0.
  partly->getNodeAtIndex(0)->setActiveState(0);
  EXPECT_EQ("127.0.0.2", chosen(partly->selectAccessNodeWithoutProbe(0, 1, nullptr)));

  // XAM mode: a node without a metadata version is never chosen.
  std::unique_ptr<Cluster> xam = updatedCluster({1, 2}, 1);
  KQStringBuffer version("1.0");
  xam->getNodeAtIndex(1)->setArbitraryMMDVersion(version);
  EXPECT_EQ("127.0.0.2", chosen(xam->selectAccessNodeWithoutProbe(1, 1, nullptr)));
}

TEST_F(NodeChoiceTest, NetworkFailuresAndTheClusterNonAvailabilityWindow) {
  StInstallFakeClock clock;
  std::unique_ptr<Cluster> cluster = updatedCluster({1, 1, 1});
  cluster->setAccessNodeUp(nullptr, 1);
  AccessNode* first = cluster->getNodeAtIndex(0);

  // The window for three nodes is 3 times kNetworkDownSecondsPerNode, 45 s by the failure message
  // below. At exactly 45 s the node is still down, and one second later updateAvailability brings
  // it back.
  cluster->setAccessNodeDown(first, 1, 1);
  EXPECT_FALSE(first->isAvailable());
  clock.clock().advanceSeconds(3 * Cluster::kNetworkDownSecondsPerNode);
  first->updateAvailability();
  EXPECT_FALSE(first->isAvailable()) << "down for 45 s";
  clock.clock().advanceSeconds(1);
  first->updateAvailability();
  EXPECT_TRUE(first->isAvailable());

  // With a cluster non-availability time of 100 s, two of three nodes down still leaves the
  // cluster available. The third one down makes it unavailable until 100 s have passed on the
  // clock.
  ClusterCloud::SetClusterNonAvailTime(100);
  cluster->setAccessNodeDown(cluster->getNodeAtIndex(0), 1, 1);
  cluster->setAccessNodeDown(cluster->getNodeAtIndex(1), 1, 1);
  cluster->lock();
  EXPECT_TRUE(cluster->getAvailability()) << "one node is still transiently available";
  cluster->unlock();
  cluster->setAccessNodeDown(cluster->getNodeAtIndex(2), 1, 1);
  cluster->lock();
  EXPECT_FALSE(cluster->getAvailability());
  cluster->unlock();
  clock.clock().advanceSeconds(100);
  cluster->lock();
  EXPECT_TRUE(cluster->getAvailability()) << "the non-availability time has run out";
  cluster->unlock();
}

TEST(ZADProbeTransaction, IdleTimeIsThreeQuartersInWholeSecondsWithinBounds) {
  struct Case {
    KQLong millis;
    int seconds;
  } cases[] = {
      {60000, 45},
      {120000, 90},
      {999, 0},
      {1500, 0},
      {-60000, 0},
      {0x7FFFFFFFFFFFFFFFLL, INT_MAX},
      {4000000000000LL, INT_MAX},
  };
  // The rows show whole seconds taken first and three quarters of them after. 60000 ms is 60 s,
  // giving 45, and 1500 ms is 1 s, whose three quarters truncate to 0, where three quarters of the
  // milliseconds (1125) would give 1. Negatives give 0, and 4000000000000 ms is 4000000000 s,
  // whose three quarters exceed INT_MAX and clamp to it.
  for (const Case& c : cases) {
    EXPECT_EQ(c.seconds, ZADProbeTransaction::idleCloseSecondsFor(c.millis)) << c.millis;
  }
}

}  // namespace
