// The federation's operations against federations of two and three test
// clusters on loopback: the member each operation goes to, the repeats a
// member's answers drive and their bounds, redirects by cluster id and by
// address (followed, refused, looping), version updates that add and drop
// members while operations run, and the lifetime of the member list.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"
#include "BlobStreamSupport.h"
#include "ClusterTestSupport.h"
#include "ContextTestSupport.h"
#include "FederationTestSupport.h"
#include "KQBlobGuid.h"
#include "KQClipContext.h"
#include "KQClipGuid.h"
#include "KQObjectGuid.h"
#include "KQTagContext.h"
#include "KQException.h"
#include "KQFederatedCluster.h"
#include "KQTransactionContext.h"
#include "PatternBytes.h"
#include "ThreadWaits.h"
#include "TransactionTestSupport.h"
#include "testcluster/Answers.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/Digest.h"

namespace {

using clustertest::messageOf;
using federationtest::requests;
using federationtest::TestFederation;
using testcluster::ClusterConfig;
using testcluster::ClusterSet;
using testcluster::intField;
using testcluster::kMsgPoolClient;
using testcluster::kMsgZad;
using testcluster::ObjectKind;
using testcluster::packetField;
using testcluster::RecordedPacket;
using testcluster::redirectAnswer;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::textField;
using testcluster::WirePacket;
using transactiontest::blobAddress;
using transactiontest::clipAddress;

// The first call plus the federation's bound on repeats. With a bound of N, a member that never
// stops asking for more receives N + 1 requests of one type before the protocol exception; the
// test of bounded repeats counts exactly this.
const int kRepeatedCalls = KQFederatedCluster::kMaxMemberRepeats + 1;

// Sets report.clipCreate on every config and leaves the rest at its defaults. The fixture uses it
// for all three clusters, so the clip-create tests can aim at any of them.
std::vector<ClusterConfig> clipCreatingClusters(size_t count) {
  std::vector<ClusterConfig> configs(count);
  for (ClusterConfig& config : configs) {
    config.report.clipCreate = true;
  }
  return configs;
}

// A federation of the first two of three clusters; the third is outside.
class FederatedOperationsTest : public federationtest::FederationTest {
protected:
  // Members are initialised in declaration order: set, then federation, then the ids and context.
  // The set is therefore running before federationOf builds the client side.
  FederatedOperationsTest()
      : set(clipCreatingClusters(3)),
        clipId(clipAddress("descriptor").c_str()),
        blobId(blobAddress("blob").c_str()),
        context("host/1/pool") {
    // Federation version 1 lists clusters 0 and 1. The tests further down assert version "1" and
    // two members when nothing has changed it.
    set.federate(1, {0, 1});
    federation = federationtest::federationOf(set, {0, 1});
    // Clears the traffic that setup caused on every cluster, so each count() in a test starts from
    // zero.
    for (size_t c = 0; c < set.size(); ++c) {
      set.cluster(c).clearReceived();
    }
  }
  // Position 0 is the primary. A request with no current member goes there, and the tests check
  // cluster 0's traffic for it.
  ClusterInterface* member(int position) { return federation->member(position); }
  // Counts the requests of this family and type that the cluster recorded since its last
  // clearReceived.
  size_t count(size_t cluster, int32_t family, int32_t type) {
    return requests(set.cluster(cluster), family, type).size();
  }

