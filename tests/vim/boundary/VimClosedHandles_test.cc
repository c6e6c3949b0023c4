// Handles as an application holds them, through the stand-in XAM library:
// objects of every family made and closed over and over each get a handle
// never given before (in any family), and a closed one answers 1005 for
// good, even while a new object of its family lives, which may sit in the
// memory of the closed one.
#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <set>
#include <vector>

#include "../support/XAsyncCallbacks.h"
#include "VimXSystemFixture.h"

namespace {

const char kClosedHandlesStream[] = "app.handles.stream";
const char kClosedHandlesWritten[] = "app.handles.written";

// One family: how an application makes an object of it and closes it, and
// a call that a live object answers with 0 and that would reach (or write
// into) whatever object a stale handle resolved to.
struct VimHandleFamilyRow {
  const char* family;
  std::function<int(int64_t*)> make;
  std::function<int(int64_t)> probe;
  std::function<int(int64_t)> close;
};

class VimClosedHandlesTest : public VimXSystemTest {
protected:
  void SetUp() override {
    VimXSystemTest::SetUp();
    ASSERT_EQ(0, mCluster.connect(*vim, xsystem));
    XAsyncCallbacks::instance().reset();
    ASSERT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &mXSet));
    int64_t stream = 0;
    ASSERT_EQ(0, vim->VIM_XSet_CreateXStream(mXSet, kClosedHandlesStream, 0, "text/plain", &stream));
    ASSERT_EQ(0, vim->VIM_XStream_Close(stream));
    ASSERT_EQ(0, vim->VIM_XSet_CreateXStream(mXSet, kClosedHandlesWritten, 0, "text/plain", &mWriter));
  }
  void TearDown() override {
    if (mWriter != 0) {
      EXPECT_EQ(0, vim->VIM_XStream_Close(mWriter));
    }
    if (mXSet != 0) {
      EXPECT_EQ(0, vim->VIM_XSet_Close(mXSet));
    }
    VimXSystemTest::TearDown();
  }

  // An asynchronous write of a few bytes on the fixture's writer, waited
  // for: its callback must have received the handle the start wrote.
  int startWrite(int64_t* xasync) {
    const size_t callsBefore = XAsyncCallbacks::instance().count();
    const int status = vim->VIM_XStream_AsyncWrite(mWriter, "bytes", 5, 601, XAsyncCallbacks::callback, xasync);
    if (status != 0) {
      return status;
    }
    const std::vector<int64_t> calls = XAsyncCallbacks::instance().waitFor(callsBefore + 1);
    EXPECT_EQ(callsBefore + 1, calls.size());
    if (!calls.empty()) {
      EXPECT_EQ(*xasync, calls.back()) << "the callback receives the XAsync's handle";
    }
    return 0;
  }

  std::vector<VimHandleFamilyRow> families() {
    return {
        {"XSystem", [&](int64_t* h) { return vim->VIM_CreateXSystem(h); },
         [&](int64_t h) {
           unsigned char contained = 0;
           return vim->VIM_XSystem_ContainsField(h, "app.absent", &contained);
         },
         [&](int64_t h) { return vim->VIM_XSystem_Close(h); }},
        {"XSet", [&](int64_t* h) { return vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", h); },
         [&](int64_t h) {
           unsigned char contained = 0;
           return vim->VIM_XSet_ContainsField(h, "app.absent", &contained);
         },
         [&](int64_t h) { return vim->VIM_XSet_Close(h); }},
        {"XStream", [&](int64_t* h) { return vim->VIM_XSet_OpenXStream(mXSet, kClosedHandlesStream, "readonly", h); },
         [&](int64_t h) {
           int64_t position = 0;
           return vim->VIM_XStream_Tell(h, &position);
         },
         [&](int64_t h) { return vim->VIM_XStream_Close(h); }},
        {"XIterator", [&](int64_t* h) { return vim->VIM_XSystem_OpenFieldIterator(xsystem, "", h); },
         [&](int64_t h) {
           unsigned char more = 0;
           return vim->VIM_XIterator_HasNext(h, &more);
         },
         [&](int64_t h) { return vim->VIM_XIterator_Close(h); }},
        {"XAsync", [&](int64_t* h) { return startWrite(h); },
         [&](int64_t h) {
           int status = -1;
           return vim->VIM_XAsync_GetStatus(h, &status);
         },
         [&](int64_t h) { return vim->VIM_XAsync_Close(h); }},
    };
  }

  VimEmbeddedCluster mCluster{"qdn-handles", "hal", "H4lSecret"};
  int64_t mXSet = 0;
  int64_t mWriter = 0;
};

TEST_F(VimClosedHandlesTest, AClosedHandleIsNeverGivenAgainAndAnswersInvalidHandleForGood) {
  // A handle made of the object's memory comes back within a few rounds
  // where the allocator hands freed memory out again at once.
  const int kRounds = 100;
  std::set<int64_t> given = {xsystem, mXSet, mWriter};
  for (const VimHandleFamilyRow& row : families()) {
    SCOPED_TRACE(row.family);
    std::vector<int64_t> closed;
    for (int round = 0; round < kRounds; ++round) {
      int64_t handle = 0;
      ASSERT_EQ(0, row.make(&handle)) << "round " << round;
      EXPECT_TRUE(given.insert(handle).second) << "round " << round << ": handle " << handle << " was given before";
      EXPECT_EQ(0, row.probe(handle)) << "round " << round;
      ASSERT_EQ(0, row.close(handle)) << "round " << round;
      closed.push_back(handle);
    }
    // With one object of the family alive, as the closed ones' successor.
    int64_t live = 0;
    ASSERT_EQ(0, row.make(&live));
    for (int64_t old : closed) {
      EXPECT_EQ(1005, row.probe(old)) << "handle " << old;
      EXPECT_EQ(1005, row.close(old)) << "handle " << old << " closed twice";
    }
    EXPECT_EQ(0, row.probe(live)) << "still open: no call on an old handle reached it";
    EXPECT_EQ(0, row.close(live));
  }
}

}  // namespace
