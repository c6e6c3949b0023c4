// An intercept library on the library search path is never loaded: the VIM
// looks only in the directory it was loaded from (for this static twin, the
// program's own directory, which holds no intercept library), while the
// program runs with the full stand-in's directory on LD_LIBRARY_PATH.
#include <gtest/gtest.h>

#include "InterceptStandIn.h"
#include "KQAPI_Access.h"
#include "VIM_Intercept_Router.h"
#include "kq_os.h"

namespace {

using SearchRouter = VIM_Intercept_Router;

// What makes the other cases mean something: a load by the bare name would
// find the stand-in.
TEST(InterceptSearch, TheStandInIsOnTheLibrarySearchPath) {
  char* name = kq_adjustLibName("KQIntercept", nullptr);
  ASSERT_NE(nullptr, name);
  void* library = kq_dlopen(name);
  kq_free(name);
  ASSERT_NE(nullptr, library);
  EXPECT_NE(nullptr, kq_dlsym(library, "_IKQPool_Open"));
  kq_dlclose(library);
}

// The stand-in is reached here by its bare name, from the search path; the
// router must not route to it.
TEST(InterceptSearch, AStandInOnTheLibrarySearchPathIsNeverLoaded) {
  KQAPI_Access::processLegacyGlobalOptions();
  EXPECT_FALSE(SearchRouter::isLoaded());
  char* name = kq_adjustLibName("KQIntercept", nullptr);
  ASSERT_NE(nullptr, name);
  InterceptStandIn standIn(name);
  kq_free(name);
  ASSERT_TRUE(standIn.ready());
  standIn.resetCounts();
  SearchRouter::KQPool_SetLastError(0);
  EXPECT_EQ(0, SearchRouter::KQPool_GetLastError());
  EXPECT_EQ(0, standIn.calls("_IKQPool_SetLastError")) << "the core answered";
  EXPECT_EQ(0, standIn.calls("_IKQPool_GetLastError"));
}

}  // namespace
