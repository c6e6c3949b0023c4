// The transaction base: the connection each kind of operation gets (over
// real loopback sockets to the test cluster), the node load it holds, and
// what a reply's control fields change in the cluster.
#include "ClusterTransaction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Cluster.h"
#include "ClusterTestSupport.h"
#include "FakeClock.h"
#include "KQCore.h"
#include "KQDatagramSocket.h"
#include "KQException.h"
#include "KQStreamSocket.h"
#include "KQTransactionContext.h"
#include "NetworkPacket.h"
#include "ZADPacket.h"
#include "testcluster/TestCluster.h"

namespace {

using clustertest::clusterWithNodes;
using clustertest::messageOf;
using clustertest::nodeNamed;
using clustertest::nodesOf;

// A transaction that exchanges nothing: the base's work alone.
class BareTransaction : public ClusterTransaction {
public:
  // Builds through the node form of the base constructor; the tests below show this form raises
  // the node's load for the transaction's life and opens the connection its operation type calls
  // for.
  BareTransaction(OpTypeEnum op, Cluster* cluster, KQBasicStringBuffer* id, AccessNode* node)
      : ClusterTransaction(op, cluster, id, node, 1) {}
  // Authentication form: the base takes the given connection as it stands and names no access
  // node, so nothing is opened and no node load changes.
  BareTransaction(Cluster* cluster, KQConnection* connection, KQBasicStringBuffer* id)
      : ClusterTransaction(kOpAuthentication, cluster, connection, id) {}
  // Does nothing, so each test sees only what the base constructor and destructor do.
  void run() override {}
};

// An operation type above the last one: no connection at all.
const ClusterTransaction::OpTypeEnum kNoConnection = static_cast<ClusterTransaction::OpTypeEnum>(10);

// Runs the client cluster over the test cluster's real loopback nodes, so stream and datagram
// connections can actually open.
class ConnectionChoiceTest : public testing::Test {
protected:
  ConnectionChoiceTest() : cluster(clusterWithNodes(clustertest::nodeAddresses(testCluster))) {
    // 7000 differs from the 1500 datagram time-out set below, so a connection's GetTimeout shows
    // which setting it took.
    cluster->setTimeout(7000);
  }
  AccessNode* node() { return cluster->getNodeAtIndex(0); }

