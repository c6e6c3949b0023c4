// The clip operations of the call layer against the embedded cluster: the
// life of a clip, retention periods converted between the VIM's milliseconds
// and the core's seconds (read and set through the core on the other side),
// failures the core only records as the last error, the direct mutable
// attribute deletion, and null clips.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "AccessQdnPool.h"
#include "KQAPI_Access.h"
#include "KQClip.h"
#include "KQClipIDAPI.h"
#include "KQClipMetadataAPI.h"
#include "KQError.h"
#include "KQHashMap.h"
#include "KQPoolAPI.h"
#include "KQStringBuffer.h"
#include "LogCapture.h"
#include "VIM_TestStatus.h"

namespace {

// Statuses of the converted failures seen below.
constexpr int kAccessClipInvalidParam = 1003;
constexpr int kAccessClipWrongReference = KQ_WRONG_REFERENCE_ERR;

class AccessClipTest : public AccessQdnPoolTest {
 protected:
  AccessQdnClip create(const char* name = "access-clip") {
    return AccessQdnClip(KQAPI_Access::KQClip_Create(mPool, name));
  }
};

TEST_F(AccessClipTest, AClipIsCreatedWrittenFoundOpenedAndClosed) {
  char id[kContentAddressTextSize] = {};
  {
    AccessQdnClip clip = create();
    ASSERT_NE(nullptr, clip.get());
    KQAPI_Access::KQClip_SetDescriptionAttribute(clip.get(), "owner", "alice");
    KQAPI_Access::KQClip_Write(clip.get(), id, 1);
  }
  ASSERT_NE('\0', id[0]) << "the core wrote the new clip id";
  EXPECT_TRUE(KQAPI_Access::KQClip_Exists(mPool, id));

  AccessQdnClip opened(KQAPI_Access::KQClip_Open(mPool, id));
  ASSERT_NE(nullptr, opened.get());
  EXPECT_EQ(1, opened->IsATree()) << "opened as a tree";
  KQStringBuffer owner;
  KQAPI_Access::KQClip_GetDescriptionAttribute(opened.get(), "owner", owner);
  EXPECT_STREQ("alice", owner.toStringConst());
  // Find answers a held item as Get does, and a missing one with false,
  // raising nothing and leaving the value as it was.
  KQStringBuffer found;
  EXPECT_TRUE(KQAPI_Access::KQClip_FindDescriptionAttribute(opened.get(), "owner", found));
  EXPECT_STREQ("alice", found.toStringConst());
  KQStringBuffer missing("kept");
  EXPECT_NO_THROW(EXPECT_FALSE(KQAPI_Access::KQClip_FindDescriptionAttribute(opened.get(), "nobody", missing)));
  EXPECT_STREQ("kept", missing.toStringConst());
  EXPECT_EQ(kAccessClipInvalidParam,
            vimStatusOf([&] { KQAPI_Access::KQClip_FindDescriptionAttribute(opened.get(), nullptr, found); }));
  KQAPI_Access::KQClip_Close(opened.release());

  // A clip nobody stored: no failure, the answer is no.
  std::string unknown(id);
  unknown[0] = unknown[0] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(KQAPI_Access::KQClip_Exists(mPool, unknown.c_str()));
}

// The Exists end line keeps its odd brace, and a clip id is shown as given.
TEST_F(AccessClipTest, TheExistsLinesShowTheIdAndTheAnswer) {
  char id[kContentAddressTextSize] = {};
  {
    AccessQdnClip clip = create();
    KQAPI_Access::KQClip_Write(clip.get(), id, 1);
  }
  LogCapture log(KQLogging::LEVEL_LOG, KQLogging::API);
  KQAPI_Access::KQClip_Exists(mPool, id);
  char pool[32];
  snprintf(pool, sizeof pool, "%p", static_cast<void*>(mPool));
  EXPECT_TRUE(log.contains("[KQAPI_Access] Start KQClip_Exists(" + std::string(pool) + ", \"" + id + "\")"));
  EXPECT_TRUE(log.contains("[KQAPI_Access] End KQClip_Exists -> {true)"));
}

// Milliseconds in, whole seconds in the core: rounded up, markers unchanged.
TEST_F(AccessClipTest, ARetentionPeriodIsSetInMillisecondsAndReachesTheCoreInSeconds) {
  const struct {
    long long milliseconds;
    long seconds;
  } cases[] = {{1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {0, 0}, {-1, -1}, {-2, -2}};
  AccessQdnClip clip = create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    KQAPI_Access::KQClip_SetRetentionPeriod(clip.get(), c.milliseconds);
    EXPECT_EQ(c.seconds, _KQClip_GetRetentionPeriod(clip.get()));
  }
}

TEST_F(AccessClipTest, ARetentionPeriodOfTheCoreReadsInMilliseconds) {
  const struct {
    long seconds;
    long long milliseconds;
  } cases[] = {{5, 5000}, {1, 1000}, {0, 0}, {-1, -1}, {-2, -2}};
  AccessQdnClip clip = create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    _KQClip_SetRetentionPeriod(clip.get(), c.seconds);
    EXPECT_EQ(c.milliseconds, KQAPI_Access::KQClip_GetRetentionPeriod(clip.get()));
  }
}

