// The call layer's rows for an XSet's XStream, against the embedded cluster:
// the tag's write lock (a relock by its holder is 1016 and leaves it held),
// the segment size the tag's context asks for, a buffer stream's strict
// mode, and null handles converted as the core's API converts them.
#include <gtest/gtest.h>

#include <functional>

#include "AccessQdnPool.h"
#include "KQAPI_Access.h"
#include "KQBasicGenericStream.h"
#include "KQError.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "LogCapture.h"
#include "VIM_TestStatus.h"

namespace {

// Null handles are expected to come back as the core's KQ_WRONG_REFERENCE_ERR, and a second lock
// by the same holder as 1016.
constexpr int kXStreamRowsWrongReference = KQ_WRONG_REFERENCE_ERR;
constexpr int kXStreamRowsFieldInUse = 1016;

// Every test starts from a new clip "xstream-rows" with one child "field" under its top tag. The
// top handle is local to SetUp and is released there, while mTag keeps the child.
class AccessXStreamTest : public AccessQdnPoolTest {
protected:
  void SetUp() override {
    AccessQdnPoolTest::SetUp();
    mClip.reset(KQAPI_Access::KQClip_Create(mPool, "xstream-rows"));
    AccessQdnTag top(KQAPI_Access::KQClip_GetTopTag(mClip.get()));
    mTag.reset(KQAPI_Access::KQTag_Create(top.get(), "field"));
  }
  void TearDown() override {
    mTag.reset();
    mClip.reset();
    AccessQdnPoolTest::TearDown();
  }

  AccessQdnClip mClip;
  AccessQdnTag mTag;
};

TEST_F(AccessXStreamTest, ARelockByTheHolderIsFieldInUseAndLeavesTheLockHeld) {
  LogCapture log(KQLogging::LEVEL_LOG, KQLogging::API);
  // The first lock succeeds. The second lock, made through the same handle, must be refused with
  // 1016, and the lock must still be held afterwards.
  KQAPI_Access::KQTag_LockWrite(mTag.get());
  EXPECT_TRUE(mTag->hasWriteLock());
  EXPECT_EQ(kXStreamRowsFieldInUse, vimStatusOf([&] { KQAPI_Access::KQTag_LockWrite(mTag.get()); }));
  EXPECT_TRUE(mTag->hasWriteLock());
  KQAPI_Access::KQTag_UnlockWrite(mTag.get());
  EXPECT_FALSE(mTag->hasWriteLock());
  // Capture stops before the checks, so the matched lines come from the lock calls above.
  log.stop();
  EXPECT_TRUE(log.contains("[KQAPI_Access] Start KQTag_LockWrite("));
  EXPECT_TRUE(log.contains("[KQAPI_Access] End KQTag_UnlockWrite"));
  // Free again: another handle on the element takes it.
  AccessQdnTag top(KQAPI_Access::KQClip_GetTopTag(mClip.get()));
  AccessQdnTag other(KQAPI_Access::KQTag_GetFirstChild(top.get()));
  ASSERT_NE(nullptr, other.get());
  KQAPI_Access::KQTag_LockWrite(other.get());
  KQAPI_Access::KQTag_UnlockWrite(other.get());
}

TEST_F(AccessXStreamTest, TheSegmentSizeIsTheContextsOverride) {
  // The context is taken from the tag itself. Each size set on it, including
  // kNoSegmentSizeOverride, must come back unchanged from the call layer.
  KQTagContext* context = mTag->GetContext();
  ASSERT_NE(nullptr, context);
  for (const int size : {KQAPI_Access::kNoSegmentSizeOverride, 400, 104857600}) {
    context->setSegmentSizeOverride(size);
    EXPECT_EQ(size, KQAPI_Access::KQTag_GetSegmentSizeOverride(mTag.get()));
  }
}

TEST_F(AccessXStreamTest, TheStrictModeIsTheStreams) {
  char bytes[] = "0123456789";
  // sizeof bytes - 1 leaves the terminator out of the stream.
  AccessQdnStream stream(KQAPI_Access::KQStream_CreateBufferForInput(bytes, sizeof bytes - 1));
  for (const bool strict : {true, false}) {
    KQAPI_Access::KQStream_SetStrictMode(stream.get(), strict);
    // isStrictMode answers an int, so the expected value is written as 1 or 0.
    EXPECT_EQ(strict ? 1 : 0, stream->isStrictMode());
  }
}

TEST_F(AccessXStreamTest, NullHandlesArriveAsWrongReferences) {
  const struct {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"LockWrite", [] { KQAPI_Access::KQTag_LockWrite(nullptr); }},
      {"UnlockWrite", [] { KQAPI_Access::KQTag_UnlockWrite(nullptr); }},
      {"GetSegmentSizeOverride", [] { KQAPI_Access::KQTag_GetSegmentSizeOverride(nullptr); }},
      {"SetStrictMode", [] { KQAPI_Access::KQStream_SetStrictMode(nullptr, false); }},
  };
  // Every null handle, whether a tag or a stream, must come back as the wrong-reference status.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kXStreamRowsWrongReference, vimStatusOf(c.call));
  }
}

}  // namespace
