// Reading the retention classes against the test cluster on loopback: the
// transaction over the replies of one exchange and every reply it refuses,
// the cut-off of a cluster that never stops announcing more, and the
// cluster operation that fills a class list with them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AccessNode.h"
#include "ClusterTestSupport.h"
#include "KQException.h"
#include "KQHashMap.h"
#include "KQRetentionClass.h"
#include "KQRetentionClassContext.h"
#include "KQTransactionContext.h"
#include "TransactionFactory.h"
#include "TransactionTestSupport.h"
#include "ZADGetRetentionClassesTransaction.h"
#include "testcluster/Answers.h"

namespace {

using clustertest::messageOf;
using clustertest::traceOf;
using testcluster::intField;
using testcluster::kFieldRetentionClassNames;
using testcluster::kFieldRetentionClassPeriods;
using testcluster::kMsgCompliance;
using testcluster::kRetentionClasses;
using testcluster::longArrayField;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::RetentionClass;
using testcluster::Rule;
using testcluster::textArrayField;
using testcluster::textField;
using testcluster::WireField;
using testcluster::WirePacket;

// This is the status of a reply that announces another one; kEnd closes the exchange.
const int32_t kMoreFollows = 0;
const int32_t kEnd = testcluster::kRetentionClassesEnd;
// The codes are read from exceptions built with 0, so the cases compare against whatever code each
// class carries.
const int kServerError = KQServerErrorException(0).getErrorCode();
const int kFieldMissing = KQRequiredPacketFieldMissingException(0).getErrorCode();
const int kBadData = KQPacketDataException(0).getErrorCode();

// One reply of the exchange: status and the given fields, under the
// request's ids.
Reply classReply(const RecordedPacket& request, int32_t status, std::vector<WireField> fields) {
  // Field 5 is copied from the request; it is the field that holds the transaction id, as
  // "host/1/TEST" below shows. Field 113 carries the status.
  WirePacket reply{intField(3, kMsgCompliance), textField(5, request.packet.getText(5)), intField(113, status)};
  for (const WireField& field : fields) reply.add(field);
  return Reply::packet(reply);
}

// Names and periods go into two separate arrays, so a case can give them different lengths.
std::vector<WireField> classes(std::vector<std::string> names, std::vector<int64_t> periods) {
  return {textArrayField(kFieldRetentionClassNames, names), longArrayField(kFieldRetentionClassPeriods, periods)};
}

// Joins the map as name=value pairs in index order: {week: 604800, none: 0} gives
// "week=604800,none=0", and an empty map gives "".
std::string joinedClasses(const KQHashMap& map) {
  std::string out;
  for (int i = 0; i < map.size(); ++i) {
    out += (out.empty() ? "" : ",") + std::string(map.getName(i)) + "=" + map.getValue(i);
  }
  return out;
}

class RetentionClassesTest : public transactiontest::TransactionTest {
protected:
  RetentionClassesTest() : context("c") {}

  // Runs one exchange; the classes it received.
  std::string run() {
    std::unique_ptr<ZADGetRetentionClassesTransaction> transaction(
        TransactionFactory::GetInstance()->createGetRetentionClassesTransaction(cluster.get(), context, node(), &id));
    transaction->run();
    KQHashMap received;
    transaction->getClasses(received);
    return joinedClasses(received);
  }