TEST_F(AccessClipTest, AnEventBasedPeriodIsConvertedBothWays) {
  AccessQdnClip clip = create();
  KQAPI_Access::KQClip_EnableEBRWithPeriod(clip.get(), 1001);
  EXPECT_EQ(2, _KQClip_GetEBRPeriod(clip.get()));
  EXPECT_EQ(2000, KQAPI_Access::KQClip_GetEBRPeriod(clip.get()));
  EXPECT_TRUE(KQAPI_Access::KQClip_IsEBREnabled(clip.get()));
}

// The core's mutable-attribute and hold setters do not throw: they leave
// their failure as the thread's last error, which the call layer converts.
TEST_F(AccessClipTest, AFailureTheCoreOnlyRecordsIsConverted) {
  AccessQdnClip clip = create();
  _KQClip_SetMutableAttribute(clip.get(), "state", "");
  ASSERT_EQ(KQ_PARAM_ERR, _KQPool_GetLastError()) << "recorded, not thrown";

  const struct {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"empty mutable value", [&] { KQAPI_Access::KQClip_SetMutableAttribute(clip.get(), "state", ""); }},
      {"empty mutable name", [&] { KQAPI_Access::KQClip_DeleteMutableAttribute(clip.get(), ""); }},
      {"empty hold id", [&] { KQAPI_Access::KQClip_SetRetentionHold(clip.get(), 1, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kAccessClipInvalidParam, vimStatusOf(c.call));
  }
}

TEST_F(AccessClipTest, AMutableAttributeIsSetReadAndDeleted) {
  AccessQdnClip clip = create();
  KQAPI_Access::KQClip_SetMutableAttribute(clip.get(), "state", "open");
  char value[512] = {};
  int length = sizeof value;
  KQAPI_Access::KQClip_GetMutableAttribute(clip.get(), "state", sizeof value, value, &length);
  EXPECT_STREQ("open", value);
  EXPECT_EQ(5, length);
  KQAPI_Access::KQClip_DeleteMutableAttribute(clip.get(), "state");
  KQStringBuffer after;
  KQAPI_Access::KQClip_GetMutableAttributeDirect(clip.get(), "state", after);
  EXPECT_TRUE(after.isEmpty());

  KQAPI_Access::KQClip_SetMutableAttributeDirect(clip.get(), "state", "closed");
  KQAPI_Access::KQClip_GetMutableAttributeDirect(clip.get(), "state", after);
  EXPECT_STREQ("closed", after.toStringConst());
}

// The direct deletion asks the clip to delete only what it holds: an absent
// attribute leaves the clip's pending changes as they were.
TEST_F(AccessClipTest, TheDirectDeletionOfAnAbsentAttributeChangesNothing) {
  AccessQdnClip clip = create();
  KQAPI_Access::KQClip_DeleteMutableAttributeDirect(clip.get(), "absent");
  EXPECT_EQ(0, clip->IsMutableMetadataModified());
  KQHashMap changed;
  KQHashMap removed;
  clip->getPendingMutableMetadata(changed, removed);
  EXPECT_EQ(0, removed.size());

  KQAPI_Access::KQClip_SetMutableAttributeDirect(clip.get(), "present", "yes");
  KQAPI_Access::KQClip_DeleteMutableAttributeDirect(clip.get(), "present");
  clip->getPendingMutableMetadata(changed, removed);
  EXPECT_NE(nullptr, removed.getValue("present")) << "a held attribute is deleted";
}

// Close, FetchNext and GetTopTag leave a null clip alone; every other row
// hands it to the core, whose refusal arrives converted.
TEST_F(AccessClipTest, ANullClipIsLeftAloneOrRefusedByTheCore) {
  KQAPI_Access::KQClip_Close(nullptr);
  EXPECT_EQ(nullptr, KQAPI_Access::KQClip_FetchNext(nullptr));
  EXPECT_EQ(nullptr, KQAPI_Access::KQClip_GetTopTag(nullptr));

  const struct {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"Write", [] { KQAPI_Access::KQClip_Write(nullptr, nullptr, 1); }},
      {"SetRetentionPeriod", [] { KQAPI_Access::KQClip_SetRetentionPeriod(nullptr, 1000); }},
      {"GetRetentionPeriod", [] { KQAPI_Access::KQClip_GetRetentionPeriod(nullptr); }},
      {"SetMutableAttribute", [] { KQAPI_Access::KQClip_SetMutableAttribute(nullptr, "state", "open"); }},
      {"SetDescriptionAttribute", [] { KQAPI_Access::KQClip_SetDescriptionAttribute(nullptr, "owner", "alice"); }},
      {"IsEBREnabled", [] { KQAPI_Access::KQClip_IsEBREnabled(nullptr); }},
      {"SetRetentionHold", [] { KQAPI_Access::KQClip_SetRetentionHold(nullptr, 1, "hold"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kAccessClipWrongReference, vimStatusOf(c.call));
  }
}

TEST_F(AccessClipTest, DescriptionAttributesAreSetCountedReadAndRemoved) {
  AccessQdnClip clip = create();
  const int before = KQAPI_Access::KQClip_GetNumDescriptionAttributes(clip.get());
  KQAPI_Access::KQClip_SetDescriptionAttribute(clip.get(), "owner", "alice");
  EXPECT_EQ(before + 1, KQAPI_Access::KQClip_GetNumDescriptionAttributes(clip.get()));
  KQStringBuffer name;
  KQStringBuffer value;
  KQAPI_Access::KQClip_GetDescriptionAttributeIndex(clip.get(), before, name, value);
  EXPECT_STREQ("owner", name.toStringConst());
  EXPECT_STREQ("alice", value.toStringConst());
  KQAPI_Access::KQClip_RemoveDescriptionAttribute(clip.get(), "owner");
  EXPECT_EQ(before, KQAPI_Access::KQClip_GetNumDescriptionAttributes(clip.get()));
}

TEST_F(AccessClipTest, AHoldIsSetAndRead) {
  AccessQdnClip clip = create();
  EXPECT_FALSE(KQAPI_Access::KQClip_GetRetentionHold(clip.get()));
  KQAPI_Access::KQClip_SetRetentionHold(clip.get(), 1, "case-17");
  EXPECT_TRUE(KQAPI_Access::KQClip_GetRetentionHold(clip.get()));
}

}  // namespace
