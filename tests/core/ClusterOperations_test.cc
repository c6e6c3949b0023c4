// The cluster's operations of one exchange each against the test cluster on
// loopback: exists, delete and purge counted from its store, the profile
// clip, clip create, the transaction ids they send, what they leave in the
// context, how failures mark the node, redirects that cannot be followed,
// and the federation discovery. One clip create runs on the embedded
// cluster.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AccessNode.h"
#include "Cluster.h"
#include "ClusterTestSupport.h"
#include "ContextTestSupport.h"
#include "KQAddressArray.h"
#include "KQBlobGuid.h"
#include "KQClipContext.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQFederatedCluster.h"
#include "KQTransactionContext.h"
#include "ProbeTestSupport.h"
#include "QdnLibInterface.h"
#include "TransactionTestSupport.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/TestCluster.h"

namespace {

using clustertest::messageOf;
using clustertest::probedCluster;
using clustertest::traceOf;
using testcluster::ClusterConfig;
using testcluster::kAny;
using testcluster::kMsgAppProfile;
using testcluster::kMsgZad;
using testcluster::ObjectKind;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::TestCluster;
using transactiontest::blobAddress;
using transactiontest::clipAddress;

// The label of a transaction id "<host>/<n>/<label>".
std::string labelOf(const std::string& transactionId) { return transactionId.substr(transactionId.rfind('/') + 1); }


// Connects a probed Cluster to a loopback test cluster that reports clip create support. Each test
// gets a fixed clip id, a blob id and a transaction context created with the id host/1/pool.
class ClusterOperationsTest : public clustertest::ProbeSettingsTest {
protected:
  // Members are built in declaration order, so testCluster must stay declared before cluster,
  // which is probed against it while being constructed.
  ClusterOperationsTest()
      : testCluster(config()),
        cluster(probedCluster(testCluster)),
        clipId(clipAddress("descriptor").c_str()),
        blobId(blobAddress("blob").c_str()),
        context("host/1/pool") {}
  static ClusterConfig config() {
    ClusterConfig c;
    // Without this flag the probe reports no clip create capability and
    // performClipCreateTransaction sends nothing, as the test without it shows.
    c.report.clipCreate = true;
    return c;
  }
  // The labels of the transaction ids of the blob, clip and profile
  // requests the test cluster received, in order.
  std::vector<std::string> labels() {
    // Only ZAD and application profile messages are kept, so probes do not shift the order; field
    // 5 of each is the transaction id text, whose last segment is the label.
    std::vector<std::string> out;
    for (const RecordedPacket& packet : testCluster.received()) {
      if (packet.messageId() == kMsgZad || packet.messageId() == kMsgAppProfile) {
        out.push_back(labelOf(packet.packet.getText(5)));
      }
    }
    return out;
  }
  // The probed cluster's first access node, whose availability the failure tests inspect.
  AccessNode* node() { return cluster->getNodeAtIndex(0); }

