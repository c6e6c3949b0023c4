// The tag operations of the call layer against the embedded cluster: the tag
// tree, attributes of each kind, and the partial blob transfers, which answer
// the bytes the core moved through the stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "AccessQdnPool.h"
#include "KQAPI_Access.h"
#include "KQError.h"
#include "KQClipIDAPI.h"
#include "KQClipTagAPI.h"
#include "KQStreamAPI.h"
#include "KQStringBuffer.h"
#include "LogCapture.h"
#include "VIM_TestStatus.h"

namespace {

// Statuses of the converted failures seen below.
constexpr int kAccessTagFieldNotFound = 1013;
// Null handles are expected to come back as the core's own KQ_WRONG_REFERENCE_ERR, so the test
// reuses that constant instead of a literal number.
constexpr int kAccessTagWrongReference = KQ_WRONG_REFERENCE_ERR;

// Every test starts from a new clip named "access-tag" whose top tag has one child named "item";
// mTop holds the top tag and mTag holds that child.
class AccessTagTest : public AccessQdnPoolTest {
 protected:
  void SetUp() override {
    AccessQdnPoolTest::SetUp();
    mClip.reset(KQAPI_Access::KQClip_Create(mPool, "access-tag"));
    mTop.reset(KQAPI_Access::KQClip_GetTopTag(mClip.get()));
    mTag.reset(KQAPI_Access::KQTag_Create(mTop.get(), "item"));
    // An ASSERT in SetUp stops the test before its body runs, so the bodies can use mTag without
    // checking it.
    ASSERT_NE(nullptr, mTag.get());
  }
  // Handles are released in the reverse order of their creation: tags first, then their clip, and
  // only then does the base fixture tear down the pool.
  void TearDown() override {
    mTag.reset();
    mTop.reset();
    mClip.reset();
    AccessQdnPoolTest::TearDown();
  }