  ClusterSet set;
  std::unique_ptr<TestFederation> federation;
  KQClipGuid clipId;
  KQBlobGuid blobId;
  KQTransactionContext context;
};

// ---- Exists, delete and purge ----------------------------------------------------------------

TEST_F(FederatedOperationsTest, ExistsDeleteAndPurgeRunOnTheContextsMember) {
  // The blob and the clip exist only on cluster 1. Pointing the context at member 1 lets the
  // counts prove the operations went there and not to the primary.
  set.cluster(1).engine().store().put(ObjectKind::kBlob, blobId.toString(), "blob");
  set.cluster(1).engine().store().put(ObjectKind::kDescriptor, clipId.toString(), "clip");
  context.setCurrentClusterPtr(member(1));
  KQStringBuffer reason("retired");

  EXPECT_TRUE(federation->blobExists(clipId, blobId, context));
  // Purge repeats while the member still reports something purged. The first request removes the
  // blob and reports 1, the second reports nothing, and the loop ends. The result stays 1 after
  // two requests.
  EXPECT_EQ(1, federation->purgeBlob(clipId, blobId, nullptr, nullptr, 0, context))
      << "repeated while the member still purged something, the count kept";
  EXPECT_EQ(2u, count(1, kMsgZad, testcluster::kZadPurge));
  // A delete also goes out as a purge-type request, which is why the purge count rises from 2 to
  // 3.
  EXPECT_EQ(1, federation->deleteBlob(clipId, &reason, 0, context));
  EXPECT_EQ(3u, count(1, kMsgZad, testcluster::kZadPurge)) << "a delete stops at its first positive result";
  // The delete removed the blob from cluster 1's store, so exists now answers false.
  EXPECT_FALSE(federation->blobExists(clipId, blobId, context));
  EXPECT_EQ(0u, set.cluster(0).received().size()) << "nothing went to the primary";
}

// Answers that always report more to do make the operation fail after a
// bounded number of calls instead of looping.
TEST_F(FederatedOperationsTest, AMemberThatAlwaysReportsMoreToDoIsAskedABoundedNumberOfTimes) {
  // The case name calls this packet continuation data. Since every exists request gets it, the
  // federation keeps asking until its bound stops it.
  const WirePacket continuation{intField(testcluster::kFieldControl, 0), intField(testcluster::kFieldCount, 0),
                                intField(157, 1), packetField(158, WirePacket{textField(1, "more")})};
  // type is the request type counted afterwards. answer is the packet that every request of that
  // type receives, and run starts the operation under test.
  struct Case {
    const char* name;
    int32_t type;
    WirePacket answer;
    std::function<void()> run;
  } cases[] = {
      {"exists with continuation data", testcluster::kZadExists, continuation,
       [&] { federation->blobExists(clipId, blobId, context); }},
      {"purge that always purges", testcluster::kZadPurge,
       WirePacket{intField(testcluster::kFieldControl, 0), intField(testcluster::kFieldCount, 1)},
       [&] { federation->purgeBlob(clipId, blobId, nullptr, nullptr, 0, context); }},
      {"delete that always fails", testcluster::kZadPurge,
       WirePacket{intField(testcluster::kFieldControl, 0), intField(testcluster::kFieldCount, -1)},
       [&] { federation->deleteBlob(clipId, nullptr, 0, context); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts are reset per case, and the context's saved exists packet is cleared so that one
    // case's continuation does not carry into the next.
    set.cluster(0).clearReceived();
    context.clearExistsRoundTripPacket();
    // always() keeps the rule for every matching request, not just the first, so the operation can
    // only end at its bound.
    set.cluster(0).addRule(Rule::on(kMsgZad, c.type).always().reply(Reply::packet(c.answer)));
    try {
      c.run();
      ADD_FAILURE() << "no exception";
    } catch (KQProtocolException& e) {
      EXPECT_NE(std::string::npos, messageOf(e).find("still reports more to do")) << messageOf(e);
    }
    EXPECT_EQ(static_cast<size_t>(kRepeatedCalls), count(0, kMsgZad, c.type));
    // Removes the case's rule from every node before the next case adds its own.
    set.cluster(0).engine().clearScript(testcluster::kAllNodes);
  }
}

// ---- Redirects -------------------------------------------------------------------------------------

// A redirect left in the context decides the member of the next operation.
TEST_F(FederatedOperationsTest, ARedirectNamesTheMemberByClusterIdOrByAddress) {
  // No cluster in the set listens on this address, so it can never match a member.
  const std::string unknownAddress = "127.0.9.1:1";
  struct Case {
    const char* name;
    short field;
    std::string value;
  } cases[] = {
      {"by cluster id", KQTransactionContext::kRedirectClusterIdCode, set.cluster(1).clusterId()},
      {"by the first address that is a member's", KQTransactionContext::kRedirectIpListCode,
       unknownAddress + "," + set.cluster(1).node(0).address()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set.cluster(1).clearReceived();
    // A fresh context per case keeps redirect state from leaking between cases. Starting on member
    // 0 makes the move to member 1 visible.
    KQTransactionContext redirected("host/2/pool");
    redirected.setCurrentClusterPtr(member(0));
    redirected.getRedirectPacket().store(c.field, c.value.c_str());
    // The blob is stored nowhere, so the answer is false. What the test checks is where the
    // request went.
    EXPECT_FALSE(federation->blobExists(clipId, blobId, redirected));
    EXPECT_EQ(1u, count(1, kMsgZad, testcluster::kZadExists));
    EXPECT_FALSE(redirected.hasRedirectData()) << "the redirect was used up";
    EXPECT_EQ(member(1), redirected.getCurrentClusterPtr());
  }
  // Member 0 was the current member in both cases, yet it received no exists request at all.
  EXPECT_EQ(0u, count(0, kMsgZad, testcluster::kZadExists));
}

TEST_F(FederatedOperationsTest, ARedirectThatCannotBeFollowedFailsWithItsText) {
  ClusterInterface* second = member(1);
  struct Case {
    const char* name;
    short field;
    std::string value;
    ClusterInterface* alreadyRedirected;
    ClusterInterface::OpTypeEnum op;
    int code;
    std::string message;
  } cases[] = {
      {"a cluster id outside", KQTransactionContext::kRedirectClusterIdCode, "cluster-9", nullptr,
       ClusterInterface::kReadOp, -10220, "Redirected to cluster(s) cluster-9 which is outside the federation"},
      {"addresses outside", KQTransactionContext::kRedirectIpListCode, "127.0.9.1:1,127.0.9.2:1,127.0.9.3:1",
       nullptr, ClusterInterface::kExistsOp, -10220,
       "Redirected to cluster(s) 127.0.9.1:1, 127.0.9.2:1, 127.0.9.3:1 which is outside the federation"},
      {"back to a member that redirected", KQTransactionContext::kRedirectClusterIdCode, set.cluster(1).clusterId(),
       second, ClusterInterface::kReadOp, -10222,
       "Redirected to a cluster that previously issued redirect. Not allowed."},
      {"a write to a member that left", KQTransactionContext::kRedirectClusterIdCode, set.cluster(1).clusterId(),
       nullptr, ClusterInterface::kWriteOp, -10220,
       "Redirected to cluster(s) " + set.cluster(1).clusterId() + " which is outside the federation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets member 1's state itself: inactive only for the write case, active otherwise.
    // The cases can therefore run in any order.
    second->setActiveMemberState(c.op == ClusterInterface::kWriteOp ? 0 : 1);
    KQTransactionContext first("first");
    KQTransactionContext redirected("second");
    redirected.getRedirectPacket().store(c.field, c.value.c_str());
    // Adds member 1 to the context's redirected list. A redirect naming it again is then refused
    // as a loop.
    if (c.alreadyRedirected != nullptr) {
      redirected.addToRedirectedList(c.alreadyRedirected);
    }
    try {
      federation->selectClusterForRedirect(first, redirected, c.op);
      ADD_FAILURE() << "no exception";
    } catch (KQException& e) {
      EXPECT_EQ(c.code, e.getErrorCode());
      EXPECT_EQ(c.message, messageOf(e));
    }
  }
  // Casting 7 into the enum reaches the helper's branch for a value it does not know. The expected
  // message carries the number.
  KQTransactionContext a("a");
  try {
    federation->selectClusterForRedirectHelper("x", a, a, ClusterInterface::kReadOp,
                                               static_cast<KQFederatedCluster::RedirectTypeEnum>(7));
    FAIL() << "no exception";
  } catch (KQSDKInternalException& e) {
    EXPECT_EQ("Unknown RedirectTypeEnum: 7", messageOf(e));
  }
}

TEST_F(FederatedOperationsTest, AMemberWhoseClusterIdIsUnknownLearnsItBeforeARedirectIsMatched) {
  ClusterCloud::SetOpenStrategy(1);
  std::unique_ptr<TestFederation> unprobed = federationtest::federationOf(set, {0, 1});
  set.cluster(1).clearReceived();
  ASSERT_EQ(nullptr, unprobed->member(1)->getClusterID());
  KQTransactionContext first("first");
  KQTransactionContext redirected("second");
  redirected.getRedirectPacket().store(KQTransactionContext::kRedirectClusterIdCode,
                                       set.cluster(1).clusterId().c_str());
  // Matching a redirect by cluster id makes the federation fetch member 1's information first: one
  // pool-client request. After that the id is known and matches.
  EXPECT_EQ(unprobed->member(1), unprobed->selectClusterForRedirect(first, redirected, ClusterInterface::kReadOp));
  EXPECT_EQ(1u, count(1, kMsgPoolClient, testcluster::kAny)) << "its information was refreshed";
  EXPECT_STREQ(set.cluster(1).clusterId().c_str(), unprobed->member(1)->getClusterID());
}

// The clip create follows its redirects over the wire, as the cloud's
// retries call the federation again; a redirect back to a member that
// redirected the operation ends the loop.
TEST_F(FederatedOperationsTest, AClipCreateFollowsARedirectAndARedirectLoopIsRefused) {
  std::unique_ptr<KQClipContext> clip(contexttest::clipContext());
  // Cluster 0 answers the clip create once with a redirect to cluster 1 by its id.
  set.cluster(0).addRule(Rule::on(kMsgZad, testcluster::kZadClipCreate)
                             .answer(redirectAnswer({set.cluster(1).clusterId(), ""})));
  // The first call surfaces the redirect as an exception and records member 0 in the clip context
  // as a member that redirected.
  EXPECT_THROW(federation->performClipCreateTransaction(*clip), KQRedirectedException);
  EXPECT_TRUE(clip->wasRedirected(member(0)));
  // The second call, with the same context, follows the saved redirect to member 1.
  federation->performClipCreateTransaction(*clip);
  // rfind at position 0 returning 0 means the server's clip reference starts with cluster 1's id,
  // so the clip was created there.
  EXPECT_EQ(0u, std::string(clip->getServerClipRefID().toStringConst()).rfind(set.cluster(1).clusterId(), 0))
      << clip->getServerClipRefID().toStringConst();

  std::unique_ptr<KQClipContext> looping(contexttest::clipContext(2));
  // Cluster 0 redirects to cluster 1 by address, and cluster 1 redirects back to cluster 0 by id.
  set.cluster(0).addRule(Rule::on(kMsgZad, testcluster::kZadClipCreate)
                             .answer(redirectAnswer({"", set.cluster(1).node(0).address()})));
  set.cluster(1).addRule(Rule::on(kMsgZad, testcluster::kZadClipCreate)
                             .answer(redirectAnswer({set.cluster(0).clusterId(), ""})));
  int redirects = 0;
  // Call 1 is redirected by member 0 and call 2 by member 1. Call 3 would go back to member 0,
  // which has already redirected, so it is refused. The loop must end with two redirects, well
  // inside the four calls allowed.
  for (int call = 0; call < 4; ++call) {
    try {
      federation->performClipCreateTransaction(*looping);
      FAIL() << "the loop was followed to an end";
    } catch (KQRedirectedException&) {
      ++redirects;
    } catch (KQInvalidFederationException& e) {
      EXPECT_EQ("Redirected to a cluster that previously issued redirect. Not allowed.", messageOf(e));
      break;
    }
  }
  EXPECT_EQ(2, redirects);
}

// ---- Blob write and read ----------------------------------------------------------------------------

using clustertest::kClientComputes;
using clustertest::kOneSegment;

class FederatedBlobTest : public FederatedOperationsTest {
protected:
  // The 20000-byte pattern is what every write sends and every read must return.
  FederatedBlobTest() : bytes(testsupport::patternText(20000)) {}
  // Per-fixture contexts. nextOperation replaces them, because redirect state and the current
  // member live in them.
  std::unique_ptr<KQClipContext> clip = contexttest::clipContext();
  std::unique_ptr<KQTagContext> tag = contexttest::tagContext();

  // Sends all of bytes through the federation and expects the full length back as the written
  // size. Returns the id the write left in the guid.
  std::string write() {
    blobstreams::StSourceStream source(bytes);
    KQObjectGuid id;
    id.SetDummyID();
    EXPECT_EQ(static_cast<long>(bytes.size()),
              federation->writeBlob(source.get(), nullptr, nullptr, kOneSegment, kClientComputes, id, 0, *clip, *tag,
                                    nullptr, nullptr, nullptr, nullptr));
    return id.toString();
  }
  std::string read(const std::string& id) {
    blobstreams::Sink sink;
    blobstreams::StSinkStream stream(&sink);
    KQClipGuid noClip;
    KQBlobGuid blob(id.c_str());
    // No clip id is given; the blob is found by the guid built from the id alone.
    federation->readBlob(stream.get(), noClip, blob, 0, -1, static_cast<long>(bytes.size()), 0, *clip, *tag);
    return sink.data;
  }
  bool holds(size_t cluster, const std::string& id) {
    // Looks the blob up by a fixed-length prefix of the returned id.
    return set.cluster(cluster).engine().store().objects().contains(ObjectKind::kBlob, id.substr(0, 27));
  }
  // New contexts, as for the next operation of the object model.
  void nextOperation() {
    clip = contexttest::clipContext();
    tag = contexttest::tagContext();
  }

  std::string bytes;
};

// The cloud calls the federation again after a redirect; the second call
// goes to the member the redirect named.
TEST_F(FederatedBlobTest, AWriteAndAReadFollowTheirRedirectsToAnotherMember) {
  // The export request to cluster 0 is answered once with a redirect to cluster 1 by id.
  set.cluster(0).addRule(Rule::on(kMsgZad, testcluster::kZadExport).answer(redirectAnswer({set.cluster(1).clusterId(), ""})));
  EXPECT_THROW(write(), KQRedirectedException);
  EXPECT_TRUE(tag->wasRedirected(member(0)));
  // The retry with the same contexts follows the redirect saved in the tag context, so the blob
  // lands only on cluster 1.
  const std::string id = write();
  EXPECT_TRUE(holds(1, id));
  EXPECT_FALSE(holds(0, id));

  // Fresh contexts, so the read starts without the write's redirect or current member.
  nextOperation();
  // This time the redirect names cluster 1 by a node address instead of by id.
  set.cluster(0).addRule(Rule::on(kMsgZad, testcluster::kZadImport).answer(redirectAnswer({"", set.cluster(1).node(0).address()})));
  EXPECT_THROW(read(id), KQRedirectedException);
  EXPECT_EQ(bytes, read(id));
  EXPECT_EQ(member(1), tag->getCurrentClusterPtr());
}

TEST_F(FederatedBlobTest, AWriteLeavesACurrentMemberThatLeftTheFederationForThePrimary) {
  // Member 1 has left but is still the context's current member. The write must not go there, and
  // goes to the primary.
  member(1)->setActiveMemberState(0);
  clip->setCurrentClusterPtr(member(1));
  const std::string id = write();
  EXPECT_TRUE(holds(0, id));
  EXPECT_FALSE(holds(1, id));
}

// A read waits for its member's answer while an update drops that member
// (and, adding another, replaces the member list): the read completes on
// the member it started on.
TEST_F(FederatedBlobTest, AMemberDroppedWhileAReadIsInFlightServesTheReadToItsEnd) {
  // The blob is stored on cluster 1 under its content address, so the read has something to fetch.
  set.cluster(1).engine().store().put(ObjectKind::kBlob, testcluster::contentAddress(bytes, testcluster::kBlobKind),
                                      bytes);
  const std::string id = testcluster::contentAddress(bytes, testcluster::kBlobKind);
  // Declared first, so that the gate opens before the read is waited for.
  std::future<std::string> reading;
  // Holds cluster 1's import request until it is released, which keeps the read in flight while
  // the update runs.
  federationtest::StRequestGate gate(set.cluster(1), kMsgZad, testcluster::kZadImport);
  clip->setCurrentClusterPtr(member(1));
  reading = std::async(std::launch::async, [&] { return read(id); });
  // The update must start only after the read's request has reached cluster 1.
  ASSERT_TRUE(gate.waitArrived());

  // Version 2 keeps cluster 0 and adds a member at an unreachable address. Cluster 1 reports no
  // federation, so it is dropped.
  set.cluster(0).engine().setFederation(testcluster::Federation{
      2, {{"testcluster-0", set.cluster(0).connectionString()}, {"joined", "127.0.9.1:1"}}});
  set.cluster(1).engine().setFederation(testcluster::Federation{});
  KQTransactionContext update("update");
  update.setCurrentClusterPtr(member(0));
  KQStringBuffer reported("2");
  // Giving member 0 the reported version "2" is what makes updateFederationVersion fetch the new
  // list through it.
  member(0)->setFederationVersion(reported);
  ArrayTemplate<ClusterInterface> unused(0);
  federation->updateFederationVersion(update, unused);
  // 3 = the two old members plus the one that joined. The dropped member stays in the list, marked
  // inactive.
  ASSERT_EQ(3, federation->memberCount());
  EXPECT_FALSE(member(1)->isActiveFederatedMember());

  gate.release();
  // Waits at most kHangLimit, so a read stuck on the replaced list fails the test instead of
  // hanging it.
  ASSERT_EQ(std::future_status::ready, reading.wait_for(testsupport::kHangLimit));
  EXPECT_EQ(bytes, reading.get());
}

// ---- Collocation before a clip is written ----------------------------------------------------------

TEST_F(FederatedOperationsTest, ACollocationRunsABoundedNumberOfTimesAndFollowsTheMembersRedirects) {
  const std::string secondId = set.cluster(1).clusterId();
  struct Case {
    const char* name;
    // What the collocation on the member does at its n-th run (from 0).
    std::function<void(const ClusterInterface* member, int run, KQClipContext& clip)> collocation;
    std::vector<int> members;  // positions of the members collocated on, in order
    bool redirected;           // the first member redirected the write
    int code;
    std::string message;
  } cases[] = {
      {"a collocation that keeps failing",
       [](const ClusterInterface*, int, KQClipContext&) { throw KQMigrationException(0); },
       std::vector<int>(KQFederatedCluster::kMaxCollocationAttempts, 0), false, -10217, ""},
      {"a redirect that names no cluster",
       [](const ClusterInterface*, int, KQClipContext&) {
         KQMigrationException redirected(0);
         redirected.setErrorCode(KQFederatedCluster::kRedirectedMigrationCode);
         throw redirected;
       },
       {0}, true, -10218, "Received write redirect during collocation, but could not find/use redirect cluster"},
      {"a redirect to the second member, where the collocation goes on",
       [&](const ClusterInterface*, int run, KQClipContext& clip) {
         if (run == 0) {
           clip.getRedirectPacket().store(KQTransactionContext::kRedirectClusterIdCode, secondId.c_str());
           KQMigrationException redirected(0);
           redirected.setErrorCode(KQFederatedCluster::kRedirectedMigrationCode);
           throw redirected;
         }
         KQParameterException stop(0);
         stop.SetMessage("stop before the write");
         throw stop;
       },
       {0, 1}, true, -10006, "stop before the write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<KQClipContext> clip(contexttest::clipContext());
    std::unique_ptr<KQTagContext> tag(contexttest::tagContext());
    // Marks the clip as needing collocation, so writeBlob runs the hook before any export.
    clip->setCollocationRequiredBecauseOfTagCopy();
    std::vector<const ClusterInterface*> collocatedOn;
    // Replaces the federation's collocation hook with one that records each target and passes the
    // case its run number.
    federation->collocation = [&](const ClusterInterface* target) {
      collocatedOn.push_back(target);
      // The run number is calls so far minus one: 0 on the first call, 1 on the second.
      c.collocation(target, static_cast<int>(collocatedOn.size()) - 1, *clip);
    };
    KQObjectGuid id(clipId.toString());
    try {
      // A null stream is enough here, because every case fails before any data is written.
      federation->writeBlob(nullptr, nullptr, nullptr, 0, 0, id, 0, *clip, *tag, nullptr, nullptr, nullptr, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (KQException& e) {
      EXPECT_EQ(c.code, e.getErrorCode());
      EXPECT_EQ(c.message, messageOf(e));
    }
    std::vector<const ClusterInterface*> expected;
    for (int position : c.members) {
      expected.push_back(member(position));
    }
    EXPECT_EQ(expected, collocatedOn);
    // Only the cases with a redirect mark member 0 in the tag context as a member that redirected.
    EXPECT_EQ(c.redirected, tag->wasRedirected(member(0))) << "a redirecting member takes no second try";
  }
  // No export request reached any cluster, so no case got as far as writing.
  for (size_t c = 0; c < set.size(); ++c) {
    EXPECT_EQ(0u, count(c, kMsgZad, testcluster::kZadExport)) << "nothing was written";
  }
}

// ---- Federation versions -------------------------------------------------------------------------

TEST_F(FederatedOperationsTest, AVersionBumpDuringAnOperationAddsTheNewMemberAndTheOperationGoesOn) {
  // The blob is only on cluster 0. Version 2 adds cluster 2 while the client still holds version
  // 1.
  set.cluster(0).engine().store().put(ObjectKind::kBlob, blobId.toString(), "blob");
  set.federate(2, {0, 1, 2});
  // The exists reply reports version 2. This sets off one discovery, after which exists runs again
  // and finds the blob.
  EXPECT_TRUE(federation->blobExists(clipId, blobId, context));

  EXPECT_FALSE(context.isFedUpdateRequired());
  EXPECT_EQ(1u, count(0, kMsgZad, testcluster::kZadFederationDiscovery));
  EXPECT_EQ(2u, count(0, kMsgZad, testcluster::kZadExists)) << "the operation ran again after the refresh";
  ASSERT_EQ(3, federation->memberCount());
  EXPECT_EQ(3, federation->getNumActiveMembers()) << "the new member is active";
  KQAddress ofThird;
  ofThird.strcpy(set.cluster(2).node(0).address().c_str());
  EXPECT_TRUE(federation->member(2)->containsNode(ofThird));
  EXPECT_STREQ("2", federation->getFederationVersion().toStringConst());
  for (int position = 0; position < 3; ++position) {
    EXPECT_STREQ("2", federation->member(position)->getFederationVersion().toStringConst()) << position;
  }
  // Another member's context finds the version applied: no second discovery.
  context.setCurrentClusterPtr(member(1));
  federation->blobExists(clipId, blobId, context);
  EXPECT_EQ(1u, count(0, kMsgZad, testcluster::kZadFederationDiscovery) +
                    count(1, kMsgZad, testcluster::kZadFederationDiscovery));
}

TEST_F(FederatedOperationsTest, AMemberThatLeavesStaysInTheListButTakesNoMoreWrites) {
  // Version 2 lists only cluster 0, so member 1 leaves.
  set.federate(2, {0});
  federation->blobExists(clipId, blobId, context);
  ASSERT_EQ(2, federation->memberCount());
  // With 0 as the second argument an inactive member still counts; with 1 only active members do.
  EXPECT_TRUE(federation->isMember(member(1), 0));
  EXPECT_FALSE(federation->isMember(member(1), 1));
  EXPECT_EQ(1, federation->getNumActiveMembers());
  KQTransactionContext first("first");
  first.setCurrentClusterPtr(member(1));
  KQTransactionContext second("second");
  // A write from a context on the departed member moves to the primary.
  EXPECT_EQ(member(0), federation->selectMember(first, second, ClusterInterface::kWriteOp, 1));
  EXPECT_EQ(member(1), federation->selectMember(first, second, ClusterInterface::kReadOp, 1))
      << "a read may still ask it";
}

TEST_F(FederatedOperationsTest, AMemberThatReportsANewVersionEveryTimeEndsTheOperationAfterBoundedRefreshes) {
  std::atomic<int> version{10};
  // Each reply bumps the version (11, 12, ...), so every answer reports a version the client has
  // not seen yet.
  set.cluster(0).addRule(Rule::on(kMsgZad, testcluster::kZadExists).always().answer([&](const RecordedPacket&) {
    return Reply::packet(WirePacket{intField(testcluster::kFieldControl, 0), intField(testcluster::kFieldCount, 1),
                                    textField(testcluster::kFieldFederationVersion, std::to_string(++version))});
  }));
  try {
    federation->blobExists(clipId, blobId, context);
    FAIL() << "no exception";
  } catch (KQFederationVersionException& e) {
    EXPECT_EQ(-10221, e.getErrorCode());
  }
  // With a bound of R, each of R discoveries is followed by another exists request, and the last
  // reply goes over the bound. That gives R discoveries and R + 1 exists requests.
  EXPECT_EQ(static_cast<size_t>(KQFederatedCluster::kMaxFederationRefreshes),
            count(0, kMsgZad, testcluster::kZadFederationDiscovery));
  EXPECT_EQ(static_cast<size_t>(KQFederatedCluster::kMaxFederationRefreshes + 1),
            count(0, kMsgZad, testcluster::kZadExists));
}

TEST_F(FederatedOperationsTest, AFailedRefreshChangesNothingAndTheNextReplyAsksAgain) {
  // Version 2 adds cluster 2. Each case answers the discovery once with a failure.
  set.federate(2, {0, 1, 2});
  struct Case {
    const char* name;
    Reply discovery;
    int code;
  } cases[] = {
      {"the discovery fails", Reply::status(13), -10005},
      {"the discovery lists no member", Reply::status(0), -10152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set.cluster(0).addRule(Rule::on(kMsgZad, testcluster::kZadFederationDiscovery).reply(c.discovery));
    try {
      federation->blobExists(clipId, blobId, context);
      ADD_FAILURE() << "no exception";
    } catch (KQException& e) {
      EXPECT_EQ(c.code, e.getErrorCode());
    }
    EXPECT_EQ(2, federation->memberCount());
    EXPECT_STREQ("1", federation->getFederationVersion().toStringConst());
    // Member 0 goes back to version "1", so its next reply reports version 2 and asks for the
    // discovery again.
    EXPECT_STREQ("1", member(0)->getFederationVersion().toStringConst()) << "the member asks again";
  }
  // No failing rule is left. The discovery now succeeds and all three members are active.
  federation->blobExists(clipId, blobId, context);
  EXPECT_EQ(3, federation->getNumActiveMembers());
}

// ---- The member list while it changes -------------------------------------------------------------

// An operation walking the members waits for a member's answer while an
// update drops that member and adds another, which replaces the list: the
// walk goes on over the list it started with.
TEST_F(FederatedOperationsTest, AMemberDroppedWhileAnOperationIsInFlightLeavesTheOperationWhole) {
  set.federate(1, {0, 1, 2});
  // A second federation over all three clusters, so the walk has a member after the one it waits
  // on.
  std::unique_ptr<TestFederation> three = federationtest::federationOf(set, {0, 1, 2});
  for (size_t c = 0; c < set.size(); ++c) {
    set.cluster(c).clearReceived();
  }
  std::future<void> walk;
  // Holds cluster 1's pool-client request, which keeps the walk waiting on the second member.
  federationtest::StRequestGate gate(set.cluster(1), kMsgPoolClient, testcluster::kAny);
  // updateClusterInfo sends a pool-client request to members in turn, and this is the walk the
  // gate stops partway.
  walk = std::async(std::launch::async, [&] { three->updateClusterInfo(0, 0, nullptr, 0, 1, 0); });
  ASSERT_TRUE(gate.waitArrived());

  // The second member leaves and a fourth cluster joins, as the primary
  // member reports.
  testcluster::Federation changed{2, {{"testcluster-0", set.cluster(0).connectionString()},
                                      {"testcluster-2", set.cluster(2).connectionString()},
                                      {"joined", "127.0.9.1:1"}}};
  set.cluster(0).engine().setFederation(changed);
  set.cluster(1).engine().setFederation(testcluster::Federation{});
  set.cluster(2).engine().setFederation(changed);
  KQTransactionContext update("update");
  update.setCurrentClusterPtr(three->member(0));
  KQStringBuffer reported("2");
  three->member(0)->setFederationVersion(reported);
  ArrayTemplate<ClusterInterface> unused(0);
  // The update keeps the same federation object and only changes its list.
  EXPECT_EQ(three.get(), three->updateFederationVersion(update, unused));
  // 4 = the three old members plus the one that joined. Member 1 stays in the list but inactive.
  EXPECT_EQ(4, three->memberCount());
  EXPECT_FALSE(three->member(1)->isActiveFederatedMember());

  gate.release();
  ASSERT_EQ(std::future_status::ready, walk.wait_for(testsupport::kHangLimit));
  walk.get();
  // After release the walk reached cluster 2 from the list it started with.
  EXPECT_EQ(1u, count(2, kMsgPoolClient, testcluster::kAny)) << "the walk went on to the third member";
}

// Readers that take no lock while updates keep adding members (the
// ThreadSanitizer tree runs this one as well).
TEST_F(FederatedOperationsTest, ReadersOfTheMemberListRunWhileUpdatesReplaceIt) {
  const int updates = 6;
  std::atomic<bool> done{false};
  auto reader = [&] {
    KQTransactionContext scratch("reader");
    KQAddress absent;
    absent.strcpy("127.0.9.200:1");
    int reads = 0;
    // Each reader makes at least one pass even if the updates finish before it starts.
    while (!done.load() || reads == 0) {
      federation->getNumberOfNodes();
      // The index cycles through 0 to 7 across passes while the list grows.
      federation->getNodeAtIndex(reads % 8);
      federation->getNumActiveMembers();
      federation->containsNode(absent);
      // Walks every member by chaining selectNextClusterForQuery from nullptr until it returns
      // nullptr.
      for (const ClusterInterface* m = federation->selectNextClusterForQuery(nullptr); m != nullptr;
           m = federation->selectNextClusterForQuery(m)) {
        federation->isMember(m, 1);
      }
      federation->getNextMember(nullptr, scratch);
      ++reads;
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  // Starts as clusters 0 and 1. Each update raises the version (2, 3, ...) and adds one member at
  // an unreachable address.
  testcluster::Federation grown{1, {{"testcluster-0", set.cluster(0).connectionString()},
                                    {"testcluster-1", set.cluster(1).connectionString()}}};
  for (int u = 0; u < updates; ++u) {
    grown.version = 2 + u;
    grown.members.push_back({"joined-" + std::to_string(u), "127.0.9." + std::to_string(u + 1) + ":1"});
    set.cluster(0).engine().setFederation(grown);
    KQTransactionContext operation("op");
    // Cluster 0's exists reply reports the new version, so each call refreshes and replaces the
    // member list while the readers run.
    federation->blobExists(clipId, blobId, operation);
  }
  done.store(true);
  first.join();
  second.join();
  // 2 + 6 = 8 members, and every one of them is active.
  EXPECT_EQ(2 + updates, federation->memberCount());
  EXPECT_EQ(2 + updates, federation->getNumActiveMembers());
}

}  // namespace
