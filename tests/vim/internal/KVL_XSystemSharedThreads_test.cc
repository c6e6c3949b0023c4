// Eight threads sharing one XSystem, each creating, writing, committing,
// reopening and deleting XSets of its own, round after round, so that their
// transactions reach the one pool, cloud and cluster at once: pool
// information answers that update the cluster's ids and node loads while
// other transactions pick and copy a node. Also run under ThreadSanitizer,
// where a cluster update made without the cluster lock shows as a race; and
// creates lined up round after round, so that such a race is met in every
// run.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "../support/XSetStoreFixture.h"
#include "KVL_XSet.h"
#include "KVL_XUID.h"
#include "ThreadWaits.h"
#include "VIM_Interface.h"
#include "VIM_TestStatus.h"

namespace {

constexpr int kSharingThreads = 8;
constexpr int kRoundsPerSharingThread = 3;
// Rounds of creates at once: one catches an unlocked update of the cluster's
// ids about one time in three, fifty all but always.
constexpr int kCreateRounds = 50;
// The status of an open of an XUID whose XSet is gone.
constexpr int kSharedXSetGone = 1030;

class XSystemSharedThreadsTest : public testing::Test, protected XSetStoreCase {
protected:
  XSystemSharedThreadsTest() : XSetStoreCase(XSetPeer::kTestCluster) {}
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  using XSetPtr = std::unique_ptr<XSetUnderTest, XSetStoreRetire>;

  // One thread's round: what failed, or "" when every step did as it must.
  std::string sharedRound(const std::string& value) {
    char xuid[KVL_XUID::kXUIDSize] = {};
    int status = vimStatusOf([&] {
      XSetPtr xset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
      xset->createString("app.owner", true, value.c_str());
      xset->commit(xuid);
    });
    if (status != 0) return "create, write and commit: " + std::to_string(status);
    char read[VIM_Interface::kTextSize] = {};
    status = vimStatusOf([&] {
      OpenedXSet reopened = openXSet(KVL_XUID(xuid, false), KVL_XSet::READ_ONLY_MODE_STR);
      reopened->getString("app.owner", read);
    });
    if (status != 0) return "reopen and read: " + std::to_string(status);
    if (value != read) return "read back [" + std::string(read) + "] for [" + value + "]";
    status = vimStatusOf([&] { mXSystem->deleteXSet(xuid); });
    if (status != 0) return "delete: " + std::to_string(status);
    status = vimStatusOf([&] { openXSet(KVL_XUID(xuid, false), KVL_XSet::READ_ONLY_MODE_STR); });
    if (status != kSharedXSetGone) return "open after the delete: " + std::to_string(status);
    return std::string();
  }
};

TEST_F(XSystemSharedThreadsTest, EightThreadsCreateCommitReopenAndDeleteXSetsOnOneXSystem) {
  std::atomic<int> next{0};
  std::string failures[kSharingThreads];
  testsupport::runOnThreadsAtOnce(kSharingThreads, [&] {
    const int thread = next.fetch_add(1);
    for (int round = 0; round < kRoundsPerSharingThread && failures[thread].empty(); ++round) {
      const std::string value = "thread " + std::to_string(thread) + " round " + std::to_string(round);
      const std::string failure = sharedRound(value);
      if (!failure.empty()) failures[thread] = value + ": " + failure;
    }
  });
  for (const std::string& failure : failures) {
    EXPECT_EQ("", failure);
  }
  EXPECT_EQ(1, mXSystem->getIndirection()->getXSetInstanceCount()) << "only the case's own XSet is left";
}

// The threads line up at a gate before every create, so that their XSets'
// creates ask for the pool information at once and its answers update the
// cluster's ids side by side, round after round: the rounds above fall out
// of step, and an update made without the cluster lock then goes unseen by
// ThreadSanitizer in some runs.
TEST_F(XSystemSharedThreadsTest, EightThreadsCreateXSetsAtOnceRoundAfterRound) {
  std::atomic<int> failed{0};
  testsupport::RoundGate gate(kSharingThreads);
  testsupport::runOnThreadsAtOnce(kSharingThreads, [&] {
    for (int round = 0; round < kCreateRounds; ++round) {
      gate.pass();
      const int status =
          vimStatusOf([&] { XSetPtr xset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR)); });
      if (status != 0) failed.fetch_add(1);
    }
  });
  EXPECT_EQ(0, failed.load());
  EXPECT_EQ(1, mXSystem->getIndirection()->getXSetInstanceCount()) << "only the case's own XSet is left";
}

}  // namespace