  testcluster::TestCluster testCluster;
  std::unique_ptr<Cluster> cluster;
  KQStringBuffer id{"host/1/TEST"};
};

TEST_F(ConnectionChoiceTest, EachKindOfOperationGetsItsConnection) {
  typedef ClusterTransaction T;
  // Pooled connections come out locked; new-stream and monitor connections are open, unlocked
  // streams; datagram is the UDP socket; none is a null connection.
  enum Kind { kPooled, kNewStream, kMonitor, kDatagram, kNone };
  struct Case {
    T::OpTypeEnum op;
    Kind kind;
  } cases[] = {
      {T::kOpWrite, kPooled},           {T::kOpRead, kPooled},    {T::kOpUnused, kPooled},
      {T::kOpSmallRequest, kNewStream}, {T::kOpPurge, kPooled},   {T::kOpQuery, kNewStream},
      {T::kOpMonitor, kMonitor},        {T::kOpProbe, kDatagram}, {T::kOpClipCreate, kPooled},
      {kNoConnection, kNone},
  };
  // The UDP time-out is a process-wide setting, which is why it is put back to the default after
  // the loop.
  KQCore::SetUDPTimeoutInMilliseconds(1500);
  for (const Case& c : cases) {
    BareTransaction transaction(c.op, cluster.get(), &id, node());
    KQConnection* connection = transaction.getConnection();
    if (c.kind == kNone) {
      EXPECT_EQ(nullptr, connection) << c.op;
      continue;
    }
    ASSERT_NE(nullptr, connection) << c.op;
    EXPECT_TRUE(connection->isOpen()) << c.op;
    // Each connection is exactly one socket kind: a datagram socket for the probe, a stream socket
    // for every other kind.
    EXPECT_EQ(c.kind == kDatagram, dynamic_cast<KQDatagramSocket*>(connection) != nullptr) << c.op;
    EXPECT_EQ(c.kind != kDatagram, dynamic_cast<KQStreamSocket*>(connection) != nullptr) << c.op;
    EXPECT_EQ(c.kind == kPooled, connection->isLocked()) << "pooled connections are checked out, op " << c.op;
    EXPECT_EQ(c.kind == kDatagram ? 1500 : 7000, connection->GetTimeout()) << c.op;
    // Stream connections must accept an empty user with an empty fingerprint; the fixture's
    // cluster is given no credentials.
    EXPECT_TRUE(c.kind == kDatagram || connection->checkUser(KQStringBuffer(""), KQSecretFingerprint())) << c.op;
  }
  KQCore::SetUDPTimeoutInMilliseconds(KQCore::kDefaultUDPTimeoutInMilliseconds);
}

// The given socket is never opened, so a transaction built this way must not touch the connection
// it is handed.
TEST_F(ConnectionChoiceTest, AnAuthenticationRunsOnTheConnectionItIsGiven) {
  KQStreamSocket given;
  BareTransaction transaction(cluster.get(), &given, &id);
  EXPECT_EQ(&given, transaction.getConnection());
  EXPECT_EQ(nullptr, transaction.getAccessNode());
  EXPECT_FALSE(given.isOpen()) << "nothing is done to it";
}

// The load rises by one in the constructor and falls back in the destructor, so the inner scope
// shows both steps.
TEST_F(ConnectionChoiceTest, TheNodeCarriesOneMoreLoadWhileTheTransactionLives) {
  int before = node()->getLoad();
  {
    BareTransaction transaction(ClusterTransaction::kOpSmallRequest, cluster.get(), &id, node());
    EXPECT_EQ(before + 1, node()->getLoad());
  }
  EXPECT_EQ(before, node()->getLoad());
}

// Each case constructs a temporary that must throw an internal error naming the null argument, and
// the node's load must be the same afterwards.
TEST_F(ConnectionChoiceTest, MissingPartsAreInternalErrorsThatLeaveNoLoad) {
  struct Case {
    const char* expected;
    std::function<void()> build;
  } cases[] = {
      {"inAccessNode == NULL not allowed",
       [&] { BareTransaction(ClusterTransaction::kOpRead, cluster.get(), &id, nullptr); }},
      {"inCluster == NULL not allowed", [&] { BareTransaction(ClusterTransaction::kOpRead, nullptr, &id, node()); }},
      {"inConnection == NULL not allowed", [&] { BareTransaction(cluster.get(), nullptr, &id); }},
  };
  for (const Case& c : cases) {
    int before = node()->getLoad();
    try {
      c.build();
      ADD_FAILURE() << "no exception for " << c.expected;
    } catch (KQSDKInternalException& e) {
      EXPECT_EQ(c.expected, messageOf(e));
    }
    EXPECT_EQ(before, node()->getLoad()) << c.expected;
  }
}

// No server listens on the closed address, so opening the small-request stream fails inside the
// constructor.
TEST(ClusterTransaction, AConnectionThatCannotBeMadeFailsTheConstructorAndGivesTheLoadBack) {
  std::unique_ptr<Cluster> cluster = clusterWithNodes({clustertest::closedAddress()});
  AccessNode* node = cluster->getNodeAtIndex(0);
  KQStringBuffer id("host/2/TEST");
  EXPECT_THROW(BareTransaction(ClusterTransaction::kOpSmallRequest, cluster.get(), &id, node), KQNetworkException);
  // After the failed construction the two load readings of the node must agree, so nothing is left
  // counted against it.
  EXPECT_EQ(0, node->getLoad() - node->GetLoad());
}

// ---- UpdateCluster -----------------------------------------------------------------

// Builds reply packets field by field.
class ReplyBuilder {
public:
  // The packet starts empty; each builder call stores one field under its code and returns the
  // builder so calls can chain.
  ReplyBuilder() : mPacket(nullptr) {}
  ReplyBuilder& text(short code, const char* value) {
    mPacket.store(code, value);
    return *this;
  }
  ReplyBuilder& number(short code, int value) {
    mPacket.store(code, value);
    return *this;
  }
  ReplyBuilder& longNumber(short code, KQLong value) {
    mPacket.store(code, value);
    return *this;
  }
  // A string array: 0 = count, 1..n = the texts.
  ReplyBuilder& texts(short code, const std::vector<std::string>& values) {
    // Count goes in slot 0 and the texts in slots 1..n, the layout the string-array readers
    // expect.
    KQSmartPacket inner;
    inner.store(0, static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      inner.store(static_cast<short>(i + 1), values[i].c_str());
    }
    mPacket.store(code, inner);
    return *this;
  }
  ZADPacket& packet() { return mPacket; }

private:
  ZADPacket mPacket;
};

class UpdateClusterTest : public testing::Test {
protected:
  // kNoConnection keeps the transaction from opening sockets to these made-up addresses; starting
  // loads 10, 11 and 12 make any change a reply causes visible.
  UpdateClusterTest()
      : cluster(clusterWithNodes({"127.0.0.1:3218", "127.0.0.2:3218", "127.0.0.3:3218"})),
        transaction(kNoConnection, cluster.get(), nullptr, cluster->getNodeAtIndex(0)),
        context("host/3/TEST") {
    for (int i = 0; i < cluster->getNumberOfNodes(); ++i) {
      cluster->getNodeAtIndex(i)->setLoad(static_cast<short>(10 + i));
    }
  }
  // Applies the reply's control fields to the cluster and context through the base's
  // UpdateCluster.
  void apply(ReplyBuilder& reply) { transaction.UpdateCluster(reply.packet(), context, nullptr, 1); }
  int load(const char* address) { return nodeNamed(*cluster, address)->GetLoad(); }