  AccessQdnClip mClip;
  AccessQdnTag mTop;
  AccessQdnTag mTag;
};

TEST_F(AccessTagTest, TheTreeIsWalkedAndNamed) {
  // This reaches the "item" child made in SetUp through a second handle, not through mTag.
  AccessQdnTag child(KQAPI_Access::KQTag_GetFirstChild(mTop.get()));
  ASSERT_NE(nullptr, child.get());
  char name[512] = {};
  // The same buffer size is passed both as the size argument and as the starting value of length;
  // only the returned text is checked.
  int length = sizeof name;
  KQAPI_Access::KQTag_GetTagName(child.get(), sizeof name, name, &length);
  EXPECT_STREQ("item", name);
  // With only one child there is no next or previous sibling, while the parent (the top tag)
  // exists.
  EXPECT_EQ(nullptr, AccessQdnTag(KQAPI_Access::KQTag_GetSibling(child.get())).get());
  EXPECT_EQ(nullptr, AccessQdnTag(KQAPI_Access::KQTag_GetPrevSibling(child.get())).get());
  EXPECT_NE(nullptr, AccessQdnTag(KQAPI_Access::KQTag_GetParent(child.get())).get());

  // Copying mTag under mTop adds a second child after "item", so the first child now has a
  // sibling.
  AccessQdnTag copy(KQAPI_Access::KQTag_Copy(mTag.get(), mTop.get(), 0));
  ASSERT_NE(nullptr, copy.get());
  EXPECT_NE(nullptr, AccessQdnTag(KQAPI_Access::KQTag_GetSibling(child.get())).get()) << "the copy follows";
  // The deletion ends the handle.
  KQAPI_Access::KQTag_Delete(copy.release());
  // Once the copy is deleted, the only child again has no sibling.
  EXPECT_EQ(nullptr, AccessQdnTag(KQAPI_Access::KQTag_GetSibling(child.get())).get());
}

TEST_F(AccessTagTest, AttributesOfEachKindAreSetAndReadBack) {
  // The value holds a two-byte character and a '%', and both must come back unchanged.
  KQAPI_Access::KQTag_SetStringAttribute(mTag.get(), "text", "caf\xc3\xa9 100%");
  // 9000000000 does not fit in 32 bits, so the read below shows that the long attribute keeps 64
  // bits.
  KQAPI_Access::KQTag_SetLongAttribute(mTag.get(), "long", 9000000000LL);
  KQAPI_Access::KQTag_SetBoolAttribute(mTag.get(), "bool", 1);
  KQAPI_Access::KQTag_SetDoubleAttribute(mTag.get(), "double", 2.5);

  char text[512] = {};
  int length = sizeof text;
  KQAPI_Access::KQTag_GetStringAttribute(mTag.get(), "text", sizeof text, text, &length);
  EXPECT_STREQ("caf\xc3\xa9 100%", text);
  EXPECT_EQ(9000000000LL, KQAPI_Access::KQTag_GetLongAttribute(mTag.get(), "long"));
  EXPECT_TRUE(KQAPI_Access::KQTag_GetBoolAttribute(mTag.get(), "bool"));
  EXPECT_EQ(2.5, KQAPI_Access::KQTag_GetDoubleAttribute(mTag.get(), "double"));
  // One attribute of each of the four kinds was set, so the count is 4.
  EXPECT_EQ(4, KQAPI_Access::KQTag_GetNumAttributes(mTag.get()));

  KQStringBuffer name;
  KQStringBuffer value;
  // Index 1 is answered by "long", the second attribute set, and its value comes back as decimal
  // text.
  KQAPI_Access::KQTag_GetIndexAttribute(mTag.get(), 1, name, value);
  EXPECT_STREQ("long", name.toStringConst());
  EXPECT_STREQ("9000000000", value.toStringConst());

  KQAPI_Access::KQTag_RemoveAttribute(mTag.get(), "long");
  // Removing "long" leaves the other three attributes.
  EXPECT_EQ(3, KQAPI_Access::KQTag_GetNumAttributes(mTag.get()));
}

TEST_F(AccessTagTest, AMissingAttributeOrANullTagIsRefused) {
  const struct {
    const char* what;
    std::function<void()> call;
    int status;
  } cases[] = {
      {"missing long", [&] { KQAPI_Access::KQTag_GetLongAttribute(mTag.get(), "none"); }, kAccessTagFieldNotFound},
      {"missing double", [&] { KQAPI_Access::KQTag_GetDoubleAttribute(mTag.get(), "none"); },
       kAccessTagFieldNotFound},
      {"null tag, routed", [] { KQAPI_Access::KQTag_SetLongAttribute(nullptr, "long", 1); }, kAccessTagWrongReference},
      {"null tag, direct", [] { KQAPI_Access::KQTag_SetDoubleAttribute(nullptr, "double", 1.0); },
       kAccessTagWrongReference},
  };
  // vimStatusOf runs each call and answers its status (0 for a call that succeeds, as other tests
  // expect), and SCOPED_TRACE names the case when a check fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status, vimStatusOf(c.call));
  }
}

// The copy line keeps the text readers know, without its closing parenthesis;
// a caller's '%' reaches the line as it is, not as a conversion.
TEST_F(AccessTagTest, TheLinesKeepTheirTexts) {
  // The log is captured at API level, so the start lines of the calls below can be matched as
  // text.
  LogCapture log(KQLogging::LEVEL_LOG, KQLogging::API);
  // A third argument of 3 gives the logged argument list a known ending, ", 3".
  AccessQdnTag copy(KQAPI_Access::KQTag_Copy(mTag.get(), mTop.get(), 3));
  KQAPI_Access::KQTag_SetStringAttribute(mTag.get(), "rate", "5%");
  // A null attribute name is refused with some non-zero status, but its start line is still
  // logged, ending in "<null>".
  EXPECT_NE(0, vimStatusOf([&] { KQAPI_Access::KQTag_RemoveAttribute(mTag.get(), nullptr); }));
  char tags[64];
  // The tag pointers are printed with %p; the expected line assumes the log formats them the same
  // way.
  snprintf(tags, sizeof tags, "%p, %p", static_cast<void*>(mTag.get()), static_cast<void*>(mTop.get()));
  EXPECT_TRUE(log.contains("[KQAPI_Access] Start KQTag_Copy(" + std::string(tags) + ", 3"));
  // The copy line is expected to lack its closing parenthesis, so the form with ")" must not
  // appear.
  EXPECT_FALSE(log.contains("[KQAPI_Access] Start KQTag_Copy(" + std::string(tags) + ", 3)"));
  // The tag argument appears as "-" and the caller's "5%" appears as written.
  EXPECT_TRUE(log.contains("[KQAPI_Access] Start KQTag_SetStringAttribute(-, \"rate\", \"5%\")"));
  EXPECT_TRUE(log.contains(", <null>)"));
}

