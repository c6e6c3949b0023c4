// The profile-clip transactions against the test cluster on loopback: the
// clip kept and read back, and every reply status, of which only 0 is a
// success.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClusterTestSupport.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "TransactionFactory.h"
#include "TransactionTestSupport.h"
#include "ZADGetProfileClipTransaction.h"
#include "ZADSetProfileClipTransaction.h"
#include "testcluster/BlobAnswers.h"

namespace {

using testcluster::intField;
using testcluster::kFieldProfileClipId;
using testcluster::kFieldProfilePreviousClipId;
using testcluster::kFieldProfileStatus;
using testcluster::kMsgAppProfile;
using testcluster::kProfileGetClip;
using testcluster::kProfileSetClip;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::textField;
using testcluster::WirePacket;
using transactiontest::clipAddress;

// Fixture that builds each profile-clip transaction through the installed factory against the
// fixture's cluster and node; first and second are two distinct clip ids used as a kept clip and
// the clip that replaces it.
class ProfileClipTest : public transactiontest::TransactionTest {
protected:
  ProfileClipTest() : first(clipAddress("first").c_str()), second(clipAddress("second").c_str()), context("c") {}

  KQClipGuid get() {
    // The unique_ptr deletes the transaction even when run throws, so a refused status leaks
    // nothing and getClip is reached only after a successful run.
    std::unique_ptr<ZADGetProfileClipTransaction> transaction(
        TransactionFactory::GetInstance()->createGetProfileClipTransaction(cluster.get(), context, node(), &id));
    transaction->run();
    KQClipGuid out;
    transaction->getClip(out);
    return out;
  }
  void set(const KQClipGuid& newId, const KQClipGuid& previous) {
    std::unique_ptr<ZADSetProfileClipTransaction> transaction(
        TransactionFactory::GetInstance()->createSetProfileClipTransaction(cluster.get(), newId, context, node(), &id));
    // The previous clip is set before run so the request carries it; the test reads it back from
    // the recorded request.
    transaction->setPreviousClip(previous);
    transaction->run();
  }

  KQClipGuid first;
  KQClipGuid second;
  KQTransactionContext context;
};

TEST_F(ProfileClipTest, ASetClipIsReadBackAndNamesTheClipItReplaces) {
  // Only the first get, before any set, finds nothing kept and throws not found.
  EXPECT_THROW(get(), KQProfileClipIDNotFoundException) << "none kept yet";
  set(first, KQClipGuid());
  EXPECT_STREQ(first.toString(), get().toString());
  set(second, first);
  EXPECT_STREQ(second.toString(), get().toString());
  // The cluster now keeps second, so a set naming first as the clip it replaces is refused.
  EXPECT_THROW(set(first, first), KQProfileClipIDWriteException) << "the cluster keeps another one";

  std::vector<WirePacket> sets = requests(kMsgAppProfile, kProfileSetClip);
  // All three sets are recorded, the refused one included; sets[1] is the one that replaced first
  // with second.
  ASSERT_EQ(3u, sets.size());
  EXPECT_EQ(second.toString(), sets[1].getText(kFieldProfileClipId));
  EXPECT_EQ(first.toString(), sets[1].getText(kFieldProfilePreviousClipId));
  EXPECT_EQ("host/1/TEST", requests(kMsgAppProfile, kProfileGetClip).at(0).getText(5));
}

TEST_F(ProfileClipTest, OnlyStatusZeroIsASuccess) {
  struct Case {
    int32_t status;
    int code;  // 0: success
  } cases[] = {{0, 0},      {1, -10204}, {2, -10157},  {3, -10213}, {4, -10006},
               {5, -10005}, {6, -10005}, {99, -10005}, {-1, -10005}};
  // Statuses 5, 6, 99 and -1 all expect the same code, while statuses 1 to 4 each expect their
  // own.
  for (const Case& c : cases) {
    const WirePacket reply{intField(kFieldProfileStatus, c.status), textField(kFieldProfileClipId, first.toString())};
    // times(2) lets the rule answer exactly the get and the set of this case, so the next case's
    // rule supplies the next replies.
    testCluster.addRule(Rule::on(kMsgAppProfile, testcluster::kAny).times(2).reply(Reply::packet(reply)));
    for (const char* operation : {"get", "set"}) {
      SCOPED_TRACE(std::string(operation) + " status " + std::to_string(c.status));
      try {
        if (operation[0] == 'g') {
          EXPECT_STREQ(first.toString(), get().toString());
        } else {
          set(second, first);
        }
        // This is reached only without an exception, so it fails for every case whose code is not
        // 0.
        EXPECT_EQ(0, c.code) << "succeeded";
      } catch (KQException& e) {
        EXPECT_EQ(c.code, e.getErrorCode());
        // The error also keeps the reply status as its system error.
        EXPECT_EQ(c.status, e.getSystemError());
        // The trace must name the run method of the transaction that failed, which shows the error
        // was raised inside run.
        const std::string trace = clustertest::traceOf(e);
        EXPECT_NE(std::string::npos, trace.find(operation[0] == 'g' ? "ZADGetProfileClipTransaction.run"
                                                                    : "ZADSetProfileClipTransaction.run"))
            << trace;
      }
    }
  }
}

}  // namespace
