// Threads that call the same routed operation at once, before its entry is
// resolved: each call reaches the stand-in and the cell settles on the entry.
#include <gtest/gtest.h>

#include "InterceptStandIn.h"
#include "ThreadWaits.h"
#include "VIM_Intercept_Router.h"

namespace {

using ThreadRouter = VIM_Intercept_Router;

constexpr int kRouterThreads = 8;
constexpr int kCallsPerThread = 50;

TEST(InterceptRouterThreads, ThreadsResolvingTheSameEntryAtOnceAllReachTheStandIn) {
  ASSERT_TRUE(interceptFreshlyLoadedFrom(KQTEST_INTERCEPT_FULL));
  InterceptStandIn standIn(KQTEST_INTERCEPT_FULL);
  ASSERT_TRUE(standIn.ready());
  standIn.resetCounts();
  const VIM_RoutedIndex op = VIM_RoutedIndex::KQPool_GetLastError;
  ASSERT_EQ(ThreadRouter::EntryState::kUnresolved, ThreadRouter::entryState(op));
  const long long lookupsBefore = ThreadRouter::lookupCount();

  testsupport::runOnThreadsAtOnce(kRouterThreads, [] {
    for (int i = 0; i < kCallsPerThread; ++i) EXPECT_EQ(0, ThreadRouter::KQPool_GetLastError());
  });

  EXPECT_EQ(kRouterThreads * kCallsPerThread, standIn.calls("_IKQPool_GetLastError"));
  EXPECT_EQ(ThreadRouter::EntryState::kFound, ThreadRouter::entryState(op));
  const long long lookups = ThreadRouter::lookupCount() - lookupsBefore;
  EXPECT_GE(lookups, 1);
  EXPECT_LE(lookups, kRouterThreads) << "a thread looks up only while the cell is unresolved";
}

}  // namespace