// The transfers answer what moved through the stream: the bytes a part
// took, the bytes of a window read from a stored clip, nothing for an empty
// window.
TEST_F(AccessTagTest, APartialTransferAnswersTheBytesItMoved) {
  char data[] = "0123456789abcdef";
  // strlen leaves out the terminator, so the size is 16.
  const long long size = static_cast<long long>(strlen(data));
  AccessQdnStream part(KQAPI_Access::KQStream_CreateBufferForInput(data, static_cast<unsigned long>(size)));
  // A partial write at offset 0 answers the 16 bytes it took from the input stream.
  EXPECT_EQ(size, KQAPI_Access::KQTag_BlobWritePartial(mTag.get(), part.get(), 0));

  // KQClip_Write fills this buffer with the stored clip's address text, and KQClip_Open uses that
  // text below.
  char id[kContentAddressTextSize] = {};
  {
    // In this scope the tag and top handles are reset before the write, and the clip handle ends
    // when the scope closes, so the reads below go through a clip opened again from id.
    AccessQdnClip clip(KQAPI_Access::KQClip_Create(mPool, "access-blob"));
    AccessQdnTag top(KQAPI_Access::KQClip_GetTopTag(clip.get()));
    AccessQdnTag tag(KQAPI_Access::KQTag_Create(top.get(), "whole"));
    AccessQdnStream source(KQAPI_Access::KQStream_CreateBufferForInput(data, static_cast<unsigned long>(size)));
    // The whole blob is stored with _KQTag_BlobWrite so that the partial reads have known content
    // to cut windows from.
    _KQTag_BlobWrite(tag.get(), source.get(), 0);
    tag.reset();
    top.reset();
    KQAPI_Access::KQClip_Write(clip.get(), id, 1);
  }
  AccessQdnClip stored(KQAPI_Access::KQClip_Open(mPool, id));
  AccessQdnTag top(KQAPI_Access::KQClip_GetTopTag(stored.get()));
  AccessQdnTag whole(KQAPI_Access::KQTag_GetFirstChild(top.get()));
  ASSERT_NE(nullptr, whole.get());
  const struct {
    long long offset;
    long long length;
    const char* bytes;
  } cases[] = {{0, 4, "0123"}, {10, 6, "abcdef"}, {4, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    char out[32] = {};
    // The 32-byte output buffer is larger than any window, so the answer depends only on the
    // window and not on the sink's room.
    AccessQdnStream sink(KQAPI_Access::KQStream_CreateBufferForOutput(out, sizeof out));
    const long long moved = KQAPI_Access::KQTag_BlobReadPartial(whole.get(), sink.get(), c.offset, c.length);
    // The answer of the call decides how many bytes of out are compared; for the empty window it
    // must be 0 to match "".
    EXPECT_EQ(std::string(c.bytes), std::string(out, static_cast<size_t>(moved)));
  }
}

// Without a stream there is no position to read: the core refuses the
// transfer and the refusal arrives converted.
TEST_F(AccessTagTest, APartialTransferWithoutAStreamIsRefusedByTheCore) {
  // Without a stream, both the partial read and the partial write are refused with the
  // wrong-reference status.
  EXPECT_EQ(kAccessTagWrongReference,
            vimStatusOf([&] { KQAPI_Access::KQTag_BlobReadPartial(mTag.get(), nullptr, 0, 4); }));
  EXPECT_EQ(kAccessTagWrongReference,
            vimStatusOf([&] { KQAPI_Access::KQTag_BlobWritePartial(mTag.get(), nullptr, 0); }));
}

}  // namespace
