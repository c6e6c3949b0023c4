// Migration of a tag's blobs and collocation of a clip's tags, over two test
// clusters on loopback: a source pool on cluster A, whose clip's tag links
// blobs written to A, and a target cloud on cluster B. The migration copies
// each linked blob byte for byte into B's store (embedded data stays in the
// descriptor), takes a blob B already holds in its stride, fails with the
// cloud's error when either end fails, leaving no connection to B checked
// out, and leaves a redirect of B in the clip's context. A write hands the
// cloud to its cluster as the migrator. The collocation hands over only the
// tags that lie elsewhere, closes every tag, and wraps failures as the
// collocation error, also when a federation about to write the clip runs it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BlobStreamSupport.h"
#include "ClipTestSupport.h"
#include "CloudTestSupport.h"
#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "ConnectionManager.h"
#include "ContextTestSupport.h"
#include "FakeClock.h"
#include "FederationTestSupport.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQException.h"
#include "KQFederatedCluster.h"
#include "KQObjectGuid.h"
#include "KQPool.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "MigrateTagInterface.h"
#include "PatternBytes.h"
#include "TransactionTestSupport.h"
#include "testcluster/Answers.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/Digest.h"
#include "testcluster/TestCluster.h"

namespace {

using blobstreams::StSourceStream;
using cliptest::nameOf;
using cliptest::OpenClip;
using cliptest::OpenPool;
using clustertest::messageOf;
using testcluster::ClusterSet;
using testcluster::kMsgZad;
using testcluster::kZadExport;
using testcluster::kZadExportData;
using testcluster::ObjectKind;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::TestCluster;
using transactiontest::blobAddress;
using transactiontest::isClosingPacket;

using clustertest::kClientComputes;
using clustertest::kOneSegment;
const int kSourceCluster = 0;
const int kTargetCluster = 1;

bool stores(TestCluster& cluster, const std::string& address, const std::string& bytes) {
  testcluster::ObjectStore& objects = cluster.engine().store().objects();
  return objects.contains(ObjectKind::kBlob, address) &&
         cluster.engine().store().get(ObjectKind::kBlob, address) == bytes;
}

size_t exportsAt(TestCluster& cluster) {
  size_t count = 0;
  for (const RecordedPacket& packet : cluster.received()) {
    count += packet.messageId() == kMsgZad && packet.requestType() == kZadExport ? 1 : 0;
  }
  return count;
}

// Records the tags handed to it and does what the test says with each.
class RecordingMigrator : public MigrateTagInterface {
public:
  void migrate(KQTag* tag, const ClusterInterface*) const override {
    migrated.push_back(nameOf(tag));
    if (action) {
      action(tag);
    }
  }
  mutable std::vector<std::string> migrated;
  std::function<void(KQTag*)> action;
};

class CloudMigrateTest : public clustertest::CloudSettingsTest {
protected:
  CloudMigrateTest()
      : set(2, 1),
        source(set.cluster(kSourceCluster)),
        target(set.cluster(kTargetCluster)),
        pool(cliptest::openPool(source.node(0).address())),
        cloud(nullptr, 0, clustertest::somePool(), 0) {
    add(cloud, target.node(0).address());
  }

  // Writes the bytes to the source cluster through the source pool's
  // cloud; the blob id the write gave.
  std::string writeToSource(const std::string& bytes) {
    std::unique_ptr<KQClipContext> clipContext = contexttest::clipContext();
    std::unique_ptr<KQTagContext> tagContext = contexttest::tagContext();
    StSourceStream stream(bytes);
    KQObjectGuid id;
    id.SetDummyID();
    pool->GetClusterCloud()->writeBlob(stream.get(), nullptr, nullptr, kOneSegment, kClientComputes, id, 0,
                                       *clipContext, *tagContext, nullptr, nullptr, nullptr);
    return id.toString();
  }
  static std::string linked(const std::string& id, size_t size) {
    return "<vclipblob md5=\"" + id + "\" size=\"" + std::to_string(size) + "\" offset=\"0\"/>";
  }
  static std::string descriptorOf(const std::string& contents) {
    return "<vcml version=\"3.0\"><vclipdescription><meta name=\"refid\" value=\"R\"/>"
           "</vclipdescription><vclipcontents>" +
           contents + "</vclipcontents></vcml>";
  }
  // The clip of the contents, stored on the source cluster and opened from
  // the source pool: its tags lie on the source's cluster.
  OpenClip clipOf(const std::string& contents) {
    KQClipGuid id = cliptest::storeDescriptor(source, descriptorOf(contents));
    return OpenClip(KQClip::Open(pool.get(), id, KQClip::kTreeMode));
  }
  // The first user tag of the clip (the caller closes it).
  static KQTag* firstTag(KQClip& clip) {
    KQTag* top = clip.GetTopTag();
    top->Close(1, 1);
    return clip.FetchNext();
  }
  void migrateFirstTag(KQClip& clip) {
    KQTag* tag = firstTag(clip);
    try {
      cloud.migrate(tag);
    } catch (...) {
      tag->Close(1, 1);
      throw;
    }
    tag->Close(1, 1);
  }
  ClusterInterface* targetCluster() { return cloud.getPrimaryCluster(0); }

