// The clip create transaction against the test cluster on loopback: what
// the clip context keeps from a reply, a redirect, and replies that are not
// whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ClusterTestSupport.h"
#include "ContextTestSupport.h"
#include "KQClipContext.h"
#include "KQException.h"
#include "TransactionFactory.h"
#include "TransactionTestSupport.h"
#include "ZADClipCreateTransaction.h"
#include "testcluster/BlobAnswers.h"

namespace {

using testcluster::intField;
using testcluster::kFieldClipRoundTrip;
using testcluster::kFieldControl;
using testcluster::kFieldCreateTime;
using testcluster::kFieldReferenceId;
using testcluster::kMsgZad;
using testcluster::kZadClipCreate;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::textField;
using testcluster::WireField;
using testcluster::WirePacket;

// Runs one clip create transaction against the loopback test cluster, filling a fresh clip
// context; cluster, node(), id and requests come from the TransactionTest base.
class ClipCreateTest : public transactiontest::TransactionTest {
protected:
  ClipCreateTest() : context(contexttest::clipContext()) {}
  void create() {
    // The unique_ptr deletes the transaction even when run throws, which the failure tests rely
    // on.
    std::unique_ptr<ZADClipCreateTransaction> transaction(
        TransactionFactory::GetInstance()->createClipCreateTransaction(cluster.get(), *context, node(), &id));
    transaction->run();
  }
  std::string roundTripText() {
    KQStringBuffer text;
    context->getClipRoundTripPacket().GetString(1, text);
    return text.toStringConst();
  }

  std::unique_ptr<KQClipContext> context;
};

// With no rule added, the reply carries a reference id prefixed "testcluster-0-clip-" that also
// appears as field 1 of the round-trip packet. The request must list exactly these field codes in
// this order, with the transaction id in field 5.
TEST_F(ClipCreateTest, TheClipContextKeepsTheRoundTripPacketCreateTimeAndReferenceId) {
  create();
  const std::string reference = context->getServerClipRefID().toStringConst();
  EXPECT_EQ(0u, reference.rfind("testcluster-0-clip-", 0)) << reference;
  EXPECT_EQ(reference, roundTripText());
  EXPECT_GT(std::strtoll(context->getServerClipCreateTime().toStringConst(), nullptr, 10), 0);

  std::vector<WirePacket> sent = requests(kMsgZad, kZadClipCreate);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ((std::vector<int16_t>{4, 5, 0, 123, 301, 3, 108, 113, 101}), sent[0].codes());
  EXPECT_EQ("host/1/TEST", sent[0].getText(5));
}

TEST_F(ClipCreateTest, AReplyThatIsNotWholeLeavesTheContextAsItWas) {
  const WireField all[] = {testcluster::packetField(kFieldClipRoundTrip, WirePacket{textField(1, "new")}),
                           textField(kFieldCreateTime, "1700000000000"), textField(kFieldReferenceId, "ref-new")};
  // Each pass leaves out one of the three fields. The run must fail with the missing-field
  // exception, and all three context values must stay empty, so nothing is stored from a reply
  // that is not whole.
  for (const WireField& missing : all) {
    SCOPED_TRACE(missing.code);
    WirePacket reply{intField(kFieldControl, 0)};
    for (const WireField& field : all) {
      if (field.code != missing.code) reply.add(field);
    }
    testCluster.addRule(Rule::on(kMsgZad, kZadClipCreate).reply(Reply::packet(reply)));
    try {
      create();
      ADD_FAILURE() << "no exception";
    } catch (KQRequiredPacketFieldMissingException& e) {
      EXPECT_NE(std::string::npos, clustertest::traceOf(e).find("|ZADClipCreateTransaction::run()"));
    }
    EXPECT_TRUE(context->getClipRoundTripPacket().IsEmpty());
    EXPECT_TRUE(context->getServerClipCreateTime().isEmpty());
    EXPECT_TRUE(context->getServerClipRefID().isEmpty());
  }
}

// A redirect fails with code -10219 and a trace of one frame, yet the target cluster id is kept in
// the context.
TEST_F(ClipCreateTest, ARedirectKeepsTheTargetAndNothingElse) {
  testCluster.addRule(Rule::on(kMsgZad, kZadClipCreate).answer(testcluster::redirectAnswer({"cluster-9", ""})));
  try {
    create();
    FAIL() << "no exception";
  } catch (KQRedirectedException& e) {
    EXPECT_EQ(-10219, e.getErrorCode());
    EXPECT_EQ("ZADClipCreateTransaction::run()", clustertest::traceOf(e));
  }
  std::unique_ptr<KQStringBuffer> target(context->getRedirectedClusterID());
  EXPECT_STREQ("cluster-9", target->toStringConst());
  EXPECT_TRUE(context->getServerClipRefID().isEmpty());
}

TEST_F(ClipCreateTest, AnErrorStatusFailsWithItsTypedExceptionAndTheTransactionId) {
  // Status 14 maps to KQServerFullException, which carries the reply's message and the request's
  // transaction id. That id string is released with kq_free.
  testCluster.addRule(Rule::on(kMsgZad, kZadClipCreate).reply(Reply::status(14, "full")));
  try {
    create();
    FAIL() << "no exception";
  } catch (KQServerFullException& e) {
    EXPECT_EQ("full", clustertest::messageOf(e));
    char* transaction = e.GetTransIDString();
    EXPECT_STREQ("host/1/TEST", transaction);
    kq_free(transaction);
  }
}

}  // namespace
