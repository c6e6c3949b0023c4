// Making an XSystem through the exported function: the handle is written
// only for an XSystem that exists and is registered, and a failure to make
// one answers 1002 and leaves nothing behind.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "OsFaults.h"
#include "VIM_API.h"

namespace {

TEST(VIMCreateXSystemEntryTest, EachHandleIsNewAndClosesOnce) {
  int64_t first = 0;
  int64_t second = 0;
  ASSERT_EQ(0, VIM_CreateXSystem(&first));
  ASSERT_EQ(0, VIM_CreateXSystem(&second));
  EXPECT_NE(0, first);
  EXPECT_NE(first, second);
  EXPECT_EQ(0, VIM_XSystem_Close(first));
  EXPECT_EQ(1005, VIM_XSystem_Close(first));
  EXPECT_EQ(0, VIM_XSystem_Close(second));
}

TEST(VIMCreateXSystemEntryTest, AFailedAllocationAnswersOutOfMemoryAndWritesNoHandle) {
  using namespace testsupport;
  const char kFailureLine[] = "[VIM API] Failed to create XSystem instance!";
  // Started before the faults, so that they meet the VIM, not the capture.
  LogCapture app(KQLogging::LEVEL_ERROR, KQLogging::APP);
  const unsigned allocations = failEachAllocation(KQUtils_setOsTestHooks, [&](const OsFaultScript& script) {
    const size_t linesBefore = app.startingWith(kFailureLine).size();
    int64_t handle = 77;
    const int status = VIM_CreateXSystem(&handle);
    if (script.faulted(OsCall::alloc) == 0) {
      EXPECT_EQ(0, status);
      EXPECT_EQ(0, VIM_XSystem_Close(handle));
      return;
    }
    EXPECT_EQ(1002, status);
    EXPECT_EQ(77, handle);
    EXPECT_EQ(linesBefore + 1, app.startingWith(kFailureLine).size());
  });
  EXPECT_GT(allocations, 0u);
}

}  // namespace
