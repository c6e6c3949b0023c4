// The clip and tag family of the flat functions: their checks in order with
// texts and trace lines, the last error they clear or leave, the custom
// metadata of the environment, and clips made, written, opened, walked, read
// raw and removed through them on a pool of the test cluster.
#include "KQClipTagAPI.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>

#include "APITestSupport.h"
#include "BlobStreamSupport.h"
#include "ClipTestSupport.h"
#include "CloudTestSupport.h"
#include "KQClip.h"
#include "KQHashMap.h"
#include "KQPool.h"
#include "KQTag.h"
#include "PatternBytes.h"
#include "TestFiles.h"
#include "TransactionTestSupport.h"
#include "testcluster/TestCluster.h"

namespace {

using apitest::Failure;
using apitest::failureOf;
using apitest::kParameter;
using apitest::kWrongReference;
using apitest::lastError;

// A refused top-tag copy carries kNotSupported, and an id that does not fit the caller's buffer
// carries kOutOfBounds.
const int kNotSupported = -10012;
const int kOutOfBounds = -10026;
// A check without text leaves the exception's message empty.
const char kNoMessage[] = "";

// Clip ids as the test cluster would name a clip: 27 characters with 'e' at
// the kind position.
const char kSomeClipID[] = "0123456789ABCeDEFGHIJKLMNOP";

// A failing call: the failure it raises, and the last error left to the
// caller.
struct ClipTagCheckCase {
  // what labels the row in failure output; failure holds the code, message and last trace line the
  // call must raise.
  const char* what;
  std::function<void()> call;
  Failure failure;
};

template <size_t N>
void expectFailures(const ClipTagCheckCase (&cases)[N]) {
  // Each row starts from a planted last error, so the check after the call shows that the failure
  // is raised without overwriting the error the caller already had.
  for (const ClipTagCheckCase& row : cases) {
    apitest::setSomeLastError();
    EXPECT_EQ(row.failure, failureOf(row.call)) << row.what;
    EXPECT_EQ(-10002, lastError().code) << row.what << ": a failure leaves the last error to the caller";
  }
}

class ClipTagAPITest : public clustertest::CloudSettingsTest {
protected:
  // testCluster is declared before pool, so it is running before the pool connects to node 0 and
  // outlives the pool.
  ClipTagAPITest() : pool(cliptest::openPool(testCluster.node(0).address())) {}

  // A clip made through the flat function, closed by the test's end.
  cliptest::OpenClip newClip(const char* name = nullptr) {
    // name may be null; OpenClip closes the clip when the test ends.
    return cliptest::OpenClip(_KQClip_Create(pool.get(), name));
  }

  // A written clip with the tags a (holding b) and c under its top tag; its
  // id.
  std::string writtenClip() {
    // The tree is top with children a and c, and b under a. The top tag is not counted, so the
    // clip reports 3 tags. The two-argument write copies the new id into a buffer of
    // kContentAddressTextSize.
    cliptest::OpenClip clip = newClip("tree");
    KQTag* top = _KQClip_GetTopTag(clip.get());
    KQTag* a = _KQTag_Create(top, "a");
    KQTag* b = _KQTag_Create(a, "b");
    KQTag* c = _KQTag_Create(top, "c");
    for (KQTag* tag : {c, b, a, top}) {
      _KQTag_Close(tag);
    }
    char id[kContentAddressTextSize];
    _KQClip_Write(clip.get(), id);
    return id;
  }