  StInstallFakeClock clock;
  ClusterSet set;
  TestCluster& source;
  TestCluster& target;
  OpenPool pool;
  ClusterCloud cloud;
};

// ---- Migration ------------------------------------------------------------------------------

TEST_F(CloudMigrateTest, EachLinkedBlobIsCopiedByteExactAndEmbeddedDataIsLeftInTheDescriptor) {
  const std::string large = testsupport::patternText(70000, 3);
  const std::string small = testsupport::patternText(100, 4);
  const std::string largeId = writeToSource(large);
  const std::string smallId = writeToSource(small);
  OpenClip clip =
      clipOf("<a>" + linked(largeId, large.size()) + linked(smallId, small.size()) + "<vclipdata md5=\"" +
             blobAddress("abc") + "\" size=\"3\" offset=\"0\" enc=\"base64\" encsize=\"4\" data=\"YWJj\"/></a>");
  migrateFirstTag(*clip);

  EXPECT_TRUE(stores(target, blobAddress(large), large));
  EXPECT_TRUE(stores(target, blobAddress(small), small));
  EXPECT_EQ(2u, exportsAt(target)) << "one write per linked blob, none for the embedded data";
  EXPECT_EQ(0, clip->getUseCount()) << "the migration keeps no tag";
}

TEST_F(CloudMigrateTest, ABlobTheTargetAlreadyHoldsIsNoFailureAndTheNextBlobFollows) {
  const std::string first = testsupport::patternText(5000, 5);
  const std::string second = testsupport::patternText(6000, 6);
  const std::string firstId = writeToSource(first);
  const std::string secondId = writeToSource(second);
  OpenClip clip = clipOf("<a>" + linked(firstId, first.size()) + linked(secondId, second.size()) + "</a>");
  // The target answers the first write as a duplicate of what it holds.
  target.engine().store().put(ObjectKind::kBlob, blobAddress(first), first);
  target.addRule(Rule::on(kMsgZad, kZadExport).times(1).reply(Reply::status(testcluster::kExportDuplicateStatus)));

  migrateFirstTag(*clip);

  EXPECT_TRUE(stores(target, blobAddress(first), first));
  EXPECT_TRUE(stores(target, blobAddress(second), second));
  EXPECT_EQ(2u, exportsAt(target));
}

// A copy that fails at either end leaves no connection to the target checked
// out: the write open there is abandoned.
TEST_F(CloudMigrateTest, AFailedCopyFailsTheMigrationAndLeavesNoConnectionCheckedOut) {
  ClusterCloud::SetNumberOfRetries(1);
  const std::string bytes = testsupport::patternText(40000, 8);
  const std::string half = bytes.substr(0, bytes.size() / 2);
  struct Case {
    const char* name;
    TestCluster& failing;
    Rule rule;
    int code;
    std::string inMessage;
  } cases[] = {
      {"the target cannot store", target,
       Rule::on(kMsgZad, kZadExportData).where(isClosingPacket).always().reply(Reply::status(2, "disk full")), -10217,
       "Write err code: -10014"},
      {"the source breaks off the read", source, Rule::on(kMsgZad, testcluster::kZadImport).always().close(), -10101,
       ""},
      {"the source vouches for half the blob", source,
       Rule::on(kMsgZad, testcluster::kZadImport).always().answer(transactiontest::vouchedShortImport(half)), -10217,
       "Piped stream copy unfinished: 20000 of 40000 bytes passed on"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    source.engine().clearScript(testcluster::kAllNodes);
    target.engine().clearScript(testcluster::kAllNodes);
    const std::string id = writeToSource(bytes);
    OpenClip clip = clipOf("<a>" + linked(id, bytes.size()) + "</a>");
    c.failing.addRule(c.rule);
    try {
      migrateFirstTag(*clip);
      ADD_FAILURE() << "no failure";
    } catch (KQException& e) {
      EXPECT_EQ(c.code, e.getErrorCode());
      EXPECT_NE(std::string::npos, messageOf(e).find(c.inMessage)) << messageOf(e);
    }
    EXPECT_FALSE(target.engine().store().objects().contains(ObjectKind::kBlob, blobAddress(bytes)));
    EXPECT_EQ(0, clip->getUseCount());

    // Every connection the target saw was given back: closing the idle ones
    // closes them all.
    ConnectionManager::GetInstance()->closeConnections(0, true);
    std::set<uint64_t> connections;
    for (const RecordedPacket& packet : target.received()) {
      if (packet.connection != 0) {
        connections.insert(packet.connection);
      }
    }
    EXPECT_TRUE(target.waitForCloses(connections.size()));
  }
}

// A redirect met at the target, at its handshake or in its acknowledgement,
// is left in the clip's context for the federation that follows it.
TEST_F(CloudMigrateTest, ARedirectOfTheTargetIsLeftInTheClipContext) {
  const std::string bytes = testsupport::patternText(2000, 10);
  const std::string id = writeToSource(bytes);
  struct Case {
    const char* name;
    Rule rule;
  } cases[] = {
      {"at the handshake", Rule::on(kMsgZad, kZadExport).answer(testcluster::redirectAnswer({"cluster-9", ""}))},
      {"in the acknowledgement",
       Rule::on(kMsgZad, kZadExportData)
           .where(isClosingPacket)
           .answer(testcluster::redirectAnswer({"cluster-9", "", testcluster::kExportNotStoredStatus}))},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenClip clip = clipOf("<a>" + linked(id, bytes.size()) + "</a>");
    target.addRule(c.rule);
    try {
      migrateFirstTag(*clip);
      ADD_FAILURE() << "no failure";
    } catch (KQException& e) {
      EXPECT_EQ(KQFederatedCluster::kRedirectedMigrationCode, e.getErrorCode());
    }
    std::unique_ptr<KQStringBuffer> redirectedTo(clip->GetContext()->getRedirectedClusterID());
    ASSERT_NE(nullptr, redirectedTo);
    EXPECT_STREQ("cluster-9", redirectedTo->toStringConst());
  }
}

// A cloud whose clusters record the migrator each write hands them.
class MigratorRecordingCloud : public ClusterCloud {
public:
  class RecordingCluster : public Cluster {
  public:
    explicit RecordingCluster(unsigned char xamMode) : Cluster(xamMode) {}
    long writeBlob(KQBasicGenericStream* stream, KQBasicStringBuffer* refId, KQBasicStringBuffer* discriminator,
                   int size, long options, KQObjectGuid& id, long createTime, KQClipContext& clipContext,
                   KQTagContext& tagContext, const MigrateTagInterface* migrator, const KQHashMap* map1,
                   const KQHashMap* map2, const KQHashMap* map3) override {
      seen.push_back(migrator);
      return Cluster::writeBlob(stream, refId, discriminator, size, options, id, createTime, clipContext, tagContext,
                                migrator, map1, map2, map3);
    }
    std::vector<const MigrateTagInterface*> seen;
  };

  MigratorRecordingCloud() : ClusterCloud(nullptr, 0, clustertest::somePool(), 0) {}
  RecordingCluster* made = nullptr;

protected:
  Cluster* makeCluster(unsigned char xamMode) override {
    made = new RecordingCluster(xamMode);
    return made;
  }
};

TEST_F(CloudMigrateTest, AWriteHandsTheCloudToItsClusterAsTheMigrator) {
  MigratorRecordingCloud recording;
  add(recording, target.node(0).address());
  ASSERT_NE(nullptr, recording.made);
  std::unique_ptr<KQClipContext> clipContext = contexttest::clipContext();
  std::unique_ptr<KQTagContext> tagContext = contexttest::tagContext();
  StSourceStream stream(std::string("bytes"));
  KQObjectGuid id;
  id.SetDummyID();
  recording.writeBlob(stream.get(), nullptr, nullptr, kOneSegment, kClientComputes, id, 0, *clipContext, *tagContext,
                      nullptr, nullptr, nullptr);
  const MigrateTagInterface* expected = &recording;
  EXPECT_EQ(std::vector<const MigrateTagInterface*>{expected}, recording.made->seen);
}

// ---- Collocation ----------------------------------------------------------------------------

TEST_F(CloudMigrateTest, CollocationHandsOverOnlyTheTagsThatLieElsewhereAndClosesEveryTag) {
  const std::string bytes = testsupport::patternText(3000, 9);
  const std::string id = writeToSource(bytes);
  OpenClip clip = clipOf("<a>" + linked(id, bytes.size()) + "</a><b/>");
  // A tag added now, whose blobs are said to lie on the target already.
  KQTag* top = clip->GetTopTag();
  KQTag* added = KQTag::Create(top, "c", nullptr, -1, 0, nullptr, 0);
  added->GetContext()->setOrigClusterPtr(targetCluster());
  added->Close(1, 1);
  top->Close(1, 1);
  ClusterInterface* sourceCluster = clip->GetContext()->getOrigClusterPtr();
  ASSERT_NE(nullptr, sourceCluster);

  RecordingMigrator recorder;
  targetCluster()->collocateClipTags(*clip->GetContext(), sourceCluster, &recorder);
  EXPECT_EQ(std::vector<std::string>{"c"}, recorder.migrated) << "onto the source: only the added tag moves";
  EXPECT_EQ(0, clip->getUseCount());

  recorder.migrated.clear();
  targetCluster()->collocateClipTags(*clip->GetContext(), targetCluster(), &recorder);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), recorder.migrated);
  EXPECT_EQ(0, clip->getUseCount());

