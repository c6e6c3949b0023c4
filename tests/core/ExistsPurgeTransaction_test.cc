// The exists and purge transactions against the test cluster on loopback:
// the requests they send, the counts the cluster answers from its store, the
// exists round-trip data, and replies that are not whole.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClusterTestSupport.h"
#include "KQBlobGuid.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "TransactionFactory.h"
#include "TransactionTestSupport.h"
#include "ZADExistsBlobTransaction.h"
#include "ZADPurgeBlobTransaction.h"
#include "testcluster/BlobAnswers.h"

namespace {

using testcluster::intField;
using testcluster::kFieldControl;
using testcluster::kFieldCount;
using testcluster::kMsgZad;
using testcluster::kZadExists;
using testcluster::kZadPurge;
using testcluster::ObjectKind;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::textField;
using testcluster::WireField;
using testcluster::WirePacket;
using transactiontest::blobAddress;
using transactiontest::clipAddress;

// The request field for accepted round-trip data (157), the round-trip payload (158), the clip
// round-trip packet (165) and the cluster id field in replies (126).
const int16_t kRoundTripAccepted = 157;
const int16_t kRoundTripData = 158;
const int16_t kClipRoundTrip = 165;
const int16_t kClusterIdField = 126;

class ExistsPurgeTest : public transactiontest::TransactionTest {
protected:
  ExistsPurgeTest()
      : clipId(clipAddress("descriptor").c_str()), blobId(blobAddress("blob").c_str()), context("host/1/pool") {}

  bool exists(KQBlobGuid blob) {
    std::unique_ptr<ZADExistsBlobTransaction> transaction(
        TransactionFactory::GetInstance()->createExistsBlobTransaction(cluster.get(), context, node(), &id));
    transaction->init(clipId, blob);
    transaction->run();
    return transaction->exists();
  }
  int purge(KQBlobGuid blob, KQBasicStringBuffer* refId, KQBasicStringBuffer* reason, unsigned char purgeFlag) {
    std::unique_ptr<ZADPurgeBlobTransaction> transaction(
        TransactionFactory::GetInstance()->createPurgeBlobTransaction(cluster.get(), context, node(), &id));
    // The last argument does not fit in 32 bits, so the check on field 150 would show any
    // narrowing on the way to the wire.
    transaction->init(clipId, blob, refId, reason, purgeFlag, 0x12345678901L);
    transaction->run();
    return transaction->getResult();
  }
  // Every exists request gets this reply (status 0 and the fields).
  void existsReply(std::vector<WireField> fields) {
    // A control value of 0 is the success status; the given fields follow it in order.
    WirePacket reply{intField(kFieldControl, 0)};
    for (const WireField& field : fields) reply.add(field);
    // always() makes the rule answer every exists request, not only the first one.
    testCluster.addRule(Rule::on(kMsgZad, kZadExists).always().reply(Reply::packet(reply)));
  }

