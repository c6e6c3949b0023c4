// Abandoning an XSet whose children still hold tags of its clips: each
// clip user gives its tag back when the XSet is abandoned (after a write in
// flight), answers 1020 from then on, and its close still uncounts it; the
// clips' counts of tags in use stay true, so the XSet's clips close without
// a refusal when the last child goes, and the XSet is freed once. Also run
// under ThreadSanitizer: a thread working through a clip user while another
// abandons the XSet, a child checking the XSet while another thread closes
// it, and a halt while another thread replaces the attached job.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KQMutex.h"
#include "KVL_XSet.h"
#include "KVL_XSetClipUser.h"
#include "KVL_XStream_Instance.h"
#include "LogCapture.h"
#include "StCriticalSection.h"
#include "VIM_Exceptions.h"
#include "VIM_TestStatus.h"

namespace {

// What an XStream over a stored field is to its XSet: a child of the XSet
// that holds the top tag of the binding clip until it closes.
class TagHoldingUser : public KVL_XSetClipUser {
public:
  explicit TagHoldingUser(KVL_XSet* xset)
      : mXSet(xset),
        mIndirection(xset->getIndirection()),
        mTag(KQAPI_Access::KQClip_GetTopTag(xset->getClipByBinding(true))) {
    try {
      xset->attachClipUser(this);
    } catch (...) {
      KQAPI_Access::KQTag_Close(mTag);
      mIndirection.reset();
      throw;
    }
    mIndirection->addXStreamInstance();
  }
  ~TagHoldingUser() { EXPECT_EQ(nullptr, mIndirection) << "closed before it goes"; }

  // A write of the user: under the XSet's commit mutex, then the user's
  // own lock; 1020 once the tag was given back.
  void use() {
    StCriticalSection writes(mXSet->getCommitMutexPtr());
    StCriticalSection own(&mLock);
    if (mTag == nullptr) {
      throw VIMXSetAbandonedException();
    }
    KQAPI_Access::KQTag_GetNumVclipBlobTags(mTag);
  }

  const char* heldFieldName() const noexcept override { return nullptr; }
  void detachFromClips() noexcept override {
    StCriticalSection own(&mLock);
    ++mDetaches;
    closeTag();
  }

  // Gives the tag back when it still holds it, then uncounts itself, which
  // may end the XSet.
  void close() {
    {
      StCriticalSection own(&mLock);
      closeTag();
    }
    mXSet->detachClipUser(this);
    std::shared_ptr<KVL_IndirectionObject> indirection = std::move(mIndirection);
    indirection->removeXStreamInstance();
  }

  int detaches() {
    StCriticalSection own(&mLock);
    return mDetaches;
  }

private:
  void closeTag() {
    if (mTag != nullptr) {
      KQAPI_Access::KQTag_Close(mTag);
      mTag = nullptr;
    }
  }

  KVL_XSet* const mXSet;
  std::shared_ptr<KVL_IndirectionObject> mIndirection;
  KQMutex mLock;
  // Guarded by mLock.
  KQTag* mTag;
  int mDetaches = 0;
};

class XSetAbandonTest : public testing::Test, protected XSetStoreCase {
protected:
  XSetAbandonTest() : XSetStoreCase(XSetPeer::kTestCluster) {}
  void SetUp() override {
    open();
    mXSet->commitPolicies();
  }
  void TearDown() override { close(); }

