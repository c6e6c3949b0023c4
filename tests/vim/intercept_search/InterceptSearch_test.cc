// An intercept library on the library search path is never loaded: the VIM
// looks only in the directory it was loaded from (for this static twin, the
// program's own directory, which holds no intercept library), while the
// program runs with the full stand-in's directory on LD_LIBRARY_PATH.
#include <gtest/gtest.h>

#include "InterceptStandIn.h"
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

}  // namespace