  KQTransactionContext context;
};

// Names that differ only in case, and the periods -1 and 0, all come back as given and in the
// cluster's order.
TEST_F(RetentionClassesTest, TheClassesOfEveryReplyAreKeptInOrder) {
  testCluster.engine().setRetentionClasses(
      {{"week", 604800}, {"Week", 7}, {"forever", -1}, {"month", 2592000}, {"none", 0}});
  EXPECT_EQ("week=604800,Week=7,forever=-1,month=2592000,none=0", run());
  // One exchange sends one request, however many replies come back.
  ASSERT_EQ(1u, requests(kMsgCompliance, kRetentionClasses).size());
  EXPECT_EQ("host/1/TEST", requests(kMsgCompliance, kRetentionClasses)[0].getText(5));

  testCluster.engine().setRetentionClasses({});
  EXPECT_EQ("", run()) << "a cluster without classes";
}

TEST_F(RetentionClassesTest, ARefusedReplyFailsTheWholeExchange) {
  struct Case {
    const char* name;
    std::vector<std::vector<WireField>> more;  // replies before the faulty one
    int32_t status;
    std::vector<WireField> fields;
    int code;
  } cases[] = {
      {"a server failure", {}, 13, classes({"a"}, {1}), kServerError},
      {"a server failure after a good reply", {classes({"a"}, {1})}, 13, {}, kServerError},
      {"a refusal", {}, 18, classes({"a"}, {1}), KQNotAllowedException(0).getErrorCode()},
      {"no names", {}, kEnd, {longArrayField(kFieldRetentionClassPeriods, {1})}, kFieldMissing},
      {"no periods", {}, kEnd, {textArrayField(kFieldRetentionClassNames, {"a"})}, kFieldMissing},
      {"more names than periods", {}, kEnd, classes({"a", "b"}, {1}), kBadData},
      {"more periods than names", {classes({"a"}, {1})}, kEnd, classes({}, {1, 2}), kBadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case answers with its good replies first, each marked kMoreFollows, and then the faulty
    // reply with its own status and fields.
    testCluster.addRule(Rule::on(kMsgCompliance, kRetentionClasses).answer([&c](const RecordedPacket& request) {
      Reply answer;
      for (const std::vector<WireField>& fields : c.more) answer.then(classReply(request, kMoreFollows, fields));
      return answer.then(classReply(request, c.status, c.fields));
    }));
    std::unique_ptr<ZADGetRetentionClassesTransaction> transaction(
        TransactionFactory::GetInstance()->createGetRetentionClassesTransaction(cluster.get(), context, node(), &id));
    try {
      transaction->run();
      FAIL() << "no exception";
    } catch (KQException& e) {
      EXPECT_EQ(c.code, e.getErrorCode());
      // The trace must name the run method, and the exception carries the exchange's id. The text
      // from GetTransIDString is the caller's to free.
      EXPECT_NE(std::string::npos, traceOf(e).find("ZADGetRetentionClassesTransaction.run")) << traceOf(e);
      char* transactionId = e.GetTransIDString();
      EXPECT_STREQ("host/1/TEST", transactionId);
      kq_free(transactionId);
    }
    KQHashMap received;
    transaction->getClasses(received);
    // Classes from good replies before the fault, such as "a" in the second case, are dropped as
    // well.
    EXPECT_EQ(0, received.size()) << "nothing kept from a broken exchange";
  }
}

// A cluster that announces one more reply than the client reads: a client
// without a limit would read them all and take the last one's class.
TEST_F(RetentionClassesTest, AClusterThatKeepsAnnouncingMoreIsCutOff) {
  // kMaxReplies + 1 replies announce more, and a final one ends the exchange with class "last". A
  // reader that stopped only at kEnd would return "last=1".
  const int kReplies = ZADGetRetentionClassesTransaction::kMaxReplies + 1;
  testCluster.addRule(Rule::on(kMsgCompliance, kRetentionClasses).answer([&](const RecordedPacket& request) {
    Reply answer;
    for (int i = 0; i < kReplies; ++i) answer.then(classReply(request, kMoreFollows, classes({}, {})));
    return answer.then(classReply(request, kEnd, classes({"last"}, {1})));
  }));
  try {
    run();
    FAIL() << "read every reply";
  } catch (KQPacketDataException& e) {
    // The cut-off is a packet data error whose message names the limit.
    EXPECT_EQ(
        "more than " + std::to_string(ZADGetRetentionClassesTransaction::kMaxReplies) + " retention-class replies",
        messageOf(e));
  }
}

TEST_F(RetentionClassesTest, TheClusterOperationListsTheClassesUnderItsLabel) {
  testCluster.engine().setRetentionClasses({{"A", 1}, {"B", 2}, {"C", 3}});
  KQRetentionClassContext list;
  // The cluster operation runs the same exchange and fills the list. Each interval comes back as
  // text, so 3 reads "3".
  cluster->getRetentionClassContext(list);
  ASSERT_EQ(3, list.getNumClasses());
  std::unique_ptr<KQRetentionClass> last(list.getLastClass());
  EXPECT_STREQ("C", last->getName().toStringConst());
  EXPECT_STREQ("3", last->getInterval().toStringConst());
  // Ids have the form host/number/label, so the text after the last '/' is the label this
  // operation used.
  const std::string transactionId = requests(kMsgCompliance, kRetentionClasses).at(0).getText(5);
  EXPECT_EQ("GETRETENTIONCLASSES", transactionId.substr(transactionId.rfind('/') + 1));
}

TEST_F(RetentionClassesTest, AFailedClusterOperationAddsNothingAndLeavesTheNodeAlone) {
  // Both an error status and a closed connection must fail the operation, with its own entry last
  // in the trace.
  for (Reply reply : {Reply::status(13, "broken"), Reply::close()}) {
    testCluster.addRule(Rule::on(kMsgCompliance, kRetentionClasses).reply(reply));
    KQRetentionClassContext list;
    try {
      cluster->getRetentionClassContext(list);
      FAIL() << "no exception";
    } catch (KQException& e) {
      EXPECT_EQ("Cluster::GetRetentionClassContext(-)", clustertest::lastTraceOf(e)) << traceOf(e);
    }
    EXPECT_EQ(0, list.getNumClasses());
    // The failure leaves the node marked available.
    EXPECT_TRUE(node()->isAvailable());
  }
}

}  // namespace