  std::unique_ptr<Cluster> cluster;
  BareTransaction transaction;
  KQTransactionContext context;
};

// Worked case: the list names .2 with load 4 and a new .9 with load 1; .1 and .3 stay in the node
// list, .1 loses its access role and keeps load 10, and .9 is appended last and marked available.
TEST_F(UpdateClusterTest, AFullNodeListReplacesTheNodesViewAndKeepsUnlistedNodes) {
  ReplyBuilder reply;
  reply.texts(NetworkPacket::kProbeAllCode, {"127.0.0.2:3218; load =4", "127.0.0.9:3218; load =1"});
  apply(reply);

  // The node list is compared without ports, as nodesOf reports each node's address text.
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.9"}), nodesOf(*cluster));
  EXPECT_FALSE(nodeNamed(*cluster, "127.0.0.1")->hasAccessRole()) << "no longer listed";
  EXPECT_TRUE(nodeNamed(*cluster, "127.0.0.2")->hasAccessRole());
  EXPECT_EQ(10, load("127.0.0.1")) << "loads are not reset when the full list comes";
  EXPECT_EQ(4, load("127.0.0.2"));
  EXPECT_EQ(1, load("127.0.0.9"));
  EXPECT_TRUE(nodeNamed(*cluster, "127.0.0.9")->isAvailable());
}

// Field 353 gives an entry count and fields 354 onward the entries; any count first sets every
// load to 99, then the entries within the count apply.
TEST_F(UpdateClusterTest, LeastLoadedEntriesFollowAResetOfEveryLoad) {
  struct Case {
    const char* name;
    std::vector<std::pair<short, const char*>> entries;
    int count;
    std::vector<int> loads;  // of 127.0.0.1 .. 127.0.0.3
  } cases[] = {
      {"two entries", {{354, "127.0.0.3:3218; load =2"}, {355, "127.0.0.1:3218; load =5"}}, 2, {5, 99, 2}},
      {"a missing middle entry", {{354, "127.0.0.2:3218; load =3"}, {356, "127.0.0.3:3218; load =7"}}, 3, {99, 3, 7}},
      {"an empty entry", {{354, ""}, {355, "127.0.0.2:3218; load =1"}}, 2, {99, 1, 99}},
      {"no count", {{354, "127.0.0.2:3218; load =1"}}, -1, {99, 99, 99}},
  };
  for (const Case& c : cases) {
    // Loads are restored to 10, 11 and 12 before every case because the previous case changed
    // them.
    for (int i = 0; i < cluster->getNumberOfNodes(); ++i) {
      cluster->getNodeAtIndex(i)->setLoad(static_cast<short>(10 + i));
    }
    ReplyBuilder reply;
    // A count of -1 leaves field 353 out altogether; the loads still end at 99 and the lone entry
    // is not applied.
    if (c.count >= 0) {
      reply.number(353, c.count);
    }
    for (const auto& entry : c.entries) {
      reply.text(entry.first, entry.second);
    }
    apply(reply);
    EXPECT_EQ(c.loads, (std::vector<int>{load("127.0.0.1"), load("127.0.0.2"), load("127.0.0.3")})) << c.name;
    // Least-loaded entries only set loads; they never add a node to the cluster.
    EXPECT_EQ(3, cluster->getNumberOfNodes()) << c.name;
  }
}

// Counts, entries and lists come from the peer: none of them makes the
// client loop without end or keep nodes without bound.
TEST_F(UpdateClusterTest, PeerControlledCountsAndListsAreBounded) {
  ReplyBuilder huge;
  // A count of two billion is paired with one valid entry and one 300-character entry; the test
  // expects a bounded loop that still applies the valid entry.
  huge.number(353, 2000000000).text(354, "127.0.0.2:3218; load =1").text(355, std::string(300, 'a').c_str());
  apply(huge);
  EXPECT_EQ(1, load("127.0.0.2"));
  EXPECT_EQ(3, cluster->getNumberOfNodes()) << "an over-long entry is skipped";

  std::vector<std::string> many;
  // kMaxAccessNodes + 100 distinct ports: the full list may add nodes only up to kMaxAccessNodes.
  for (int port = 1; port <= Cluster::kMaxAccessNodes + 100; ++port) {
    many.push_back("127.0.0.1:" + std::to_string(port));
  }
  ReplyBuilder list;
  list.texts(NetworkPacket::kProbeAllCode, many);
  apply(list);
  EXPECT_EQ(Cluster::kMaxAccessNodes, cluster->getNumberOfNodes());
}

TEST_F(UpdateClusterTest, IdentityTimeAndMetadataVersion) {
  // The fake clock is installed before the reply, so the 250 ms advance shows in the cluster's
  // time: 1234567890123 + 250.
  StInstallFakeClock clock;
  ReplyBuilder reply;
  // Codes used: 339 cluster time, 140 pool ID, 126 cluster ID, 375 metadata version, 186 the flag
  // isField186Seen reports.
  reply.longNumber(339, 1234567890123LL).text(140, "pool-7").text(126, "cluster-7").text(375, "2.0").number(186, 1);
  apply(reply);
  clock.clock().advanceMillis(250);

  EXPECT_EQ(1234567890123LL + 250, cluster->getTime());
  KQStringBuffer text;
  cluster->getPoolID(text);
  EXPECT_STREQ("pool-7", text.toStringConst());
  EXPECT_STREQ("cluster-7", cluster->getClusterID());
  cluster->getMMetaVersion(text);
  EXPECT_STREQ("2.0", text.toStringConst());
  EXPECT_TRUE(cluster->getNodeAtIndex(2)->isArbitraryMMDSupported()) << "every node takes the version";
  EXPECT_TRUE(cluster->isField186Seen());
}

// With the federation-only flag, the load entry, time and pool ID are ignored: .2 keeps 11 and the
// pool stays empty, while the cluster ID is still taken.
TEST_F(UpdateClusterTest, AFederationOnlyUpdateLeavesNodesTimeAndPoolAlone) {
  context.setUpdateClusterForFedOnly(1);
  ReplyBuilder reply;
  reply.number(353, 1).text(354, "127.0.0.2:3218; load =1").longNumber(339, 5).text(140, "p").text(126, "c");
  apply(reply);
  EXPECT_EQ(11, load("127.0.0.2"));
  KQStringBuffer pool;
  cluster->getPoolID(pool);
  EXPECT_TRUE(pool.isEmpty());
  EXPECT_STREQ("c", cluster->getClusterID());
}

// Field 160 carries the federation version: "1" from nothing marks the context, "1" again does
// not, "2" marks it; each time the cluster stores the version.
TEST_F(UpdateClusterTest, AFederationVersionMarksTheContextOnlyWhenItChanges) {
  struct Step {
    const char* version;
    bool marks;
  } steps[] = {{"1", true}, {"1", false}, {"2", true}};
  for (const Step& step : steps) {
    // The flag is cleared each step, so a mark can only come from that step's reply.
    context.setFedUpdateRequiredState(0);
    ReplyBuilder reply;
    reply.text(160, step.version);
    apply(reply);
    EXPECT_EQ(step.marks, context.isFedUpdateRequired()) << step.version;
    EXPECT_STREQ(step.version, cluster->getFederationVersion().toStringConst());
  }
  ReplyBuilder members;
  // Field 159 lists federation members; the context keeps them as an array with its count.
  members.texts(159, {"10.0.0.1", "10.0.0.2"});
  apply(members);
  int count = 0;
  KQBasicStringBuffer* array = context.getFedMemberAccessNodeArray(count);
  ASSERT_EQ(2, count);
  EXPECT_STREQ("10.0.0.2", array[1].toStringConst());
}

// The override drops fields 160 and 159, but the cluster ID (126) and metadata version (375) are
// still applied.
TEST_F(UpdateClusterTest, TheFederationOverrideIgnoresFederationFieldsOnly) {
  cluster->setFederationOverride(1);
  ReplyBuilder reply;
  reply.text(160, "9").texts(159, {"10.0.0.1"}).text(126, "c9").text(375, "1.1");
  apply(reply);
  EXPECT_FALSE(context.isFedUpdateRequired());
  EXPECT_TRUE(cluster->getFederationVersion().isEmpty());
  int count = 0;
  EXPECT_EQ(nullptr, context.getFedMemberAccessNodeArray(count));
  EXPECT_STREQ("c9", cluster->getClusterID());
  KQStringBuffer version;
  cluster->getMMetaVersion(version);
  EXPECT_STREQ("1.1", version.toStringConst());
}

// Fields 192 (cluster ID) and 193 (address list): the "both" case records the ID and no list,
// addresses alone record the list with an empty ID, and neither means no redirect.
TEST(ClusterTransactionReply, ARedirectRecordsTheClusterIdBeforeTheAddresses) {
  struct Case {
    const char* name;
    bool withId;
    bool withList;
    bool redirected;
    const char* id;
    bool list;
  } cases[] = {
      {"both", true, true, true, "target", false},
      {"addresses only", false, true, true, "", true},
      {"neither", false, false, false, "", false},
  };
  for (const Case& c : cases) {
    ReplyBuilder reply;
    if (c.withId) reply.text(192, "target");
    if (c.withList) reply.text(193, "10.0.0.1,10.0.0.2");
    KQTransactionContext context("host/4/TEST");
    EXPECT_EQ(c.redirected, ClusterTransaction::wasRedirected(reply.packet(), context)) << c.name;
    // The returned ID buffer is taken over and freed by the test.
    std::unique_ptr<KQStringBuffer> id(context.getRedirectedClusterID());
    EXPECT_STREQ(c.id, id->toStringConst()) << c.name;
    EXPECT_EQ(c.list, context.getRedirectedIPList() != nullptr) << c.name;
  }
}

// The cookie type decides which of the two contexts receives the clip and blob round-trip packets;
// field 132 carries the residency time.
TEST(ClusterTransactionReply, RoundTripPacketsByCookieTypeAndResidencyTime) {
  KQSmartPacket clipData;
  clipData.store(1, "clip");
  KQSmartPacket blobData;
  blobData.store(1, "blob");
  ReplyBuilder reply;
  reply.packet().store(ClusterTransaction::kClipRoundTripCode, clipData);
  reply.packet().store(ClusterTransaction::kBlobRoundTripCode, blobData);
  reply.longNumber(132, 777);

  struct Case {
    ClusterTransaction::CookieTypeEnum cookie;
    bool clip;
    bool blob;
  } cases[] = {{ClusterTransaction::kCookieNone, false, false},
               {ClusterTransaction::kCookieClip, true, false},
               {ClusterTransaction::kCookieBlob, false, true},
               {ClusterTransaction::kCookieBoth, true, true}};
  for (const Case& c : cases) {
    KQTransactionContext clip("c");
    KQTransactionContext blob("b");
    ClusterTransaction::updateClipBlobRTPackets(reply.packet(), clip, blob, c.cookie);
    EXPECT_EQ(c.clip, !clip.getClipRoundTripPacket().IsEmpty()) << c.cookie;
    EXPECT_EQ(c.blob, !blob.getBlobRoundTripPacket().IsEmpty()) << c.cookie;
  }

  KQTransactionContext context("r");
  ClusterTransaction::updateResidencyTime(reply.packet(), context);
  EXPECT_EQ(777, context.getResidencyTime());
  // The two-argument form stores the clip round-trip packet into the one context; reading slot 1
  // back gives "clip".
  updateClipBlobRTPackets(reply.packet(), context);
  KQStringBuffer text;
  context.getClipRoundTripPacket().GetString(1, text);
  EXPECT_STREQ("clip", text.toStringConst());
}

}  // namespace
