/*
 * Checks that two XSystems made one after the other get distinct nonzero handles, and that closing
 * one makes a second close of it answer kXamStatusInvalidHandle while the other still closes with
 * 0.
 */
#include <gtest/gtest.h>

#include "VimEntryCalls.h"

namespace {

TEST(VimCreateXSystem, ANewXSystemHasItsOwnHandleWhichAClosePutsOutOfUse) {
  const XamVimTable* vim = vimBoundaryTable();
  ASSERT_NE(nullptr, vim);
  int64_t first = 0;
  int64_t second = 0;
  ASSERT_EQ(0, vim->VIM_CreateXSystem(&first));
  ASSERT_EQ(0, vim->VIM_CreateXSystem(&second));
  EXPECT_NE(0, first);
  EXPECT_NE(0, second);
  EXPECT_NE(first, second);

  EXPECT_EQ(0, vim->VIM_XSystem_Close(first));
  EXPECT_EQ(kXamStatusInvalidHandle, vim->VIM_XSystem_Close(first)) << "closed twice";
  // The other one is not affected.
  EXPECT_EQ(0, vim->VIM_XSystem_Close(second));
}

}  // namespace
