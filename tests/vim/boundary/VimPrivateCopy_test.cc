// An application's VIM with an intercept library beside it: a private copy of
// liborvala_vim, loaded by path through the XAM library stand-in, finds the
// stand-in intercept in its own directory on its first core call, and its
// pool open goes through the intercept's entry.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KQInterceptControl.h"
#include "TestFiles.h"
#include "XamVim.h"

#ifdef KQTEST_PRIVATE_VIM

TEST(VimPrivateCopyTest, AVimRoutesItsCoreCallsThroughTheInterceptBesideIt) {
  XamLoadFailure failure;
  // Kept loaded for the rest of the process, as an application keeps its
  // VIM: the VIM's process-wide records stay reachable until exit.
  static const XamVim* const vim = XamVim::load(KQTEST_PRIVATE_VIM, &failure).release();
  ASSERT_NE(nullptr, vim) << failure.message;
  const XamVimTable& entries = vim->entries();

  testsupport::TempDir scratch("kqvimcopy");
  const std::string name = "qdn-private-" + scratch.leaf();
  testsupport::ScopedEnv store("QDN_CLUSTER_STORE", ":memory:");
  testsupport::ScopedEnv clusterName("QDN_CLUSTER_NAME", name.c_str());
  int64_t xsystem = 0;
  ASSERT_EQ(0, entries.VIM_CreateXSystem(&xsystem));
  ASSERT_EQ(0, entries.VIM_XSystem_Connect(xsystem, name.c_str()));

  // Opening the file the VIM loaded gives the same library and its counts.
  void* intercept = dlopen(KQTEST_PRIVATE_INTERCEPT, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, intercept) << "the VIM did not load the intercept beside it";
  auto callCount = reinterpret_cast<KQInterceptCallCountFn>(dlsym(intercept, KQINTERCEPT_CALL_COUNT_NAME));
  ASSERT_NE(nullptr, callCount);
  EXPECT_EQ(1, callCount("_IKQPool_Open"));
  EXPECT_LT(0, callCount("_IKQPool_GetLastError"));
  dlclose(intercept);

  EXPECT_EQ(0, entries.VIM_XSystem_Close(xsystem));
}

#endif