  testcluster::TestCluster testCluster;
  cliptest::OpenPool pool;
};

// The name of a tag, closing it.
std::string nameAndClose(KQTag* tag) {
  if (tag == nullptr) {
    return "<none>";
  }
  KQStringBuffer name;
  tag->GetTagName(name);
  _KQTag_Close(tag);
  return name.toStringConst();
}

// ---- Checks -------------------------------------------------------------------------

TEST_F(ClipTagAPITest, NullHandlesAndTextsAreRefusedWithTheirTextsInOrder) {
  cliptest::OpenClip clip = newClip();
  KQTag* top = _KQClip_GetTopTag(clip.get());
  char buffer[kContentAddressTextSize];
  blobstreams::Sink sink;
  blobstreams::StSinkStream stream(&sink);
  KQBasicGenericStream* s = stream.get();
  KQPool* p = pool.get();
  KQClip* c = clip.get();
  // These rows record no trace line. Rows that do record one spell out the arguments: tag handles
  // show as - whatever their value, the pool as pool even when null, and a null text as NULL.
  const Failure noPool{kWrongReference, "Pool reference is NULL", ""};
  const Failure noClip{kWrongReference, "Clip reference is NULL", ""};
  const Failure noTag{kWrongReference, "Tag reference is NULL", ""};
  const Failure noStream{kWrongReference, "Stream reference is NULL", ""};
  const Failure noParent{kWrongReference, "Parent tag reference is NULL", ""};
  const Failure noID{kParameter, "Content address is NULL", ""};
  // Rows labelled before pass two bad arguments and fix which check runs first: the pool before
  // the id, the id before the stream, and the clip or tag before the destination pool. In a
  // partial write the negative sequence id is checked even before the null tag, and the embedding
  // option only once tag and stream are present.
  const ClipTagCheckCase cases[] = {
      {"create: no pool",
       [&] { _KQClip_Create(nullptr, "n"); },
       {kWrongReference, "Pool reference is NULL", "_KQClip_Create(-,n)"}},
      {"open: no pool before no id", [&] { _KQClip_Open(nullptr, nullptr, 1); }, noPool},
      {"open: no id", [&] { _KQClip_Open(p, nullptr, 1); }, noID},
      {"raw open: no pool", [&] { _KQClip_RawOpen(nullptr, kSomeClipID, s, 0); }, noPool},
      {"raw open: no id before no stream", [&] { _KQClip_RawOpen(p, nullptr, nullptr, 0); }, noID},
      {"raw open: no stream", [&] { _KQClip_RawOpen(p, kSomeClipID, nullptr, 0); }, noStream},
      {"write", [&] { _KQClip_Write(nullptr, buffer, 0); }, noClip},
      {"write with flag 1", [&] { _KQClip_Write(nullptr, buffer); }, noClip},
      {"raw read: no clip", [&] { _KQClip_RawRead(nullptr, s); }, noClip},
      {"raw read: no stream", [&] { _KQClip_RawRead(c, nullptr); }, noStream},
      {"fetch next", [&] { _KQClip_FetchNext(nullptr); }, noClip},
      {"top tag", [&] { _KQClip_GetTopTag(nullptr); }, noClip},
      {"blobs", [&] { _KQClip_GetNumBlobs(nullptr); }, noClip},
      {"tags", [&] { _KQClip_GetNumTags(nullptr); }, noClip},
      {"total size", [&] { _KQClip_GetTotalSize(nullptr); }, noClip},
      {"is modified", [&] { _KQClip_IsModified(nullptr); }, noClip},
      {"pool", [&] { _KQClip_GetPoolRef(nullptr); }, noClip},
      {"clip id: no clip", [&] { _KQClip_GetClipID(nullptr, nullptr); }, noClip},
      {"clip id: no buffer",
       [&] { _KQClip_GetClipID(c, nullptr); },
       {kParameter, "Content address pointer is NULL", ""}},
      {"exists: no pool", [&] { _KQClip_Exists(nullptr, kSomeClipID); }, noPool},
      {"exists: no id", [&] { _KQClip_Exists(p, nullptr); }, noID},
      {"purge: no pool", [&] { _KQClip_Purge(nullptr, kSomeClipID); }, noPool},
      {"purge: no id", [&] { _KQClip_Purge(p, nullptr); }, noID},
      {"delete: no pool",
       [&] { _KQClip_Delete(nullptr, kSomeClipID, "why", 1); },
       {kWrongReference, "Pool reference is NULL", std::string("_KQClip_Delete(pool,") + kSomeClipID + ",why,1)"}},
      {"delete: no id",
       [&] { _KQClip_Delete(p, nullptr, nullptr, 0); },
       {kParameter, "Content address is NULL", "_KQClip_Delete(pool,NULL,NULL,0)"}},
      {"migrate: no clip before no pool",
       [&] { _KQClip_Migrate(nullptr, nullptr); },
       {kWrongReference, "inClip == NULL", ""}},
      {"migrate: no pool", [&] { _KQClip_Migrate(c, nullptr); }, {kWrongReference, "inDestPool == NULL", ""}},
      {"tag create: no parent",
       [&] { _KQTag_Create(nullptr, "x"); },
       {kWrongReference, "Parent tag reference is NULL", "_KQTag_Create(-,x)"}},
      {"tag create: no name",
       [&] { _KQTag_Create(top, nullptr); },
       {kParameter, "Tag name is NULL", "_KQTag_Create(-,NULL)"}},
      {"tag delete", [&] { _KQTag_Delete(nullptr); }, noTag},
      {"tag copy: no tag before no parent", [&] { _KQTag_Copy(nullptr, nullptr, 2); }, noTag},
      {"tag copy: no parent", [&] { _KQTag_Copy(top, nullptr, 2); }, noParent},
      {"tag migrate: no tag before no pool",
       [&] { _KQTag_Migrate(nullptr, nullptr); },
       {kWrongReference, "inTag == NULL", ""}},
      {"tag migrate: no pool", [&] { _KQTag_Migrate(top, nullptr); }, {kWrongReference, "inDestPool == NULL", ""}},
      {"parent", [&] { _KQTag_GetParent(nullptr); }, noTag},
      {"first child", [&] { _KQTag_GetFirstChild(nullptr); }, noTag},
      {"sibling", [&] { _KQTag_GetSibling(nullptr); }, noTag},
      {"previous sibling", [&] { _KQTag_GetPrevSibling(nullptr); }, noTag},
      {"clip of a tag", [&] { _KQTag_GetClipRef(nullptr); }, noTag},
      {"blob write: no tag", [&] { _KQTag_BlobWrite(nullptr, nullptr, 0); }, noTag},
      {"blob write: no stream", [&] { _KQTag_BlobWrite(top, nullptr, 0); }, noStream},
      {"partial write: negative sequence before no tag",
       [&] { _KQTag_BlobWritePartial(nullptr, nullptr, 0, -1); },
       {kParameter, "SequenceID not allowed to be < zero", ""}},
      {"partial write: no tag", [&] { _KQTag_BlobWritePartial(nullptr, s, 0x100, 0); }, noTag},
      {"partial write: no stream before the options", [&] { _KQTag_BlobWritePartial(top, nullptr, 0x100, 0); },
       noStream},
      {"partial write: embedding",
       [&] { _KQTag_BlobWritePartial(top, s, 0x100, 0); },
       {kParameter, "KQ_OPTION_EMBED_DATA not allowed with this function", ""}},
      {"blob read: no tag", [&] { _KQTag_BlobRead(nullptr, s, 0); }, noTag},
      {"blob read: no stream", [&] { _KQTag_BlobRead(top, nullptr, 0); }, noStream},
      {"partial read: no tag", [&] { _KQTag_BlobReadPartial(nullptr, s, 0, 1, 0); }, noTag},
      {"partial read: no stream", [&] { _KQTag_BlobReadPartial(top, nullptr, 0, 1, 0); }, noStream},
      {"blob exists", [&] { _KQTag_BlobExists(nullptr); }, noTag},
      {"blob purge", [&] { _KQTag_BlobPurge(nullptr); }, noTag},
      {"blob size", [&] { _KQTag_GetBlobSize(nullptr); }, noTag},
  };
  expectFailures(cases);
  _KQTag_Close(top);
}

// Closing a null handle is no failure: the planted last error is reset to 0.
TEST_F(ClipTagAPITest, ClosingNullHandlesReturnsAndClearsTheLastError) {
  apitest::setSomeLastError();
  _KQClip_Close(nullptr);
  EXPECT_EQ(0, lastError().code);
  apitest::setSomeLastError();
  _KQTag_Close(nullptr);
  EXPECT_EQ(0, lastError().code);
}

TEST_F(ClipTagAPITest, AClipIDThatIsNoIDIsRefusedBeforeTheStream) {
  // The malformed id is refused with a parameter failure although the stream is null as well, so
  // the id is validated first. The second id below has a at the kind position where kSomeClipID
  // has e.
  EXPECT_EQ(kParameter, failureOf([&] { _KQClip_RawOpen(pool.get(), "not an id", nullptr, 0); }).code);
  for (const char* id : {"short", "0123456789ABCaDEFGHIJKLMNOP"}) {
    EXPECT_EQ(kParameter, failureOf([&] { _KQClip_Open(pool.get(), id, 1); }).code) << id;
    EXPECT_EQ(kParameter, failureOf([&] { _KQClip_Exists(pool.get(), id); }).code) << id;
  }
}

TEST_F(ClipTagAPITest, ADeleteReasonOf16kBytesIsTakenAndOneByteMoreRefusedWithTheTraceLine) {
  // kMaxDeleteReasonBytes is the limit the message calls 16k; the refusal's trace line carries the
  // whole over-long reason.
  const std::string longest(static_cast<size_t>(kMaxDeleteReasonBytes), 'r');
  const std::string tooLong = longest + "r";
  const std::string id = writtenClip();
  Failure refused = failureOf([&] { _KQClip_Delete(pool.get(), id.c_str(), tooLong.c_str(), 0); });
  EXPECT_EQ(kParameter, refused.code);
  EXPECT_EQ("Reason for delete exceeds maximum size (16k bytes)", refused.message);
  EXPECT_EQ("_KQClip_Delete(pool," + id + "," + tooLong + ",0)", refused.trace);
  // A privileged delete (flag 1) requires a reason, whereas flag 0 accepts a null one, as the end
  // of this test shows.
  EXPECT_EQ(Failure({kParameter, "Reason for privileged delete is NULL", "_KQClip_Delete(pool," + id + ",NULL,1)"}),
            failureOf([&] { _KQClip_Delete(pool.get(), id.c_str(), nullptr, 1); }));
  EXPECT_EQ(1, _KQClip_Exists(pool.get(), id.c_str())) << "refused deletes delete nothing";

  apitest::setSomeLastError();
  // The longest reason is accepted, and the successful delete clears the planted last error.
  _KQClip_Delete(pool.get(), id.c_str(), longest.c_str(), 0);
  EXPECT_EQ(0, lastError().code);
  EXPECT_EQ(0, _KQClip_Exists(pool.get(), id.c_str()));

  const std::string other = writtenClip();
  _KQClip_Delete(pool.get(), other.c_str(), nullptr, 0);
  EXPECT_EQ(0, _KQClip_Exists(pool.get(), other.c_str())) << "no reason: an empty one";
}

TEST_F(ClipTagAPITest, TagNamesOfUpTo1024BytesPassTheFrame) {
  cliptest::OpenClip clip = newClip();
  KQTag* top = _KQClip_GetTopTag(clip.get());
  // A name of exactly kMaxTagNameBytes is accepted. One byte more is refused with a parameter
  // failure, no message, and a trace line holding the name.
  const std::string longest(static_cast<size_t>(kMaxTagNameBytes), 't');
  apitest::setSomeLastError();
  KQTag* tag = _KQTag_Create(top, longest.c_str());
  ASSERT_NE(nullptr, tag);
  EXPECT_EQ(0, lastError().code);
  EXPECT_EQ(longest, nameAndClose(tag));

  const std::string tooLong = longest + "t";
  EXPECT_EQ(Failure({kParameter, kNoMessage, "_KQTag_Create(-," + tooLong + ")"}),
            failureOf([&] { _KQTag_Create(top, tooLong.c_str()); }));
  // The top tag is not counted, so 1 is the tag made from the longest name alone.
  EXPECT_EQ(1, _KQClip_GetNumTags(clip.get())) << "the refused name made no tag";
  _KQTag_Close(top);
}

TEST_F(ClipTagAPITest, TheTopTagIsCopiedOnlyWithChildrenItHas) {
  cliptest::OpenClip clip = newClip();
  cliptest::OpenClip target = newClip();
  KQTag* top = _KQClip_GetTopTag(clip.get());
  KQTag* targetTop = _KQClip_GetTopTag(target.get());
  // The message depends on the flags: without kCopyChildren the copy is refused as being without
  // children, with it on an empty top as having none. After a child is added, kCopyBlobs alone is
  // still refused, so a top-tag copy needs kCopyChildren.
  EXPECT_EQ(Failure({kNotSupported, "Can't copy toptag without children", ""}),
            failureOf([&] { _KQTag_Copy(top, targetTop, 0); }));
  EXPECT_EQ(Failure({kNotSupported, "Can't copy toptag that does not have children", ""}),
            failureOf([&] { _KQTag_Copy(top, targetTop, KQTag::kCopyChildren); }));

  _KQTag_Close(_KQTag_Create(top, "child"));
  EXPECT_EQ(Failure({kNotSupported, "Can't copy toptag without children", ""}),
            failureOf([&] { _KQTag_Copy(top, targetTop, KQTag::kCopyBlobs); }));
  // The handle is closed only if the copy hands one back; the check after reads the result in the
  // target clip instead.
  KQTag* copy = _KQTag_Copy(top, targetTop, KQTag::kCopyChildren);
  if (copy != nullptr) {
    _KQTag_Close(copy);
  }
  EXPECT_EQ("child", nameAndClose(_KQTag_GetFirstChild(targetTop)));

  // A tag that is not the top tag is copied without its children.
  KQTag* child = _KQTag_GetFirstChild(top);
  _KQTag_Close(_KQTag_Create(child, "grandchild"));
  // Copied with flag 0, a non-top tag arrives without its grandchild. The target then holds two
  // tags named child: one from the top-tag copy and this one.
  EXPECT_EQ("child", nameAndClose(_KQTag_Copy(child, targetTop, 0)));
  _KQTag_Close(child);
  EXPECT_EQ(2, _KQClip_GetNumTags(target.get())) << "two copies of child, no grandchild";
  _KQTag_Close(top);
  _KQTag_Close(targetTop);
}

TEST_F(ClipTagAPITest, ATagsLinkedDataIsMigratedIntoAnotherPool) {
  testcluster::TestCluster target;
  cliptest::OpenPool other(cliptest::openPool(target.node(0).address()));
  cliptest::OpenClip clip = newClip();
  KQTag* top = _KQClip_GetTopTag(clip.get());
  KQTag* tag = _KQTag_Create(top, "data");
  // blobAddress derives the address the bytes are stored under. The target cluster lacks that
  // address until the migrate copies the tag's data across.
  const std::string bytes = testsupport::patternText(5000);
  blobstreams::StSourceStream source(bytes);
  _KQTag_BlobWrite(tag, source.get(), 0);
  const std::string address = transactiontest::blobAddress(bytes);
  EXPECT_FALSE(target.engine().store().objects().contains(testcluster::ObjectKind::kBlob, address));
  _KQTag_Migrate(tag, other.get());
  EXPECT_TRUE(target.engine().store().objects().contains(testcluster::ObjectKind::kBlob, address));
  _KQTag_Close(tag);
  _KQTag_Close(top);
}

// ---- Clip ids out ------------------------------------------------------------------------

TEST(ClipIDOutTest, AnIDLongerThanTheBufferIsRefusedAndTheBufferLeft) {
  // The buffer has one byte past kContentAddressTextSize, filled with z, to show the longest id
  // and its terminator stay inside the first kContentAddressTextSize bytes.
  const std::string longest(static_cast<size_t>(kContentAddressMaxLength), 'A');
  char buffer[kContentAddressTextSize + 1];
  memset(buffer, 'z', sizeof(buffer));
  copy_clip_id_out(longest.c_str(), buffer);
  EXPECT_EQ(longest, buffer);
  EXPECT_EQ('z', buffer[kContentAddressTextSize]) << "nothing past the terminator";

  memset(buffer, 'z', sizeof(buffer));
  const std::string tooLong = longest + "A";
  // One character too many is refused before anything is written, so every byte, terminator
  // position included, stays z.
  EXPECT_EQ(kOutOfBounds, failureOf([&] { copy_clip_id_out(tooLong.c_str(), buffer); }).code);
  for (char byte : buffer) {
    ASSERT_EQ('z', byte) << "the buffer is untouched";
  }
}

// ---- Custom metadata of the environment ------------------------------------------------

TEST_F(ClipTagAPITest, TheEnvironmentNamesTheItemsANewClipCarries) {
  // The variable lists item names separated by commas. A name whose variable is unset is skipped,
  // so only CTAPI_SET_ITEM appears, carrying its variable's value.
  testsupport::ScopedEnv list(kCustomMetadataVariable, "CTAPI_UNSET_ITEM,CTAPI_SET_ITEM");
  testsupport::ScopedEnv unset("CTAPI_UNSET_ITEM", nullptr);
  testsupport::ScopedEnv set("CTAPI_SET_ITEM", "value of the second");
  cliptest::OpenClip clip = newClip();
  KQHashMap items;
  clip->cacheCustomMetadata(&items);
  ASSERT_EQ(1, items.size());
  EXPECT_STREQ("CTAPI_SET_ITEM", items.getName(0));
  EXPECT_STREQ("value of the second", items.getValue(0));
}

TEST_F(ClipTagAPITest, WithoutTheVariableOrANameANewClipIsTheTemplates) {
  // With the variable unset and no name given, the flat create yields the same name as
  // KQClip::Create with none, carries no custom items, and reports itself modified.
  testsupport::ScopedEnv list(kCustomMetadataVariable, nullptr);
  cliptest::OpenClip plain(KQClip::Create(pool.get(), nullptr));
  cliptest::OpenClip clip = newClip();
  KQStringBuffer expected, name;
  plain->GetName(expected);
  clip->GetName(name);
  EXPECT_STREQ(expected.toStringConst(), name.toStringConst());
  KQHashMap items;
  clip->cacheCustomMetadata(&items);
  EXPECT_EQ(0, items.size());
  EXPECT_EQ(1, _KQClip_IsModified(clip.get()));
}

// ---- Clips end to end ------------------------------------------------------------------------

TEST_F(ClipTagAPITest, AWrittenClipIsFoundOpenedAndWalkedInBothForms) {
  const std::string id = writtenClip();
  EXPECT_EQ(1, _KQClip_Exists(pool.get(), id.c_str()));

  // Modes 1 and 2 both open the clip; mode 3, tried at the end, is refused.
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    apitest::setSomeLastError();
    cliptest::OpenClip clip(_KQClip_Open(pool.get(), id.c_str(), mode));
    EXPECT_EQ(0, lastError().code);
    EXPECT_EQ(pool.get(), _KQClip_GetPoolRef(clip.get()));
    EXPECT_EQ(0, _KQClip_IsModified(clip.get()));
    char again[kContentAddressTextSize];
    _KQClip_GetClipID(clip.get(), again);
    EXPECT_EQ(id, again);
    EXPECT_EQ(0, _KQClip_GetNumBlobs(clip.get()));
    EXPECT_EQ(0, _KQClip_GetTotalSize(clip.get()));
    // The top tag is not counted: a, b and c make 3, and with no blobs the total size is 0.
    EXPECT_EQ(3, _KQClip_GetNumTags(clip.get()));
    // A flat clip hands out its tags one after the other, starting with the
    // top tag's place; a tree is walked from its start.
    std::string fetched = mode == 1 ? "" : nameAndClose(_KQClip_GetTopTag(clip.get()));
    // Both forms must yield a, b, c in that order: a's child b comes before a's sibling c.
    for (KQTag* tag = _KQClip_FetchNext(clip.get()); tag != nullptr; tag = _KQClip_FetchNext(clip.get())) {
      fetched += nameAndClose(tag);
    }
    EXPECT_EQ("abc", fetched);
  }
  EXPECT_EQ(-10002, failureOf([&] { _KQClip_Open(pool.get(), id.c_str(), 3); }).code) << "the clip refuses other modes";
}