  // A plain XStream of the XSet: no field, counted on the XSet's indirection
  // as each of its XStreams is.
  KVL_XStream_Instance* openStream() {
    return new KVL_XStream_Instance(mXSet.get(), mXSet->getIndirection(), false, 0);
  }
  long xsetCount() { return mXSystem->getIndirection()->getXSetInstanceCount(); }
};

// The children close in either order after the XSet's close; the last one
// ends the XSet, whose clips then close without a refusal.
TEST_F(XSetAbandonTest, AbandonGivesTheTagsBackAndTheLastChildEndsTheXSet) {
  for (const bool userFirst : {true, false}) {
    SCOPED_TRACE(userFirst ? "user closed first" : "stream closed first");
    if (!mXSet) {
      mXSet.reset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
      mXSet->commitPolicies();
    }
    TagHoldingUser user(mXSet.get());
    KVL_XStream_Instance* stream = openStream();
    EXPECT_EQ(1034, vimStatusOf([&] { mXSet->close(); })) << "children still block the close";
    user.use();

    LogCapture log(KQLogging::LEVEL_ERROR, KQLogging::ALL);
    XSetUnderTest* xset = mXSet.release();
    xset->abandon();
    EXPECT_EQ(1, user.detaches());
    EXPECT_EQ(1020, vimStatusOf([&] { user.use(); }));
    xset->close();
    EXPECT_EQ(1, xsetCount()) << "collected when its last child goes";
    // A plain XStream of an abandoned XSet is closed as such a child
    // always is: abandoned first.
    auto closeStream = [&] {
      stream->abandon();
      stream->close();
    };
    if (userFirst) {
      user.close();
      EXPECT_EQ(1, xsetCount());
      closeStream();
    } else {
      closeStream();
      EXPECT_EQ(1, xsetCount());
      user.close();
    }
    EXPECT_EQ(0, xsetCount());
    EXPECT_EQ(1, user.detaches());
    EXPECT_FALSE(log.contains("was not closed")) << "no clip was refused as in use";
  }
}

// A user that registers after the abandon would never be told: refused.
TEST_F(XSetAbandonTest, AnAbandonedXSetTakesNoNewClipUser) {
  mXSet->abandon();
  EXPECT_EQ(1020, vimStatusOf([&] { TagHoldingUser late(mXSet.get()); }));
}

// One thread works through the user until it is refused, while another
// abandons the XSet: the tag goes back between two uses, never during one.
TEST_F(XSetAbandonTest, AUserWorkingWhileTheXSetIsAbandonedIsStoppedCleanly) {
  TagHoldingUser user(mXSet.get());
  std::atomic<bool> working{false};
  std::atomic<bool> stopped{false};
  std::atomic<int> uses{0};
  int refusal = 0;
  std::thread worker([&] {
    for (;;) {
      const int status = vimStatusOf([&] { user.use(); });
      if (status != 0) {
        refusal = status;
        stopped = true;
        return;
      }
      ++uses;
      working = true;
    }
  });
  while (!working && !stopped) {
    std::this_thread::yield();
  }
  XSetUnderTest* xset = mXSet.release();
  xset->abandon();
  worker.join();
  EXPECT_EQ(1020, refusal);
  EXPECT_GT(uses.load(), 0);
  xset->close();
  user.close();
  EXPECT_EQ(0, xsetCount());
}

// A child checks its XSet, through the indirection, on one thread while
// another closes the abandoned XSet: abandoned until the close, then
// corrupt while the child still holds it. The close's writes fall between
// the child's locked reads only now and then: a few rounds let the race
// checker see them.
TEST_F(XSetAbandonTest, AChildChecksTheXSetWhileAnotherThreadClosesIt) {
  const int kRounds = 32;
  for (int round = 0; round < kRounds; ++round) {
    if (!mXSet) {
      mXSet.reset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    }
    KVL_XStream_Instance* stream = openStream();
    XSetUnderTest* xset = mXSet.release();
    xset->abandon();
    std::atomic<bool> checking{false};
    int last = 0;
    std::thread child([&] {
      do {
        last = vimStatusOf([&] { stream->assertNotCorrupted(); });
        checking = true;
      } while (last != 1023);
    });
    while (!checking) {
      std::this_thread::yield();
    }
    xset->close();
    child.join();
    ASSERT_EQ(1023, last);
    ASSERT_EQ(1, xsetCount()) << "held by its child";
    stream->abandon();
    stream->close();
    ASSERT_EQ(0, xsetCount());
  }
}

// One thread halts while another replaces the finished job again and
// again: the halt never reaches a job that a submission deleted.
TEST_F(XSetAbandonTest, AHaltWhileSubmissionsReplaceTheFinishedJob) {
  const int kSubmissions = 2000;
  ASSERT_EQ(1035, vimStatusOf([&] { mXSet->submitJob(); }));
  std::atomic<bool> submitting{true};
  std::atomic<bool> halting{false};
  std::thread halter([&] {
    while (submitting) {
      mXSet->haltJob();
      halting = true;
    }
  });
  while (!halting) {
    std::this_thread::yield();
  }
  for (int i = 0; i < kSubmissions; ++i) {
    ASSERT_EQ(1035, vimStatusOf([&] { mXSet->submitJob(); }));
  }
  submitting = false;
  halter.join();
  EXPECT_TRUE(mXSet->isJobAttached());
  EXPECT_FALSE(mXSet->isJobRunning());
}

}  // namespace