  TestCluster testCluster;
  std::unique_ptr<Cluster> cluster;
  KQClipGuid clipId;
  KQBlobGuid blobId;
  KQTransactionContext context;
};

TEST_F(ClusterOperationsTest, ExistsDeleteAndPurgeCountWhatTheClusterStoresUnderTheirLabels) {
  testcluster::Store& store = testCluster.engine().store();
  store.put(ObjectKind::kBlob, blobId.toString(), "blob");
  store.put(ObjectKind::kDescriptor, clipId.toString(), "descriptor");
  KQBlobGuid clipItself;
  KQStringBuffer reason("retired");
  KQStringBuffer refId("ref-1");

  // A successful exists records this cluster as both the current and the original cluster of the
  // context.
  EXPECT_TRUE(cluster->blobExists(clipId, blobId, context));
  EXPECT_EQ(cluster.get(), context.getCurrentClusterPtr());
  EXPECT_EQ(cluster.get(), context.getOrigClusterPtr());
  // An empty blob guid asks about the clip itself, which goes out as EXISTS_CLIP instead of
  // EXISTS_BLOB.
  EXPECT_TRUE(cluster->blobExists(clipId, clipItself, context));
  // Purge returns how many objects went: 1 here, and 0 at the end once the clip is already
  // deleted.
  EXPECT_EQ(1, cluster->purgeBlob(clipId, blobId, &refId, nullptr, 0, context));
  EXPECT_EQ("PURGE_BLOB", labelOf(context.getTransactionID().toStringConst())) << "the context takes the id";
  EXPECT_FALSE(cluster->blobExists(clipId, blobId, context));
  EXPECT_EQ(1, cluster->deleteBlob(clipId, &reason, 0, context));
  EXPECT_EQ("DELETE_CLIP", labelOf(context.getTransactionID().toStringConst()));
  EXPECT_EQ(0, cluster->purgeBlob(clipId, clipItself, nullptr, nullptr, 0, context)) << "nothing left";

  // Six requests in this order: the two exists tests, the purge, the exists that finds the blob
  // gone, the delete and the final purge of the clip itself.
  EXPECT_EQ((std::vector<std::string>{"EXISTS_BLOB", "EXISTS_CLIP", "PURGE_BLOB", "EXISTS_BLOB", "DELETE_CLIP",
                                      "PURGE_CLIP"}),
            labels());
  const testcluster::WirePacket last = testCluster.received().back().packet;
  // The final request has both fields set to 1: it concerns the clip itself and it is a purge.
  EXPECT_EQ(1, last.getInt(testcluster::kFieldClipItself));
  EXPECT_EQ(1, last.getInt(testcluster::kFieldPurge)) << "a purge of the clip itself";
}

// The request speaks for the cluster the context is at: only an active
// federation member's says so (155).
TEST_F(ClusterOperationsTest, TheRequestSpeaksForTheContextsCurrentCluster) {
  // An active federation member as the context's current cluster makes the request carry the
  // federation member field set to 1.
  Cluster member(0);
  member.setActiveMemberState(1);
  context.setCurrentClusterPtr(&member);
  cluster->blobExists(clipId, blobId, context);
  KQTransactionContext fresh("host/2/pool");
  cluster->blobExists(clipId, blobId, fresh);
  // The fresh context had no current cluster, so the exists made this cluster its current one, and
  // its request lacks the member field.
  EXPECT_EQ(cluster.get(), fresh.getCurrentClusterPtr());

  std::vector<RecordedPacket> received;
  for (const RecordedPacket& packet : testCluster.received()) {
    if (packet.messageId() == kMsgZad) received.push_back(packet);
  }
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ(1, received[0].packet.getInt(testcluster::kFieldFederationMember));
  EXPECT_FALSE(received[1].packet.has(testcluster::kFieldFederationMember));
}

TEST_F(ClusterOperationsTest, TheProfileClipIsSetAndReadBackUnderItsLabels) {
  KQClipGuid first(clipAddress("first").c_str());
  KQClipGuid read;
  // setClip is given the new id and an empty guid; getClip then reads the stored id back, each
  // with one profile exchange.
  cluster->setClip(first, KQClipGuid());
  cluster->getClip(read);
  EXPECT_STREQ(first.toString(), read.toString());
  EXPECT_EQ((std::vector<std::string>{"SETPROFILECLIPID", "GETPROFILECLIPID"}), labels());
}

TEST_F(ClusterOperationsTest, FailuresMarkTheNodeByKindWithTheOperationsTrace) {
  KQStringBuffer reason("why");
  struct Case {
    const char* name;
    Reply reply;
    bool networkFailure;
  } cases[] = {{"connection closed", Reply::close(), true}, {"server error", Reply::status(13, "broken"), false}};
  // Runs each of the three operations against each kind of failure, six runs sharing one fixture.
  // The node is brought up again before each run because the previous failure left it unavailable.
  for (const Case& c : cases) {
    struct Operation {
      const char* trace;
      std::function<void()> run;
    } operations[] = {
        {"Cluster.blobExists", [&] { cluster->blobExists(clipId, blobId, context); }},
        {"Cluster::PurgeBlob(", [&] { cluster->purgeBlob(clipId, blobId, nullptr, &reason, 3, context); }},
        {"Cluster::DeleteBlob(", [&] { cluster->deleteBlob(clipId, &reason, 3, context); }},
    };
    for (const Operation& operation : operations) {
      SCOPED_TRACE(std::string(c.name) + ": " + operation.trace);
      cluster->setAccessNodeUp(node(), 1);
      // Each run adds a rule answering ZAD requests of any type with this case's reply.
      testCluster.addRule(Rule::on(kMsgZad, kAny).reply(c.reply));
      try {
        operation.run();
        ADD_FAILURE() << "no exception";
      } catch (KQException& e) {
        // A closed connection must surface as KQNetworkException and a server status as some other
        // KQException; either way the trace must name the failing operation.
        EXPECT_EQ(c.networkFailure, dynamic_cast<KQNetworkException*>(&e) != nullptr);
        EXPECT_NE(std::string::npos, traceOf(e).find(operation.trace)) << traceOf(e);
      }
      // Both kinds of failure take the node out of normal use.
      EXPECT_FALSE(node()->isAvailable());
      EXPECT_EQ(!c.networkFailure, node()->isTransientlyAvailable())
          << "a network failure for a while, another one until the next probe";
    }
  }
}

TEST_F(ClusterOperationsTest, TheTraceNamesTheArgumentsOfDeleteAndPurge) {
  // Two failing replies, one for the delete and one for the purge below.
  testCluster.addRule(Rule::on(kMsgZad, kAny).times(2).reply(Reply::status(13)));
  KQStringBuffer reason("why");
  KQStringBuffer refId("ref");
  try {
    cluster->deleteBlob(clipId, &reason, 3, context);
    FAIL() << "no exception";
  } catch (KQServerErrorException& e) {
    // The delete trace lists the clip id, the reason text and the integer argument, in that order.
    EXPECT_NE(std::string::npos, traceOf(e).find("|Cluster::DeleteBlob(" + std::string(clipId.toString()) + ",why,3)"))
        << traceOf(e);
  }
  try {
    cluster->purgeBlob(clipId, blobId, &refId, nullptr, 5, context);
    FAIL() << "no exception";
  } catch (KQServerErrorException& e) {
    // The purge trace lists the clip, the blob, the reference id, the reason (null here, so shown
    // as NULL) and the integer argument.
    EXPECT_NE(std::string::npos, traceOf(e).find("|Cluster::PurgeBlob(" + std::string(clipId.toString()) + "," +
                                                 blobId.toString() + ",ref,NULL,5)"))
        << traceOf(e);
  }
}

TEST_F(ClusterOperationsTest, ProfileClipFailuresLeaveTheNodeAlone) {
  KQClipGuid read;
  try {
    // No profile clip was set on this fresh test cluster, so reading one fails with its own
    // exception type.
    cluster->getClip(read);
    FAIL() << "no exception";
  } catch (KQProfileClipIDNotFoundException& e) {
    EXPECT_NE(std::string::npos, traceOf(e).find("|Cluster::getClip("));
  }
  // A closed connection on the profile request raises a network exception, but unlike the blob
  // operations it leaves the node available.
  testCluster.addRule(Rule::on(kMsgAppProfile, kAny).close());
  EXPECT_THROW(cluster->setClip(read, KQClipGuid()), KQNetworkException);
  EXPECT_TRUE(node()->isAvailable());
}

TEST_F(ClusterOperationsTest, AClipCreateLeavesTheClipsServerDataInItsContext) {
  std::unique_ptr<KQClipContext> clip(contexttest::clipContext());
  cluster->performClipCreateTransaction(*clip);
  // rfind from position 0 can only match at the start, so this checks that the server reference id
  // begins with the test cluster's clip prefix.
  EXPECT_EQ(0u, std::string(clip->getServerClipRefID().toStringConst()).rfind("testcluster-0-clip-", 0));
  EXPECT_FALSE(clip->getServerClipCreateTime().isEmpty());
  EXPECT_EQ((std::vector<std::string>{"CLIP_CREATE"}), labels());
}

TEST(ClusterOperationsWithoutClipCreate, AClipCreateOnAClusterWithoutTheCapabilityDoesNothing) {
  TestCluster testCluster;
  std::unique_ptr<Cluster> cluster(probedCluster(testCluster));
  // Dropping the packets of the setup probe means an empty list afterwards proves the clip create
  // made no exchange at all.
  testCluster.clearReceived();
  std::unique_ptr<KQClipContext> clip(contexttest::clipContext());
  cluster->performClipCreateTransaction(*clip);
  EXPECT_TRUE(clip->getServerClipRefID().isEmpty());
  EXPECT_TRUE(testCluster.received().empty()) << "not even a probe";
}

TEST_F(ClusterOperationsTest, ARedirectOnAClusterOutsideAFederationCannotBeFollowed) {
  // The redirect answer carries an empty first entry and one address, and this cluster is not an
  // active federation member.
  testCluster.addRule(
      Rule::on(kMsgZad, testcluster::kZadClipCreate).answer(testcluster::redirectAnswer({"", "127.0.9.1"})));
  std::unique_ptr<KQClipContext> clip(contexttest::clipContext());
  try {
    cluster->performClipCreateTransaction(*clip);
    FAIL() << "no exception";
  } catch (KQRedirectedException& e) {
    EXPECT_EQ("ClipCreate redirect received for a cluster that is not known to be a member of a federation",
              messageOf(e));
    EXPECT_EQ("ZADClipCreateTransaction::run()", traceOf(e)) << "no trace or node marking of the operation";
  }
  // Nothing of the redirect reaches the clip context, and the node stays available.
  EXPECT_FALSE(clip->hasRedirectData());
  EXPECT_EQ(nullptr, clip->getRedirectedIPList());
  EXPECT_FALSE(clip->wasRedirected(cluster.get()));
  EXPECT_TRUE(node()->isAvailable());
}

TEST_F(ClusterOperationsTest, ARedirectOnAnActiveFederationMemberIsKeptForTheFederation) {
  // As an active member the cluster throws the redirect with an empty message and keeps its data
  // on the clip context for the federation.
  cluster->setActiveMemberState(1);
  testCluster.addRule(Rule::on(kMsgZad, testcluster::kZadClipCreate).answer(testcluster::redirectAnswer({"c9", ""})));
  std::unique_ptr<KQClipContext> clip(contexttest::clipContext());
  try {
    cluster->performClipCreateTransaction(*clip);
    FAIL() << "no exception";
  } catch (KQRedirectedException& e) {
    EXPECT_EQ("", messageOf(e));
  }
  EXPECT_TRUE(clip->hasRedirectData());
  EXPECT_TRUE(clip->wasRedirected(cluster.get()));
}

// ---- Federation discovery ----------------------------------------------------------

class FederationUpdateTest : public ClusterOperationsTest {
protected:
  // other takes slot 0 and the probed cluster slot 1, matching the list location it is told it
  // holds. Releasing the unique_ptr leaves the list as the cluster's only owner, so it is not
  // deleted twice.
  FederationUpdateTest() : list(1) {
    // The list owns its entries: the cluster, then the federation that
    // takes its place and owns it.
    other = new Cluster(0);
    list.push_back(other);
    list.push_back(cluster.get());
    cluster->setClusterCloudListLocation(1);
    discoverer = cluster.release();
  }
  std::vector<RecordedPacket> discoveries(TestCluster& at) {
    // Collects only the federation discovery requests, so a test can count the exchanges an update
    // made.
    std::vector<RecordedPacket> out;
    for (const RecordedPacket& packet : at.received()) {
      if (packet.messageId() == kMsgZad && packet.requestType() == testcluster::kZadFederationDiscovery) {
        out.push_back(packet);
      }
    }
    return out;
  }

