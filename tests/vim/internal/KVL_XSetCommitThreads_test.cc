// Two threads committing one XSet at once: the commits are serialised and
// each answers the XUID the XSet has. Also run under ThreadSanitizer, where
// a commit that touched the XSet's state (its policy-value flags, the clip
// ids it logs) after giving up the container mutex shows as a race with the
// other commit.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "../support/XSetStoreFixture.h"
#include "KVL_XSet.h"
#include "KVL_XUID.h"
#include "VIM_TestStatus.h"

namespace {

class CommitThreadsTest : public testing::Test, protected XSetStoreCase {
protected:
  CommitThreadsTest() : XSetStoreCase(XSetPeer::kTestCluster) {}
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  std::string commitOnce() {
    char out[KVL_XUID::kXUIDSize] = {};
    EXPECT_EQ(0, vimStatusOf([&] { mXSet->commit(out); }));
    return std::string(out, sizeof out);
  }
};

TEST_F(CommitThreadsTest, ConcurrentCommitsOfOneXSetAnswerItsXUID) {
  mXSet->createStringTagHelper("app.note", false, "n", false);
  mXSet->mContext->markDirty(false);
  const std::string xuid = commitOnce();
  const int kCommitsPerThread = 20;
  std::string answers[2];
  auto commits = [&](std::string* answer) {
    for (int i = 0; i < kCommitsPerThread; ++i) {
      *answer = commitOnce();
    }
  };
  std::thread first(commits, &answers[0]);
  std::thread second(commits, &answers[1]);
  first.join();
  second.join();
  EXPECT_EQ(xuid, answers[0]);
  EXPECT_EQ(xuid, answers[1]);
  EXPECT_TRUE(mXSet->mContext->inCleanXUIDState());
}

}  // namespace