  // With the cloud itself as the migrator the blob lands on the target.
  targetCluster()->collocateClipTags(*clip->GetContext(), targetCluster(), &cloud);
  EXPECT_TRUE(stores(target, blobAddress(bytes), bytes));
  EXPECT_EQ(0, clip->getUseCount());
}

TEST_F(CloudMigrateTest, CollocationFailuresAreCollocationErrorsExceptInternalErrorsAndRedirects) {
  OpenClip clip = clipOf("<a/><b/>");
  struct Case {
    const char* name;
    std::function<void(KQTag*)> failure;
    int code;
    int systemError;
    std::string message;
  } cases[] = {
      {"a server failure",
       [](KQTag*) {
         KQServerErrorException failure(7);
         failure.SetMessage("disk full");
         throw failure;
       },
       -10218, 7,
       "Error received while attempting to collocate blobs. Underlying error code: -10005, Underlying error msg: "
       "disk full"},
      {"an internal error", [](KQTag*) { KQSDKInternalException::Throw(__FILE__, __LINE__, "broken"); }, -10205, 0,
       "broken"},
      {"a redirect of the destination",
       [](KQTag*) {
         KQMigrationException redirected(0);
         redirected.setErrorCode(KQFederatedCluster::kRedirectedMigrationCode);
         throw redirected;
       },
       KQFederatedCluster::kRedirectedMigrationCode, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingMigrator failing;
    failing.action = c.failure;
    try {
      targetCluster()->collocateClipTags(*clip->GetContext(), targetCluster(), &failing);
      ADD_FAILURE() << "no failure";
    } catch (KQException& e) {
      EXPECT_EQ(c.code, e.getErrorCode());
      EXPECT_EQ(c.systemError, e.getSystemError());
      if (!c.message.empty()) {
        EXPECT_EQ(c.message, messageOf(e));
      }
    }
    EXPECT_EQ(std::vector<std::string>{"a"}, failing.migrated) << "the first failure ends the walk";
    EXPECT_EQ(0, clip->getUseCount()) << "the tag in hand was closed";
  }

  // A tag that does not know where its blobs lie.
  KQTag* top = clip->GetTopTag();
  KQTag::Create(top, "c", nullptr, -1, 0, nullptr, 0)->Close(1, 1);
  top->Close(1, 1);
  RecordingMigrator recorder;
  try {
    targetCluster()->collocateClipTags(*clip->GetContext(), targetCluster(), &recorder);
    ADD_FAILURE() << "no failure";
  } catch (KQException& e) {
    EXPECT_EQ(-10205, e.getErrorCode());
    EXPECT_EQ("No Orign Cluster set for Tag.", messageOf(e));
  }
  EXPECT_EQ(0, clip->getUseCount());
}

// A federation about to write a clip whose tags lie elsewhere hands them,
// through the collocation walk, to the migrator it was given, before any
// byte is written.
TEST_F(CloudMigrateTest, AFederationCollocatesTheClipsTagsThroughItsMigratorBeforeItWrites) {
  set.federate(1, {kTargetCluster});
  std::unique_ptr<federationtest::TestFederation> federation = federationtest::federationOf(set, {kTargetCluster});
  OpenClip clip = clipOf("<a/><b/>");
  clip->GetContext()->setCollocationRequiredBecauseOfTagCopy();
  RecordingMigrator recorder;
  recorder.action = [](KQTag*) {
    KQParameterException stop(0);
    stop.SetMessage("stop before the write");
    throw stop;
  };
  target.clearReceived();
  std::unique_ptr<KQTagContext> tagContext = contexttest::tagContext();
  KQObjectGuid id(clip->GetClipID().toString());
  try {
    federation->writeBlob(nullptr, nullptr, nullptr, 0, 0, id, 0, *clip->GetContext(), *tagContext, &recorder, nullptr,
                          nullptr, nullptr);
    ADD_FAILURE() << "no failure";
  } catch (KQException& e) {
    EXPECT_EQ(-10218, e.getErrorCode());
  }
  EXPECT_EQ(std::vector<std::string>{"a"}, recorder.migrated);
  EXPECT_EQ(0u, exportsAt(target));
  EXPECT_EQ(0, clip->getUseCount());
}

// A federation that writes a clip to the member a redirect named brings the
// clip's tags to that member first, not to the cloud's primary (which
// stands for the federation's first member).
TEST_F(CloudMigrateTest, AFederationCollocatesOnTheMemberTheRedirectNamed) {
  ClusterSet members(2, 1);
  members.federate(1, {0, 1});
  ClusterCloud federated(nullptr, 0, clustertest::somePool(), 0);
  // The credentials of the source pool, which name no profile for these
  // clusters: the members are reached without authentication.
  add(federated, members.cluster(0).node(0).address(), pool->GetClusterCloud()->getPrimaryCluster(0)->getCPXRef());
  ClusterInterface* federation = federated.getPrimaryCluster(0);
  ASSERT_NE(nullptr, dynamic_cast<KQFederatedCluster*>(federation));

  const std::string bytes = testsupport::patternText(3000, 12);
  const std::string id = writeToSource(bytes);
  const std::string contents = "<a>" + linked(id, bytes.size()) + "</a>";
  OpenClip clip = clipOf(contents);
  // The clip is unchanged: the member acknowledges the descriptor it holds.
  cliptest::storeDescriptor(members.cluster(1), descriptorOf(contents));
  clip->GetContext()->setCollocationRequiredBecauseOfTagCopy();
  std::unique_ptr<KQTagContext> tagContext = contexttest::tagContext();
  tagContext->getRedirectPacket().store(KQTransactionContext::kRedirectClusterIdCode,
                                        members.cluster(1).clusterId().c_str());
  StSourceStream descriptor(std::string("<vcml/>"));
  KQObjectGuid clipId(clip->GetClipID().toString());
  federation->writeBlob(descriptor.get(), nullptr, nullptr, kOneSegment, kClientComputes, clipId, 0,
                        *clip->GetContext(), *tagContext, &federated, nullptr, nullptr, nullptr);

  EXPECT_TRUE(stores(members.cluster(1), blobAddress(bytes), bytes));
  EXPECT_FALSE(members.cluster(0).engine().store().objects().contains(ObjectKind::kBlob, blobAddress(bytes)));
  EXPECT_EQ(0, clip->getUseCount());
}

}  // namespace
