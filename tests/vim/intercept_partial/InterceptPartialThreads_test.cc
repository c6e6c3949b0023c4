// Threads that call an operation the intercept library lacks, at once and
// before its cell is resolved: every call reaches the core, and the cell
// settles on "missing".
#include <gtest/gtest.h>

#include "InterceptStandIn.h"
#include "KQCore.h"
#include "KQStringBuffer.h"
#include "ThreadWaits.h"
#include "VIM_Intercept_Router.h"

namespace {

using MissingRouter = VIM_Intercept_Router;

constexpr int kMissingThreads = 8;
constexpr int kMissingCallsPerThread = 20;

TEST(InterceptPartialThreads, ThreadsMeetingAMissingEntryAtOnceAllReachTheCore) {
  ASSERT_TRUE(interceptFreshlyLoadedFrom(KQTEST_INTERCEPT_PARTIAL));
  const VIM_RoutedIndex op = VIM_RoutedIndex::KQPool_RegisterApplication;
  ASSERT_EQ(MissingRouter::EntryState::kUnresolved, MissingRouter::entryState(op));
  InterceptStandIn standIn(KQTEST_INTERCEPT_PARTIAL);
  ASSERT_TRUE(standIn.ready());
  standIn.resetCounts();
  const long long lookupsBefore = MissingRouter::lookupCount();

  testsupport::runOnThreadsAtOnce(kMissingThreads, [] {
    for (int i = 0; i < kMissingCallsPerThread; ++i) MissingRouter::KQPool_RegisterApplication("threads", "1");
  });

  EXPECT_EQ(MissingRouter::EntryState::kMissing, MissingRouter::entryState(op));
  EXPECT_EQ(kMissingThreads * kMissingCallsPerThread, standIn.calls("_I_KQPool_RegisterApplication"))
      << "every call fell back to the router's own registration";
  // Each thread looks up the missing entry at most once; the fall-back's
  // entry is found by at most as many.
  const long long lookups = MissingRouter::lookupCount() - lookupsBefore;
  EXPECT_GE(lookups, 2);
  EXPECT_LE(lookups, 2 * kMissingThreads);
  KQStringBuffer registered;
  KQCore::GetApplicationName(registered);
  EXPECT_STREQ("threads", registered.toStringConst());
}

}  // namespace
