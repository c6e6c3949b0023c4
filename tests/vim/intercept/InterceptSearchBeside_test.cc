// The call layer's search for an intercept library, with the full stand-in
// beside this program (the static twin's stand-in for liborvala_vim): the
// first call that applies the global options loads it, once per process.
#include <gtest/gtest.h>

#include "InterceptStandIn.h"
#include "KQAPI_Access.h"
#include "VIM_Intercept_Router.h"

namespace {

using BesideRouter = VIM_Intercept_Router;

TEST(InterceptSearchBeside, TheFirstOptionCallLoadsTheLibraryBesideTheVim) {
  if (BesideRouter::isLoaded()) GTEST_SKIP() << "an earlier case of this process loaded the library";
  KQAPI_Access::processLegacyGlobalOptions();
  ASSERT_TRUE(BesideRouter::isLoaded());
  InterceptStandIn standIn(KQTEST_INTERCEPT_FULL);
  ASSERT_TRUE(standIn.ready());
  standIn.resetCounts();
  BesideRouter::KQPool_SetLastError(0);
  EXPECT_EQ(1, standIn.calls("_IKQPool_SetLastError")) << "the library found is the one the controls reach";
}

// A library that appears later (here: after an unload) is not looked for again.
TEST(InterceptSearchBeside, TheLibraryIsLookedForOncePerProcess) {
  KQAPI_Access::processLegacyGlobalOptions();
  ASSERT_TRUE(BesideRouter::isLoaded());
  ASSERT_EQ(0, BesideRouter::unloadImplementingLib());
  KQAPI_Access::processLegacyGlobalOptions();
  EXPECT_FALSE(BesideRouter::isLoaded());
  // The search is spent: the library goes back by its path, so that a case
  // after this one finds the process as the search left it.
  EXPECT_TRUE(interceptLoadedFrom(KQTEST_INTERCEPT_FULL));
}

}  // namespace
