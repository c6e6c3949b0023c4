// The router with our full intercept stand-in beside the program: every
// routed family reaches the stand-in's entry, and the stand-in's call counts
// show which side answered.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "InterceptStandIn.h"
#include "KQException.h"
#include "KQPool.h"
#include "VIM_Intercept_Router.h"

namespace {

using Router = VIM_Intercept_Router;

class InterceptRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(interceptLoadedFrom(KQTEST_INTERCEPT_FULL));
    ASSERT_TRUE(standIn.ready());
    standIn.resetCounts();
  }

  std::string address() { return cluster.node(0).address(); }

  // A pool on the cluster, opened and closed through the router.
  struct RoutedPool {
    explicit RoutedPool(const std::string& address) : pool(Router::KQPool_Open(address.c_str())) {}
    ~RoutedPool() { Router::KQPool_Close(pool); }
    KQPool* pool;
  };

  InterceptStandIn standIn{KQTEST_INTERCEPT_FULL};
  testcluster::TestCluster cluster{interceptXamClusterConfig()};
};

// 0 when call returned; the core's code when it threw.
int interceptRoutingCodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const KQException& e) {
    return e.getErrorCode();
  }
  return 0;
}

TEST_F(InterceptRoutingTest, EveryFamilyReachesTheStandInWhichForwardsToTheCore) {
  RoutedPool open(address());
  ASSERT_NE(nullptr, open.pool);
  KQPool* pool = open.pool;
  // The clips case writes this id and the clip ids case reads it, so in the cases array "clips"
  // must stay before "clip ids".
  char clipID[65] = {};
  struct Case {
    const char* family;
    const char* entry;
    std::function<void()> call;
  } cases[] = {
      {"time texts", "_IKQTime_MillisecondsToString",
       [] {
         char text[64] = {};
         int length = sizeof text;
         Router::KQTime_MillisecondsToString(0, sizeof text, text, &length, KQ_RETURN_UTF8, 0);
         EXPECT_STRNE("", text);
       }},
      {"logging states", "_IKQLogState_GetLogFilter",
       [] {
         KQLoggingState* state = Router::KQLogging_CreateLogState();
         ASSERT_NE(nullptr, state);
         Router::KQLogState_SetLogFilter(state, 0x80);
         EXPECT_EQ(0x80, Router::KQLogState_GetLogFilter(state));
         Router::KQLogState_Delete(state);
       }},
      {"logging", "_IKQLogging_CreateLogState",
       [] { Router::KQLogState_Delete(Router::KQLogging_CreateLogState()); }},
      {"streams", "_IKQStream_CreateToNull",
       [] {
         KQBasicGenericStream* stream = Router::KQStream_CreateToNull();
         EXPECT_NE(nullptr, stream);
         Router::KQStream_Close(stream);
       }},
      {"retention classes", "_IKQRetentionClassContext_GetNumClasses",
       [pool] {
         KQRetentionClassContext* classes = Router::KQPool_GetRetentionClassContext(pool);
         ASSERT_NE(nullptr, classes);
         EXPECT_EQ(0, Router::KQRetentionClassContext_GetNumClasses(classes));
         Router::KQRetentionClassContext_Close(classes);
       }},
      {"monitoring", "_IKQMonitor_Close", [] { Router::KQMonitor_Close(nullptr); }},
      {"queries", "_IKQQueryExpression_GetType",
       [] {
         QueryExpression* expression = Router::KQQueryExpression_Create();
         ASSERT_NE(nullptr, expression);
         Router::KQQueryExpression_SetType(expression, 2);
         EXPECT_EQ(2, Router::KQQueryExpression_GetType(expression));
         Router::KQQueryExpression_Close(expression);
       }},
      {"clips", "_IKQClip_Write",
       [pool, &clipID] {
         KQClip* clip = Router::KQClip_Create(pool, "routed");
         ASSERT_NE(nullptr, clip);
         Router::KQClip_Write(clip, clipID);
         Router::KQClip_Close(clip);
         // The clip is closed before the check: a clip only exists in the pool once it has been
         // written and closed.
         EXPECT_EQ(1, Router::KQClip_Exists(pool, clipID));
       }},
      {"tags", "_IKQTag_Create",
       [pool] {
         KQClip* clip = Router::KQClip_Create(pool, "tagged");
         KQTag* top = Router::KQClip_GetTopTag(clip);
         KQTag* tag = Router::KQTag_Create(top, "child");
         ASSERT_NE(nullptr, tag);
         Router::KQTag_SetLongAttribute(tag, "n", 7);
         EXPECT_EQ(7, Router::KQTag_GetLongAttribute(tag, "n"));
         Router::KQTag_Close(tag);
         Router::KQTag_Close(top);
         Router::KQClip_Close(clip);
       }},
      {"clip ids", "_IKQClipID_GetCanonicalFormat",
       [&clipID] {
         unsigned char canonical[64] = {};
         char text[65] = {};
         Router::KQClipID_GetCanonicalFormat(clipID, canonical);
         Router::KQClipID_GetStringFormat(canonical, text);
         // Converting to canonical form and back must give the same text as the written id.
         EXPECT_STREQ(clipID, text);
       }},
      {"profile clip", "_IKQPoolClip_SetAttribute",
       [pool] { EXPECT_NE(0, interceptRoutingCodeOf([pool] { Router::KQPoolClip_SetAttribute(pool, nullptr, "v"); })); }},
      {"pools", "_IKQPool_GetLastError",
       [] {
         Router::KQPool_SetLastError(-10006);
         EXPECT_EQ(-10006, Router::KQPool_GetLastError());
         // Resetting to 0 leaves no recorded error for later calls on this thread.
         Router::KQPool_SetLastError(0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    // The count is read before each case rather than taken as zero, because one entry can be
    // reached by several cases. For example, "logging states" also calls KQLogging_CreateLogState,
    // so "_IKQLogging_CreateLogState" is already 1 when the "logging" case starts, and must then
    // reach 2.
    const long long before = standIn.calls(c.entry);
    c.call();
    EXPECT_EQ(before + 1, standIn.calls(c.entry)) << c.entry;
  }
}

TEST_F(InterceptRoutingTest, APoolOpenedThroughTheStandInIsOpenedForXamUse) {
  RoutedPool open(address());
  ASSERT_NE(nullptr, open.pool);
  EXPECT_EQ(1, standIn.calls("_IKQPool_Open"));
  EXPECT_EQ(1, open.pool->isXam());
}

TEST_F(InterceptRoutingTest, ASecondLoadWithoutReplaceIsRefusedAndKeepsTheFirstLibrary) {
  // The second argument 0 asks for no replacement. Each path is refused with kAlreadyLoaded,
  // whether it is the partial variant, a missing file or null, and the first library stays loaded.
  for (const char* path : {KQTEST_INTERCEPT_PARTIAL, "/nonexistent/libKQIntercept64.so", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(path != nullptr ? path : "null");
    EXPECT_EQ(Router::kAlreadyLoaded, Router::setLibPath(path, 0));
    EXPECT_TRUE(Router::isLoaded());
  }
  // The partial variant lacks the open; the full one still answers it.
  RoutedPool open(address());
  // A count of 1 shows that the open was answered by the full library, since the partial one lacks
  // this entry.
  EXPECT_EQ(1, standIn.calls("_IKQPool_Open"));
}

TEST_F(InterceptRoutingTest, AnUnloadSendsEveryCallBackToTheCore) {
  Router::KQPool_SetLastError(0);
  EXPECT_EQ(1, standIn.calls("_IKQPool_SetLastError"));
  // The unload returns 0 and resets the entry cells to unresolved.
  EXPECT_EQ(0, Router::unloadImplementingLib());
  EXPECT_FALSE(Router::isLoaded());
  EXPECT_EQ(Router::EntryState::kUnresolved, Router::entryState(VIM_RoutedIndex::KQPool_SetLastError));
  Router::KQPool_SetLastError(0);
  EXPECT_EQ(1, standIn.calls("_IKQPool_SetLastError")) << "the core answered";
  // A fresh load starts with fresh cells.
  EXPECT_EQ(Router::kLoaded, Router::setLibPath(KQTEST_INTERCEPT_FULL, 0));
  Router::KQPool_SetLastError(0);
  EXPECT_EQ(2, standIn.calls("_IKQPool_SetLastError"));
}

// The library in the process is not enough: only the router's load routes to it.
TEST_F(InterceptRoutingTest, WithoutTheRoutersLoadTheCoreAnswers) {
  ASSERT_EQ(0, Router::unloadImplementingLib());
  Router::KQPool_SetLastError(0);
  EXPECT_EQ(0, Router::KQPool_GetLastError());
  EXPECT_EQ(0, standIn.calls("_IKQPool_SetLastError"));
  EXPECT_EQ(0, standIn.calls("_IKQPool_GetLastError"));
}

}  // namespace
