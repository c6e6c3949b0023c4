#include <gtest/gtest.h>

#include <set>
#include <string>

#include "VimXSystemFixture.h"

namespace {

// Handle 0 stands for "no object" here: closing nothing and walking no
// iterator succeed without doing anything.
bool badHandlesZeroIsNothingToDo(const std::string& name) {
  static const std::set<std::string> sNames = {
      "VIM_XSystem_Close",   "VIM_XSet_Close",       "VIM_XStream_Close", "VIM_XAsync_Close",
      "VIM_XIterator_Close", "VIM_XIterator_HasNext", "VIM_XIterator_Next"};
  return sNames.count(name) != 0;
}

class VimBadHandlesTest : public ::testing::Test {
protected:
  void SetUp() override {
    mVim = vimBoundaryTable();
    ASSERT_NE(nullptr, mVim);
    ASSERT_EQ(0, mVim->VIM_CreateXSystem(&mLiveXSystem));
    mClosedXSystem = vimClosedXSystem(*mVim);
    // A live XSet and a closed one need an XSystem on a cluster.
    ASSERT_EQ(0, mCluster.connect(*mVim, mLiveXSystem));
    ASSERT_EQ(0, mVim->VIM_XSystem_CreateXSet(mLiveXSystem, "unrestricted", &mLiveXSet));
    ASSERT_EQ(0, mVim->VIM_XSystem_CreateXSet(mLiveXSystem, "unrestricted", &mClosedXSet));
    ASSERT_EQ(0, mVim->VIM_XSet_Close(mClosedXSet));
  }
  void TearDown() override {
    if (mVim != nullptr && mLiveXSet != 0) {
      EXPECT_EQ(0, mVim->VIM_XSet_Close(mLiveXSet));
    }
    if (mVim != nullptr && mLiveXSystem != 0) {
      // Still open: none of the refused calls closed or harmed it.
      EXPECT_EQ(0, mVim->VIM_XSystem_Close(mLiveXSystem));
    }
  }

  const XamVimTable* mVim = nullptr;
  int64_t mLiveXSystem = 0;
  int64_t mClosedXSystem = 0;
  int64_t mLiveXSet = 0;
  int64_t mClosedXSet = 0;
  VimEmbeddedCluster mCluster{"qdn-badhandles", "erin", "3rinSecret"};
};

TEST_F(VimBadHandlesTest, EveryEntryPointRefusesAHandleThatNamesNoLiveObjectOfItsFamily) {
  // The XSystem entry points get an address that was never a handle as
  // well.
  int64_t notAnObject = 0;
  const int64_t madeUp = static_cast<int64_t>(reinterpret_cast<intptr_t>(&notAnObject));
  vimCallbackCalls() = 0;

  for (const VimEntryCall& entry : vimEntryCalls()) {
    const std::string name = entry.name;
    VimCallArguments a;
    if (entry.family() == VimFamily::kCreation) {
      ASSERT_EQ(0, entry.call(*mVim, 0, a)) << name;
      EXPECT_NE(0, a.int64Out);
      EXPECT_EQ(0, mVim->VIM_XSystem_Close(a.int64Out));
      continue;
    }
    const bool xsetFamily = entry.family() == VimFamily::kXSet;
    const struct {
      const char* kind;
      int64_t handle;
    } handles[] = {
        {"0", 0},
        {"a closed XSystem", mClosedXSystem},
        {"of another family", entry.family() == VimFamily::kXSystem ? madeUp : mLiveXSystem},
        // An XSet family call gets a closed XSet, every other one a live XSet.
        {xsetFamily ? "a closed XSet" : "of a live XSet", xsetFamily ? mClosedXSet : mLiveXSet},
    };
    for (const auto& h : handles) {
      a.reset();
      const int status = entry.call(*mVim, h.handle, a);
      if (name == "VIM_XSystem_GetErrorToken") {
        // Answers by the status it is asked about, whatever the handle.
        EXPECT_EQ(1, status) << "handle " << h.kind;
        EXPECT_STREQ("kvlorvala/XAM_INVALID_HANDLE", a.text) << "handle " << h.kind;
        continue;
      }
      const int expected = h.handle == 0 && badHandlesZeroIsNothingToDo(name) ? 0 : kXamStatusInvalidHandle;
      EXPECT_EQ(expected, status) << name << " with a handle " << h.kind;
      EXPECT_TRUE(a.untouched()) << name << " with a handle " << h.kind << " wrote an output";
    }
  }
  EXPECT_EQ(0, vimCallbackCalls().load()) << "a refused asynchronous call started an operation";
}

}  // namespace