  ArrayTemplate<ClusterInterface> list;
  Cluster* other;
  Cluster* discoverer;
};

TEST_F(FederationUpdateTest, TheFederationTakesTheClustersPlaceAndASecondUpdateMakesNoExchange) {
  // The engine answers discovery with version 6 and no further members.
  testCluster.engine().setFederation(testcluster::Federation{6, {}});
  context.setFedUpdateRequiredState(1);
  // The update replaces the cluster's own slot with a KQFederatedCluster and returns that entry;
  // the other cluster keeps slot 0 and the list size stays 2.
  ClusterInterface* entry = discoverer->updateFederationVersion(context, list);

  KQFederatedCluster* federation = dynamic_cast<KQFederatedCluster*>(entry);
  ASSERT_NE(nullptr, federation);
  EXPECT_EQ(2, list.size());
  EXPECT_EQ(other, list[0]);
  EXPECT_EQ(federation, list[1]);
  EXPECT_EQ(discoverer, federation->getPrimaryMember());
  EXPECT_TRUE(federation->isMember(discoverer, 0));
  EXPECT_STREQ("6", federation->getFederationVersion().toStringConst());
  // A successful discovery clears the context's update-required flag and leaves FEDERATION_UPDATE
  // as the context's transaction label.
  EXPECT_FALSE(context.isFedUpdateRequired());
  EXPECT_EQ("FEDERATION_UPDATE", labelOf(context.getTransactionID().toStringConst()));
  // The cluster info is read under the cluster's lock, and it now holds the discovered version 6.
  discoverer->lock();
  EXPECT_STREQ("6", discoverer->getClusterInfo()->getDiscoveredFederationVersion().toStringConst());
  discoverer->unlock();

  // A second call returns the same federation entry and sends no second discovery.
  EXPECT_EQ(entry, discoverer->updateFederationVersion(context, list));
  EXPECT_EQ(1u, discoveries(testCluster).size()) << "the second update made no exchange";
}

TEST_F(FederationUpdateTest, AnotherMemberIsBuiltAndProbed) {
  ClusterConfig memberConfig;
  memberConfig.index = 1;
  TestCluster member(memberConfig);
  // The federation lists a second test cluster by its connection string, so the update has to
  // build a member for it.
  testCluster.engine().setFederation(testcluster::Federation{2, {{"member", member.connectionString()}}});

  KQFederatedCluster* federation =
      dynamic_cast<KQFederatedCluster*>(discoverer->updateFederationVersion(context, list));
  ASSERT_NE(nullptr, federation);
  // The first packet the new member receives is a probe, and the discoverer still sent only one
  // discovery.
  ASSERT_TRUE(member.waitForPackets(1));
  EXPECT_EQ(testcluster::kMsgProbe, member.packet(0).messageId()) << "the new member was probed";
  EXPECT_EQ(1u, discoveries(testCluster).size());
}

TEST_F(FederationUpdateTest, AClusterOutsideTheListIsAppendedToAnEmptyOne) {
  ArrayTemplate<ClusterInterface> empty(1);
  // The cluster is not in the empty list, so the update appends the federation as the only entry.
  ClusterInterface* entry = discoverer->updateFederationVersion(context, empty);
  ASSERT_EQ(1, empty.size());
  EXPECT_EQ(entry, empty[0]);
  // The federation now owns the discoverer; the fixture's list must not.
  list.remove(1);
}

TEST_F(FederationUpdateTest, AFailedDiscoveryLeavesTheListAndTriesAgainNextTime) {
  testCluster.addRule(Rule::on(kMsgZad, testcluster::kZadFederationDiscovery).reply(Reply::status(13)));
  // A server error from discovery propagates and leaves the cluster in its slot. The next call
  // tries again and this time yields a federation, making two discovery exchanges in all.
  EXPECT_THROW(discoverer->updateFederationVersion(context, list), KQServerErrorException);
  EXPECT_EQ(discoverer, list[1]);
  EXPECT_NE(nullptr, dynamic_cast<KQFederatedCluster*>(discoverer->updateFederationVersion(context, list)));
  EXPECT_EQ(2u, discoveries(testCluster).size());
}

// ---- The embedded cluster ------------------------------------------------------------

TEST(ClusterOperationsOnTheEmbeddedCluster, AClipCreateAndAnExistsTestRoundTrip) {
  // The embedded cluster is named cluster-operations, and that name appears in the server
  // reference id it gives the clip below.
  std::unique_ptr<Cluster> embedded = clustertest::embeddedCluster("cluster-operations");
  ASSERT_NE(nullptr, embedded);
  Cluster& cluster = *embedded;
  // Clip create support is switched on under the cluster's lock before the create runs.
  cluster.lock();
  cluster.setClipCreateSupported();
  cluster.unlock();

  std::unique_ptr<KQClipContext> clip(contexttest::clipContext());
  cluster.performClipCreateTransaction(*clip);
  EXPECT_EQ(0u, std::string(clip->getServerClipRefID().toStringConst()).rfind("qdn-cluster-operations-clip-", 0))
      << clip->getServerClipRefID().toStringConst();
  KQClipGuid clipId(clipAddress("embedded").c_str());
  KQBlobGuid blobId(blobAddress("embedded").c_str());
  // The clip context also serves as the transaction context for the exists test, which records
  // this cluster as its original cluster; nothing was stored, so the blob is not found.
  EXPECT_FALSE(cluster.blobExists(clipId, blobId, *clip));
  EXPECT_EQ(&cluster, clip->getOrigClusterPtr());
  // Clears the static connection manager instance as the test's last step.
  ConnectionManager::SetInstance(nullptr);
}

}  // namespace