TEST_F(ClipTagAPITest, ATreeIsNavigatedFromItsTopTag) {
  const std::string id = writtenClip();
  // The links follow the tree writtenClip built: a is top's first child, c is a's sibling, and b
  // is a's child.
  cliptest::OpenClip clip(_KQClip_Open(pool.get(), id.c_str(), 1));
  KQTag* top = _KQClip_GetTopTag(clip.get());
  EXPECT_EQ(clip.get(), _KQTag_GetClipRef(top));
  KQTag* a = _KQTag_GetFirstChild(top);
  KQTag* c = _KQTag_GetSibling(a);
  EXPECT_EQ("a", nameAndClose(_KQTag_GetPrevSibling(c)));
  EXPECT_EQ("<none>", nameAndClose(_KQTag_GetSibling(c)));
  EXPECT_EQ("b", nameAndClose(_KQTag_GetFirstChild(a)));
  KQTag* parent = _KQTag_GetParent(a);
  EXPECT_TRUE(parent->isTopTag());
  for (KQTag* tag : {parent, c, a, top}) {
    _KQTag_Close(tag);
  }
}

TEST_F(ClipTagAPITest, AWriteCopiesTheIDOnlyIntoABufferGiven) {
  cliptest::OpenClip clip = newClip("no buffer");
  apitest::setSomeLastError();
  // A null buffer is allowed. The write still stores the clip and clears the last error, and the
  // id can be read afterwards.
  _KQClip_Write(clip.get(), nullptr, 1);
  EXPECT_EQ(0, lastError().code);
  EXPECT_EQ(0, _KQClip_IsModified(clip.get()));
  char id[kContentAddressTextSize];
  _KQClip_GetClipID(clip.get(), id);
  EXPECT_EQ(1, _KQClip_Exists(pool.get(), id));

  char written[kContentAddressTextSize];
  // Writing again with nothing changed returns the same id.
  _KQClip_Write(clip.get(), written, 0);
  EXPECT_STREQ(id, written) << "an unchanged clip keeps its id";
}