  KQClipGuid clipId;
  KQBlobGuid blobId;
  KQTransactionContext context;
};

TEST_F(ExistsPurgeTest, ExistsAsksForTheBlobOrTheClipAndTheClusterAnswersFromItsStore) {
  testCluster.engine().store().put(ObjectKind::kBlob, blobId.toString(), "blob");
  EXPECT_TRUE(exists(blobId));
  // An empty blob id asks about the clip itself, which is sent with field 124 set to 1, and the
  // store has no descriptor yet.
  EXPECT_FALSE(exists(KQBlobGuid())) << "no descriptor stored";
  testCluster.engine().store().put(ObjectKind::kDescriptor, clipId.toString(), "descriptor");
  EXPECT_TRUE(exists(KQBlobGuid()));

  std::vector<WirePacket> sent = requests(kMsgZad, kZadExists);
  ASSERT_EQ(3u, sent.size());
  // The exact order of the field codes is asserted, so adding, removing or reordering a request
  // field fails this check.
  EXPECT_EQ((std::vector<int16_t>{4, 5, 0, 123, 301, 3, 108, 113, 101, 111, 124, 102, 105, 157}), sent[0].codes());
  EXPECT_EQ("host/1/TEST", sent[0].getText(5));
  EXPECT_EQ("MD5", sent[0].getText(111));
  EXPECT_EQ(0, sent[0].getInt(124));
  EXPECT_EQ(blobId.toString(), sent[0].getText(102));
  EXPECT_EQ(clipId.toString(), sent[0].getText(105));
  // Field 157 is set to 1 in the first request.
  EXPECT_EQ(1, sent[0].getInt(157));
  EXPECT_EQ(1, sent[1].getInt(124)) << "the clip itself";
  EXPECT_EQ(clipId.toString(), sent[1].getText(102));
}

TEST_F(ExistsPurgeTest, TheExistsRoundTripDataFollowsTheAnswer) {
  const WirePacket handedOut{textField(1, "continue here")};
  struct Case {
    const char* name;
    std::vector<WireField> reply;
    bool exists;
    bool held;  // the context then holds handedOut
  } cases[] = {
      {"not found, nothing handed out", {intField(kFieldCount, 0)}, false, false},
      {"not found, data handed out",
       {intField(kFieldCount, 0), intField(kRoundTripAccepted, 1), testcluster::packetField(kRoundTripData, handedOut)},
       false,
       true},
      {"found three copies: the held data stays", {intField(kFieldCount, 3)}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case resets the script, the received requests and the context, and preloads "continue
    // here", so each case starts out holding the data.
    testCluster.engine().clearScript(testcluster::kAllNodes);
    testCluster.clearReceived();
    context.getExistsRoundTripPacket().deleteAllFields();
    context.getExistsRoundTripPacket().store(1, "continue here");
    existsReply(c.reply);
    EXPECT_EQ(c.exists, exists(blobId));
    EXPECT_EQ(c.held, context.hasExistsRoundTripData());
    if (c.held) {
      KQStringBuffer text;
      context.getExistsRoundTripPacket().GetString(1, text);
      EXPECT_STREQ("continue here", text.toStringConst());
    }
    // Whatever the context held before the call goes out as field 158, in every case.
    EXPECT_EQ(handedOut, requests(kMsgZad, kZadExists).at(0).getPacket(kRoundTripData)) << "sent back as 158";
  }
}

TEST_F(ExistsPurgeTest, AClipRoundTripPacketOfTheReplyIsKeptWhileTheContextHasNone) {
  // The context starts with no clip round-trip packet, so the one in the reply is kept, and the
  // second exists call sends it back as field 165.
  existsReply({intField(kFieldCount, 1), testcluster::packetField(kClipRoundTrip, WirePacket{textField(1, "clip")})});
  EXPECT_TRUE(exists(blobId));
  KQStringBuffer text;
  context.getClipRoundTripPacket().GetString(1, text);
  EXPECT_STREQ("clip", text.toStringConst());
  exists(blobId);
  EXPECT_EQ((WirePacket{textField(1, "clip")}), requests(kMsgZad, kZadExists).at(1).getPacket(kClipRoundTrip));
}

// A reply that is not whole changes neither the context nor the cluster.
TEST_F(ExistsPurgeTest, AnExistsReplyThatIsNotWholeLeavesEverythingAsItWas) {
  const WireField clipRoundTrip = testcluster::packetField(kClipRoundTrip, WirePacket{textField(1, "clip")});
  const WireField clusterId = textField(kClusterIdField, "reported-id");
  struct Case {
    const char* name;
    std::vector<WireField> reply;
  } cases[] = {
      {"no count", {clipRoundTrip, clusterId}},
      {"round-trip data announced, not sent",
       {intField(kFieldCount, 0), intField(kRoundTripAccepted, 1), clipRoundTrip, clusterId}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testCluster.engine().clearScript(testcluster::kAllNodes);
    // "held" is preloaded so the later check can show that the failed reply did not clear the
    // exists round-trip data.
    context.getExistsRoundTripPacket().deleteAllFields();
    context.getExistsRoundTripPacket().store(1, "held");
    existsReply(c.reply);
    try {
      exists(blobId);
      ADD_FAILURE() << "no exception";
    } catch (KQRequiredPacketFieldMissingException& e) {
      EXPECT_EQ(-10152, e.getErrorCode());
      EXPECT_NE(std::string::npos, clustertest::traceOf(e).find("|ZADExistsBlobTransaction.run"));
    }
    // Neither the reply's clip round-trip packet nor its cluster id is applied when a required
    // field is missing.
    EXPECT_TRUE(context.getClipRoundTripPacket().IsEmpty());
    EXPECT_TRUE(context.hasExistsRoundTripData());
    EXPECT_EQ(nullptr, cluster->getClusterID());
  }
}

TEST_F(ExistsPurgeTest, ANewFederationVersionFailsTheExistsTest) {
  // Field 160 carries the federation version; the version is recorded and the context flagged
  // before the exception is raised.
  existsReply({intField(kFieldCount, 1), textField(160, "4")});
  EXPECT_THROW(exists(blobId), KQFederationVersionException);
  EXPECT_TRUE(context.isFedUpdateRequired());
  EXPECT_STREQ("4", cluster->getFederationVersion().toStringConst());
}

TEST_F(ExistsPurgeTest, PurgeOfABlobAndDeleteOfAClipSendTheirFieldsAndCountWhatWasRemoved) {
  testCluster.engine().store().put(ObjectKind::kBlob, blobId.toString(), "blob");
  testCluster.engine().store().put(ObjectKind::kDescriptor, clipId.toString(), "descriptor");
  KQStringBuffer refId("ref-7");
  KQStringBuffer reason("audit reason");
  KQStringBuffer empty;
  context.getBlobRoundTripPacket().store(1, "blob rt");

  // The first purge removes the blob (1); the second finds it gone (0); the third, with an empty
  // blob id and flag 0, deletes the clip's descriptor.
  EXPECT_EQ(1, purge(blobId, &refId, nullptr, 1));
  EXPECT_EQ(0, purge(blobId, &refId, &empty, 1)) << "gone";
  EXPECT_EQ(1, purge(KQBlobGuid(), nullptr, &reason, 0));
  EXPECT_FALSE(testCluster.engine().store().objects().contains(ObjectKind::kDescriptor, clipId.toString()));

  std::vector<WirePacket> sent = requests(kMsgZad, kZadPurge);
  ASSERT_EQ(3u, sent.size());
  // The first request has no 149 because its reason is null; the second has none because its
  // reason is empty.
  EXPECT_EQ((std::vector<int16_t>{4, 5, 0, 123, 301, 3, 108, 113, 101, 111, 124, 102, 105, 110, 138, 150, 163}),
            sent[0].codes());
  EXPECT_EQ(0, sent[0].getInt(124));
  EXPECT_EQ(blobId.toString(), sent[0].getText(102));
  EXPECT_EQ("ref-7", sent[0].getText(110));
  EXPECT_EQ(1, sent[0].getInt(138));
  EXPECT_EQ(0x12345678901L, sent[0].getLong(150));
  EXPECT_FALSE(sent[1].has(149)) << "an empty reason is not sent";
  EXPECT_EQ(1, sent[2].getInt(124));
  EXPECT_EQ(clipId.toString(), sent[2].getText(102));
  EXPECT_FALSE(sent[2].has(110));
  EXPECT_EQ(0, sent[2].getInt(138));
  EXPECT_EQ("audit reason", sent[2].getText(149));
}

TEST_F(ExistsPurgeTest, APurgeReplyWithoutItsCountLeavesTheClusterAlone) {
  testCluster.addRule(
      Rule::on(kMsgZad, kZadPurge)
          .reply(Reply::packet(WirePacket{intField(kFieldControl, 0), textField(kClusterIdField, "reported-id")})));
  try {
    purge(blobId, nullptr, nullptr, 1);
    FAIL() << "no exception";
  } catch (KQRequiredPacketFieldMissingException& e) {
    EXPECT_NE(std::string::npos, clustertest::traceOf(e).find("|ZADPurgeBlobTransaction::run()"));
    // GetTransIDString returns an allocated string, which is freed with kq_free.
    char* transaction = e.GetTransIDString();
    EXPECT_STREQ("host/1/TEST", transaction);
    kq_free(transaction);
  }
  EXPECT_EQ(nullptr, cluster->getClusterID());
}

TEST_F(ExistsPurgeTest, APurgeThatReportsANewFederationVersionKeepsItsResultAndFails) {
  testCluster.addRule(
      Rule::on(kMsgZad, kZadPurge)
          .reply(Reply::packet(WirePacket{intField(kFieldControl, 0), intField(kFieldCount, 2), textField(160, "9")})));
  std::unique_ptr<ZADPurgeBlobTransaction> transaction(
      TransactionFactory::GetInstance()->createPurgeBlobTransaction(cluster.get(), context, node(), &id));
  transaction->init(clipId, blobId, nullptr, nullptr, 1, 0);
  EXPECT_THROW(transaction->run(), KQFederationVersionException);
  // The count of 2 is kept as the result even though run raises the federation exception.
  EXPECT_EQ(2, transaction->getResult());
}

TEST_F(ExistsPurgeTest, AnErrorStatusFailsWithItsTypedException) {
  // Status 2 maps to KQFileNotStoredException and status 13 to KQServerErrorException.
  testCluster.addRule(Rule::on(kMsgZad, kZadExists).reply(Reply::status(2, "not stored")));
  testCluster.addRule(Rule::on(kMsgZad, kZadPurge).reply(Reply::status(13, "broken")));
  EXPECT_THROW(exists(blobId), KQFileNotStoredException);
  EXPECT_THROW(purge(blobId, nullptr, nullptr, 1), KQServerErrorException);
}

}  // namespace
