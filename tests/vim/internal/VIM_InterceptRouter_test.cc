/*
 * Checks the router that sends core API calls either to an intercept library or straight to the
 * core, with no library beside the test program. A null path is refused, a path that cannot be
 * opened is logged and left unused, and the first option call loads nothing. Time, logging-state,
 * stream, query, pool-error and pool-open calls then all reach the core.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KQAPI_Access.h"
#include "KQPool.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "VIM_Intercept_Router.h"

// No intercept library lies beside this program: every routed call reaches
// the core.
namespace {

TEST(VIMInterceptRouterTest, NoPathIsRefused) {
  EXPECT_EQ(VIM_Intercept_Router::kNoPath, VIM_Intercept_Router::setLibPath(nullptr, 0));
  EXPECT_FALSE(VIM_Intercept_Router::isLoaded());
}

TEST(VIMInterceptRouterTest, LibraryThatDoesNotOpenIsReportedAndNotUsed) {
  testsupport::TempDir directory("vim_router");
  const std::string path = directory.path("libKQIntercept64.so");
  LogCapture capture(KQLogging::LEVEL_DEBUG, KQLogging::LIB);
  // The temporary directory is new and empty, so opening the named file fails and setLibPath
  // reports kOpenFailed rather than kNoPath.
  EXPECT_EQ(VIM_Intercept_Router::kOpenFailed, VIM_Intercept_Router::setLibPath(path.c_str(), 0));
  capture.stop();
  EXPECT_FALSE(VIM_Intercept_Router::isLoaded());
  // An empty prefix matches every captured line, so the count of two also proves nothing else was
  // captured at this level and category.
  const auto lines = capture.startingWith("");
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("Attempting to load KQIntercept lib: \"" + path + "\"", lines[0]);
  EXPECT_EQ("KQIntercept lib not found! (Using all default API calls.)", lines[1]);
}

// The first call that applies the global options looks beside the program
// only; the library search path is never consulted.
TEST(VIMInterceptRouterTest, FirstOptionCallFindsNoLibrary) {
  KQAPI_Access::KQPool_GetGlobalOption("retrycount");
  EXPECT_FALSE(VIM_Intercept_Router::isLoaded());
  EXPECT_EQ(0, VIM_Intercept_Router::lookupCount());
}

TEST(VIMInterceptRouterTest, RoutedCallsReachTheCore) {
  // time texts
  char text[64] = {};
  int length = sizeof(text);
  // 86400 seconds is formatted as UTF-8 text and parsed back; only a round trip to the same number
  // passes, and the text is printed on failure.
  VIM_Intercept_Router::KQTime_SecondsToString(86400, sizeof(text), text, &length, KQ_RETURN_UTF8, 0);
  EXPECT_EQ(86400, VIM_Intercept_Router::KQTime_StringToSeconds(text)) << text;
  // logging states
  KQLoggingState* state = VIM_Intercept_Router::KQLogging_CreateLogState();
  VIM_Intercept_Router::KQLogState_SetMaxOverflows(state, 7);
  EXPECT_EQ(7, VIM_Intercept_Router::KQLogState_GetMaxOverflows(state));
  VIM_Intercept_Router::KQLogState_Delete(state);
  // streams
  KQBasicGenericStream* stream = VIM_Intercept_Router::KQStream_CreateToNull();
  EXPECT_NE(nullptr, VIM_Intercept_Router::KQStream_GetInfo(stream));
  VIM_Intercept_Router::KQStream_Close(stream);
  // queries
  QueryExpression* expression = VIM_Intercept_Router::KQQueryExpression_Create();
  VIM_Intercept_Router::KQQueryExpression_SetStartTime(expression, 1234);
  EXPECT_EQ(1234, VIM_Intercept_Router::KQQueryExpression_GetStartTime(expression));
  VIM_Intercept_Router::KQQueryExpression_Close(expression);
  // pools: the thread's last error
  VIM_Intercept_Router::KQPool_SetLastError(-10006);
  EXPECT_EQ(-10006, VIM_Intercept_Router::KQPool_GetLastError());
  // Resetting to 0 keeps this thread's last error from leaking into later tests on the same
  // thread.
  VIM_Intercept_Router::KQPool_SetLastError(0);
  EXPECT_EQ(0, VIM_Intercept_Router::KQPool_GetLastError());
  EXPECT_EQ(0, VIM_Intercept_Router::lookupCount());
}

// Without a library the core opens the pool for a XAM caller.
TEST(VIMInterceptRouterTest, PoolOpenIsForAXamCaller) {
  // The cluster name is set only for this test's scope, and the pool is opened under the same
  // name.
  testsupport::ScopedEnv clusterName("QDN_CLUSTER_NAME", "vim-router");
  KQPool* pool = VIM_Intercept_Router::KQPool_Open("vim-router");
  ASSERT_NE(nullptr, pool);
  EXPECT_EQ(1, pool->isXam());
  VIM_Intercept_Router::KQPool_Close(pool);
}

}  // namespace