TEST_F(ClipTagAPITest, TheFlagOfAWriteRecordsTheIDAChangedClipHadAndTheShortFormSetsIt) {
  const std::string id = writtenClip();
  // Both flags give the changed clip a new id. Only flag 1 records the old id in prev.clip; flag 0
  // leaves it empty.
  for (unsigned char flag : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(flag));
    cliptest::OpenClip clip(_KQClip_Open(pool.get(), id.c_str(), 1));
    KQTag* top = _KQClip_GetTopTag(clip.get());
    _KQTag_Close(_KQTag_Create(top, "more"));
    _KQTag_Close(top);
    EXPECT_EQ(1, _KQClip_IsModified(clip.get()));
    char written[kContentAddressTextSize];
    // Flag 1 goes through the short form, so a match shows that form writes with flag 1.
    if (flag == 1) {
      _KQClip_Write(clip.get(), written);
    } else {
      _KQClip_Write(clip.get(), written, flag);
    }
    EXPECT_STRNE(id.c_str(), written);
    EXPECT_EQ(flag == 1 ? id : std::string(), cliptest::item(*clip, "prev.clip"));
  }
}

TEST_F(ClipTagAPITest, ARawReadClipIsRawOpenedUnderItsIDAndPurged) {
  const std::string id = writtenClip();
  blobstreams::Sink sink;
  {
    cliptest::OpenClip clip(_KQClip_Open(pool.get(), id.c_str(), 1));
    blobstreams::StSinkStream out(&sink);
    // The raw bytes are captured into sink, and the clip is closed at the block's end, before they
    // are reopened.
    _KQClip_RawRead(clip.get(), out.get());
  }
  ASSERT_FALSE(sink.data.empty());
  blobstreams::StSourceStream in(sink.data);
  apitest::setSomeLastError();
  // The bytes are reopened under the original id; the result is marked raw-opened and has the same
  // three tags.
  cliptest::OpenClip raw(_KQClip_RawOpen(pool.get(), id.c_str(), in.get(), 0));
  EXPECT_EQ(0, lastError().code);
  EXPECT_EQ(1, raw->IsRawOpened());
  EXPECT_EQ(3, _KQClip_GetNumTags(raw.get()));
  raw.reset();

  _KQClip_Purge(pool.get(), id.c_str());
  EXPECT_EQ(0, _KQClip_Exists(pool.get(), id.c_str()));
  // The purge removes the stored clip itself: Exists reads 0 and an open fails with -10021.
  EXPECT_EQ(-10021, failureOf([&] { _KQClip_Open(pool.get(), id.c_str(), 1); }).code);
}

TEST_F(ClipTagAPITest, ADeletedTagLeavesItsClip) {
  cliptest::OpenClip clip = newClip();
  KQTag* top = _KQClip_GetTopTag(clip.get());
  _KQTag_Close(_KQTag_Create(top, "keep"));
  // Deleting the second tag removes it from the clip, so only keep is counted and has no sibling
  // after it.
  _KQTag_Delete(_KQTag_Create(top, "gone"));
  EXPECT_EQ(1, _KQClip_GetNumTags(clip.get()));
  KQTag* first = _KQTag_GetFirstChild(top);
  EXPECT_EQ("<none>", nameAndClose(_KQTag_GetSibling(first)));
  _KQTag_Close(first);
  _KQTag_Close(top);
}

}  // namespace
