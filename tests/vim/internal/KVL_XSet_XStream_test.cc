// The open stream on an XSet's XStream field, on both peers: writes go out
// in segments with rising sequence numbers and never cross a segment
// boundary, an append continues after the field's blob tags at its old end,
// what was written reads back byte for byte after a commit and a reopening,
// seeks and reads keep to the field's bytes, a "writeonly" opening truncates
// (and the commit stores that), each mode refuses what it does not do, a
// thread cannot open a field for writing twice, a field with an open stream
// is neither deleted nor moved, and an abandon of the XSet
// takes the tags back while the streams still close.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KVL_XSet.h"
#include "KVL_XSet_XStream.h"
#include "KVL_XSet_XStreamSupport.h"
#include "KVL_XStream.h"
#include "KVL_XUID.h"
#include "LogCapture.h"
#include "StCriticalSection.h"
#include "VIM_TestStatus.h"
#include "testcluster/Reply.h"
#include "testcluster/Rule.h"
#include "testcluster/StoredDescriptor.h"
#include "testcluster/WireFormat.h"

namespace {

class XSetXStreamTest : public XSetStoreTest {
protected:
  // Commits the case's XSet and opens what the XUID names read-only.
  std::unique_ptr<XSetUnderTest, XSetStoreRetire> commitAndReopen() {
    char xuid[KVL_XUID::kXUIDSize] = {};
    mXSet->commit(xuid);
    return openXSet(KVL_XUID(xuid, false), KVL_XSet::READ_ONLY_MODE_STR);
  }
  // The field's bytes in xset, read through a stream of its own.
  std::string storedBytes(XSetUnderTest& xset, const char* name, int64_t readSize) {
    XSetXStreamPtr reader = openXSetXStream(xset, name, true, false);
    if (!reader) {
      return std::string();
    }
    EXPECT_EQ(reader->getSize(), static_cast<int64_t>(readXSetXStream(*reader, readSize).size()));
    EXPECT_EQ(0, vimStatusOf([&] { reader->seek(0, kXStreamFromStart, true); }));
    const std::string bytes = readXSetXStream(*reader, readSize);
    EXPECT_EQ(0, closeXSetXStream(reader));
    return bytes;
  }
  // How many top-level tags of that name the stored clip holds.
  size_t storedTags(const std::string& clipID, const std::string& name) {
    size_t found = 0;
    for (const testcluster::StoredTag& tag : testcluster::StoredDescriptor(mPeer.descriptor(clipID)).topLevelTags()) {
      found += tag.name == name ? 1 : 0;
    }
    return found;
  }
};

// Each write is split where a segment ends, each chunk one partial write
// with the next sequence number; a write that fits stays one. The segment
// size is the one the tag's context asks for. All of it reads back after a
// commit, in reads whose size matches no chunk.
TEST_P(XSetXStreamTest, WritesGoOutInSegmentsAndReadBackByteForByte) {
  struct Step {
    int64_t length;
    int64_t sequence;
    int64_t segmentBase;
  };
  const struct {
    const char* field;
    bool binding;
    int segment;
    std::vector<Step> steps;
  } rows[] = {
      // 400 + 400 + 200, then 200 to fill the segment and 100 into the next.
      {"split", true, 400, {{1000, 3, 800}, {300, 5, 1200}}},
      {"two.small", false, 0, {{50, 1, 0}, {50, 2, 0}}},
      {"exact", true, 400, {{400, 1, 400}, {1, 2, 400}}},
  };
  std::vector<std::string> written;
  unsigned seed = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    makeXSetXStreamField(*mXSet, row.field, row.binding);
    XSetXStreamPtr writer = openXSetXStream(*mXSet, row.field, false, false, row.segment);
    ASSERT_TRUE(writer);
    EXPECT_EQ(row.segment > 0 ? row.segment : KVL_XSet_XStream::kDefaultSegmentSize, writer->mSegmentSize);
    std::string all;
    for (const Step& step : row.steps) {
      const std::string bytes = xsetXStreamBytes(static_cast<size_t>(step.length), seed++);
      EXPECT_EQ(step.length, writeXSetXStream(*writer, bytes));
      all += bytes;
      EXPECT_EQ(step.sequence, writer->mSequenceNumber);
      EXPECT_EQ(step.segmentBase, writer->mSegmentBase);
      int64_t position = -1;
      writer->tell(&position);
      EXPECT_EQ(static_cast<int64_t>(all.size()), position);
      EXPECT_EQ(static_cast<int64_t>(all.size()), writer->getSize());
    }
    EXPECT_EQ(0, closeXSetXStream(writer));
    written.push_back(all);
  }
  auto reopened = commitAndReopen();
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(rows[i].field);
    EXPECT_TRUE(storedBytes(*reopened, rows[i].field, 333) == written[i]) << "the bytes differ";
  }
}

// An append starts its sequence after the field's blob tags and its segment
// at the old end; the bytes follow the old ones.
TEST_P(XSetXStreamTest, AnAppendContinuesAfterTheBlobTagsAtTheOldEnd) {
  makeXSetXStreamField(*mXSet, "log", true);
  std::string all;
  for (unsigned session = 0; session < 2; ++session) {
    XSetXStreamPtr writer = openXSetXStream(*mXSet, "log", false, session > 0);
    ASSERT_TRUE(writer);
    const std::string bytes = xsetXStreamBytes(600 + session, session);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), writeXSetXStream(*writer, bytes));
    all += bytes;
    EXPECT_EQ(0, closeXSetXStream(writer));
  }
  {
    StKQTag tag(mXSet->findTag("log", nullptr));
    ASSERT_EQ(2, KQAPI_Access::KQTag_GetNumVclipBlobTags(tag.get())) << "one blob tag per session";
  }
  XSetXStreamPtr appender = openXSetXStream(*mXSet, "log", false, true);
  ASSERT_TRUE(appender);
  EXPECT_EQ(2, appender->mSequenceNumber);
  EXPECT_EQ(static_cast<int64_t>(all.size()), appender->mSegmentBase);
  int64_t position = -1;
  appender->tell(&position);
  EXPECT_EQ(static_cast<int64_t>(all.size()), position);
  const std::string more = xsetXStreamBytes(100, 7);
  EXPECT_EQ(100, writeXSetXStream(*appender, more));
  all += more;
  EXPECT_EQ(3, appender->mSequenceNumber);
  EXPECT_EQ(0, closeXSetXStream(appender));

  auto reopened = commitAndReopen();
  EXPECT_TRUE(storedBytes(*reopened, "log", 256) == all) << "the bytes differ";
}

// Seeks move the position inside the field's bytes only; reaching the end
// sets the end, and the next read answers -1.
TEST_P(XSetXStreamTest, SeeksAndReadsKeepToTheFieldsBytes) {
  const std::string bytes = xsetXStreamBytes(1000, 3);
  makeXSetXStreamField(*mXSet, "data", false);
  {
    XSetXStreamPtr writer = openXSetXStream(*mXSet, "data", false, false);
    ASSERT_TRUE(writer);
    writeXSetXStream(*writer, bytes);
    EXPECT_EQ(0, closeXSetXStream(writer));
  }
  XSetXStreamPtr reader = openXSetXStream(*mXSet, "data", true, false);
  ASSERT_TRUE(reader);
  ASSERT_EQ(1000, reader->getSize());
  char buffer[64] = {};
  reader->seek(1000, kXStreamFromStart, true);
  EXPECT_EQ(-1, reader->read(buffer, sizeof buffer)) << "seeking to the size sets the end";
  reader->seek(-1, kXStreamFromEnd, true);
  EXPECT_EQ(1, reader->read(buffer, sizeof buffer));
  EXPECT_EQ(bytes[999], buffer[0]);
  EXPECT_EQ(-1, reader->read(buffer, sizeof buffer));
  reader->seek(10, kXStreamFromStart, true);
  reader->seek(5, kXStreamFromCurrent, true);
  EXPECT_EQ(20, reader->read(buffer, 20));
  EXPECT_EQ(0, std::memcmp(buffer, bytes.data() + 15, 20));

  const struct {
    const char* what;
    int64_t offset;
    int32_t whence;
  } refused[] = {
      {"past the size", 1001, kXStreamFromStart},
      {"before the start", -36, kXStreamFromCurrent},
      {"past the end", 1, kXStreamFromEnd},
      {"an unknown whence", 0, 3},
  };
  for (const auto& seek : refused) {
    SCOPED_TRACE(seek.what);
    EXPECT_EQ(1003, vimStatusOf([&] { reader->seek(seek.offset, seek.whence, true); }));
    int64_t position = -1;
    reader->tell(&position);
    EXPECT_EQ(35, position) << "a refused seek leaves the position";
  }
  EXPECT_EQ(0, closeXSetXStream(reader));
}

// Each mode refuses what it does not do; an empty field ends at once; a
// stream is never made on nothing.
TEST_P(XSetXStreamTest, EachModeRefusesWhatItDoesNotDo) {
  makeXSetXStreamField(*mXSet, "empty", true);
  makeXSetXStreamField(*mXSet, "written", true);
  XSetXStreamPtr reader = openXSetXStream(*mXSet, "empty", true, false);
  XSetXStreamPtr writer = openXSetXStream(*mXSet, "written", false, false);
  ASSERT_TRUE(reader && writer);
  char buffer[8] = {};
  const struct {
    const char* what;
    std::function<void()> operation;
    int status;
  } rows[] = {
      {"seek of a writer", [&] { writer->seek(0, kXStreamFromStart, true); }, 1007},
      {"read of a writer", [&] { writer->read(buffer, sizeof buffer); }, 1007},
      {"write of a reader", [&] { reader->write(buffer, sizeof buffer); }, 1007},
      {"reset of a reader", [&] { reader->reset(); }, 1014},
      {"negative length read", [&] { reader->read(buffer, -1); }, 1003},
      {"negative length write", [&] { writer->write(buffer, -1); }, 1003},
      {"null data write", [&] { writer->write(nullptr, 1); }, 1003},
      {"no tag", [&] { XSetXStreamUnderTest(mXSet.get(), nullptr, true, true, false); }, 1003},
      {"no XSet", [&] { XSetXStreamUnderTest(nullptr, nullptr, true, true, false); }, 1003},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.status, vimStatusOf(row.operation));
  }
  EXPECT_EQ(-1, reader->read(buffer, sizeof buffer)) << "an empty field ends at once";
  EXPECT_EQ(0, writer->mSequenceNumber) << "nothing was written";
  EXPECT_EQ(0, closeXSetXStream(reader));
  EXPECT_EQ(0, closeXSetXStream(writer));
  EXPECT_EQ(0, mXSet->countXStreamWriters("written"));
}

// "writeonly" on a field with data: the stream starts at size 0 and
// sequence 0, the clip holds the field once, and the commit stores the
// truncation, with or without new bytes.
TEST_P(XSetXStreamTest, WriteonlyOnAFieldWithDataTruncates) {
  const std::string old = xsetXStreamBytes(2000, 1);
  const std::string fresh = xsetXStreamBytes(300, 2);
  for (const char* name : {"emptied", "replaced", "opened"}) {
    makeXSetXStreamField(*mXSet, name, true);
    XSetXStreamPtr writer = openXSetXStream(*mXSet, name, false, false);
    ASSERT_TRUE(writer);
    writeXSetXStream(*writer, old);
    EXPECT_EQ(0, closeXSetXStream(writer));
  }
  char xuid[KVL_XUID::kXUIDSize] = {};
  mXSet->commit(xuid);
  const std::vector<char> before(xuid, xuid + sizeof xuid);

  for (const char* name : {"emptied", "replaced"}) {
    SCOPED_TRACE(name);
    XSetXStreamPtr writer = openXSetXStream(*mXSet, name, false, false);
    ASSERT_TRUE(writer);
    writer->reset();
    EXPECT_EQ(0, writer->getSize());
    EXPECT_EQ(0, writer->mSequenceNumber);
    EXPECT_EQ(0, writer->mSegmentBase);
    int64_t position = -1;
    writer->tell(&position);
    EXPECT_EQ(0, position);
    if (std::strcmp(name, "replaced") == 0) {
      EXPECT_EQ(300, writeXSetXStream(*writer, fresh));
      EXPECT_EQ(1, writer->mSequenceNumber);
    }
    EXPECT_EQ(0, closeXSetXStream(writer));
  }
  {
    // Through the XSet's own opening: the bytes are gone at once.
    int64_t handle = 0;
    mXSet->openXStream("opened", KVL_XStream::WRITE_ONLY_MODE, &handle);
    auto* opened = reinterpret_cast<KVL_XStream_Instance*>(static_cast<intptr_t>(handle));
    int64_t position = -1;
    opened->tell(&position);
    EXPECT_EQ(0, position);
    EXPECT_EQ(0, opened->getSize());
    int64_t length = -1;
    mXSet->getFieldLength("opened", &length);
    EXPECT_EQ(0, length);
    EXPECT_EQ(0, vimStatusOf([&] { opened->close(); }));
  }
  mXSet->commit(xuid);
  EXPECT_NE(before, std::vector<char>(xuid, xuid + sizeof xuid)) << "the truncation is a binding change";
  EXPECT_EQ(1u, storedTags(mXSet->mBindingClipID, "opened"));
  EXPECT_EQ(1u, storedTags(mXSet->mBindingClipID, "emptied"));
  EXPECT_EQ(1u, storedTags(mXSet->mBindingClipID, "replaced"));
  auto reopened = openXSet(KVL_XUID(xuid, false), KVL_XSet::READ_ONLY_MODE_STR);
  EXPECT_EQ("", storedBytes(*reopened, "emptied", 100));
  EXPECT_EQ("", storedBytes(*reopened, "opened", 100));
  EXPECT_TRUE(storedBytes(*reopened, "replaced", 100) == fresh) << "the bytes differ";
}

// A truncation drops what the stream wrote before it, also while those
// bytes are not yet linked to the tag (the core links them at the close):
// write 700, truncate, write 300 (or nothing), close, then append 500 reads
// back exactly the 300 and the 500, and the append continues at 300. The
// empty tag the truncation made has nothing of the dropped writes to link.
TEST_P(XSetXStreamTest, ATruncationDropsBytesTheStreamWroteBeforeIt) {
  const std::string dropped = xsetXStreamBytes(700, 1);
  const std::string more = xsetXStreamBytes(500, 3);
  const struct {
    const char* field;
    std::string kept;
  } rows[] = {{"rewritten", xsetXStreamBytes(300, 2)}, {"emptied", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    const int64_t kept = static_cast<int64_t>(row.kept.size());
    makeXSetXStreamField(*mXSet, row.field, false);
    {
      XSetXStreamPtr writer = openXSetXStream(*mXSet, row.field, false, false);
      ASSERT_TRUE(writer);
      EXPECT_EQ(700, writeXSetXStream(*writer, dropped));
      writer->reset();
      EXPECT_EQ(0, writer->getSize());
      EXPECT_EQ(0, writer->mSequenceNumber);
      EXPECT_EQ(kept, writeXSetXStream(*writer, row.kept));
      EXPECT_EQ(kept > 0 ? 1 : 0, writer->mSequenceNumber);
      EXPECT_EQ(0, closeXSetXStream(writer));
    }
    {
      XSetXStreamPtr appender = openXSetXStream(*mXSet, row.field, false, true);
      ASSERT_TRUE(appender);
      EXPECT_EQ(kept, appender->getSize());
      EXPECT_EQ(500, writeXSetXStream(*appender, more));
      EXPECT_EQ(0, closeXSetXStream(appender));
    }
    int64_t length = -1;
    mXSet->getFieldLength(row.field, &length);
    EXPECT_EQ(kept + 500, length);
    EXPECT_TRUE(storedBytes(*mXSet, row.field, 256) == row.kept + more) << "the bytes differ";
  }
  auto reopened = commitAndReopen();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    EXPECT_TRUE(storedBytes(*reopened, row.field, 256) == row.kept + more) << "the stored bytes differ";
  }
}

// The XSet's container mutex, as a caller of the helpers holds it.
struct XSetContainerMutexOf : XSetUnderTest {
  static KQMutex& of(XSetUnderTest& xset) { return xset.*(&XSetContainerMutexOf::mMutex); }
};

// The helpers' form for a caller that holds the container mutex: the new
// XStream is made, written, truncated again by a "writeonly" opening and
// closed all under that mutex; a field another thread's writer holds is
// refused at once (1016), without a wait.
TEST_P(XSetXStreamTest, TheHelpersWorkForACallerHoldingTheContainerMutex) {
  const std::string first = xsetXStreamBytes(600, 1);
  const std::string last = xsetXStreamBytes(200, 2);
  makeXSetXStreamField(*mXSet, "elsewhere", false);
  std::promise<void> claimed;
  std::promise<void> done;
  std::thread holder([&] {
    XSetXStreamPtr writer = openXSetXStream(*mXSet, "elsewhere", false, false);
    claimed.set_value();
    done.get_future().wait();
    EXPECT_EQ(0, closeXSetXStream(writer));
  });
  claimed.get_future().wait();
  {
    StCriticalSection held(&XSetContainerMutexOf::of(*mXSet));
    int64_t handle = 0;
    mXSet->createXStreamHelper("made", true, kXSetXStreamType, &handle, false);
    auto* made = reinterpret_cast<KVL_XStream_Instance*>(static_cast<intptr_t>(handle));
    EXPECT_EQ(600, writeXSetXStream(*made, first));
    EXPECT_EQ(0, vimStatusOf([&] { made->close(); }));
    mXSet->openXStreamHelper("made", KVL_XStream::WRITE_ONLY_MODE, &handle, false);
    auto* again = reinterpret_cast<KVL_XStream_Instance*>(static_cast<intptr_t>(handle));
    EXPECT_EQ(200, writeXSetXStream(*again, last));
    EXPECT_EQ(0, vimStatusOf([&] { again->close(); }));
    EXPECT_EQ(1016, vimStatusOf([&] {
      mXSet->openXStreamHelper("elsewhere", KVL_XStream::APPEND_ONLY_MODE, &handle, false);
    }));
  }
  done.set_value();
  holder.join();
  EXPECT_EQ(0, mXSet->countXStreamWriters("made"));
  EXPECT_TRUE(storedBytes(*mXSet, "made", 128) == last) << "the bytes differ";
}

// A second opening for writing on the same thread is refused by the XSet's
// own record of its writers, before the tag's lock is asked: the answer does
// not depend on what that lock does with a relock. A reader is no writer;
// once the writer closes, the field opens again.
TEST_P(XSetXStreamTest, AThreadCannotOpenAFieldForWritingTwice) {
  makeXSetXStreamField(*mXSet, "once", false);
  XSetXStreamPtr first = openXSetXStream(*mXSet, "once", false, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(1, mXSet->countXStreamWriters("once"));
  for (const bool append : {false, true}) {
    LogCapture log;
    EXPECT_EQ(1016, vimStatusOf([&] { openXSetXStream(*mXSet, "once", false, append); }));
    log.stop();
    EXPECT_FALSE(log.contains("KQTag_LockWrite")) << "the tag's lock was asked";
  }
  EXPECT_EQ(1, mXSet->countXStreamWriters("once"));
  XSetXStreamPtr reader = openXSetXStream(*mXSet, "once", true, false);
  EXPECT_TRUE(reader);
  EXPECT_EQ(4, writeXSetXStream(*first, "abcd"));
  EXPECT_EQ(0, closeXSetXStream(first));
  EXPECT_EQ(0, mXSet->countXStreamWriters("once"));
  XSetXStreamPtr again = openXSetXStream(*mXSet, "once", false, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(4, again->getSize());
  EXPECT_EQ(0, closeXSetXStream(again));
  EXPECT_EQ(0, closeXSetXStream(reader));
}

// Abandoning the XSet takes the streams' tags back: from then on they
// answer 1020 to all but their close, which goes through; the XSet, closed
// meanwhile, goes with the last of them.
TEST_P(XSetXStreamTest, AbandonOfTheXSetTakesTheTagsBackAndTheStreamsStillClose) {
  makeXSetXStreamField(*mXSet, "kept", true);
  makeXSetXStreamField(*mXSet, "open", false);
  {
    XSetXStreamPtr writer = openXSetXStream(*mXSet, "kept", false, false);
    ASSERT_TRUE(writer);
    writeXSetXStream(*writer, "kept bytes");
    EXPECT_EQ(0, closeXSetXStream(writer));
  }
  XSetXStreamPtr writer = openXSetXStream(*mXSet, "open", false, false);
  XSetXStreamPtr reader = openXSetXStream(*mXSet, "kept", true, false);
  ASSERT_TRUE(writer && reader);
  writeXSetXStream(*writer, "half");

  XSetUnderTest* xset = mXSet.release();
  xset->abandon();
  EXPECT_EQ(0, xset->countXStreamWriters("open")) << "the claim went with the tag";
  char buffer[8] = {};
  int64_t position = 0;
  const struct {
    const char* what;
    std::function<void()> operation;
  } rows[] = {
      {"write", [&] { writer->write("more", 4); }},
      {"read", [&] { reader->read(buffer, sizeof buffer); }},
      {"seek", [&] { reader->seek(0, kXStreamFromStart, true); }},
      {"tell", [&] { writer->tell(&position); }},
      {"reset", [&] { writer->reset(); }},
      {"abandon", [&] { reader->abandon(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(1020, vimStatusOf(row.operation));
  }
  xset->close();
  const auto xsets = [&] { return mXSystem->getIndirection()->getXSetInstanceCount(); };
  EXPECT_EQ(1, xsets()) << "the streams hold the XSet";
  EXPECT_EQ(0, closeXSetXStream(writer));
  EXPECT_EQ(1, xsets());
  EXPECT_EQ(0, closeXSetXStream(reader));
  EXPECT_EQ(0, xsets()) << "collected with its last stream";
}

INSTANTIATE_TEST_SUITE_P(Peers, XSetXStreamTest, testing::Values(XSetPeer::kEmbedded, XSetPeer::kTestCluster),
                         xsetPeerName);

// What the cluster answers a refused blob write with, and a write long
// enough to reach the cluster while it runs (the core holds back less).
constexpr int kRefusedBlobWrite = 2;
constexpr size_t kBytesReachingTheCluster = 100000;

class XSetXStreamWriteFailureTest : public XSetXStreamTest {};

// A write the cluster refuses marks its field: the commit answers 1024 and
// stores nothing while the mark stands, also after the stream is closed;
// once the field was opened "writeonly" and written again, or deleted, the
// commit stores the XSet. A mark on another field still refuses.
TEST_P(XSetXStreamWriteFailureTest, TheCommitStoresAgainOnceTheFailedFieldIsTruncatedOrDeleted) {
  const std::string fresh = xsetXStreamBytes(400, 6);
  const struct {
    const char* field;
    bool deleted;
  } rows[] = {{"rewritten", false}, {"deleted", true}};
  const std::string failing = xsetXStreamBytes(kBytesReachingTheCluster, 5);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    makeXSetXStreamField(*mXSet, row.field, true);
    XSetXStreamPtr writer = openXSetXStream(*mXSet, row.field, false, false);
    ASSERT_TRUE(writer);
    mPeer.cluster()->addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
                                 .reply(testcluster::Reply::status(kRefusedBlobWrite)));
    EXPECT_NE(0, vimStatusOf([&] { writeXSetXStream(*writer, failing); }));
    EXPECT_EQ(0, closeXSetXStream(writer));
  }
  char xuid[KVL_XUID::kXUIDSize] = {};
  const std::string before = mXSet->mBindingClipID;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    EXPECT_EQ(1024, vimStatusOf([&] { mXSet->commit(xuid); }));
    EXPECT_EQ(before, std::string(mXSet->mBindingClipID)) << "a refused commit wrote the binding clip";
    if (row.deleted) {
      EXPECT_EQ(0, vimStatusOf([&] { mXSet->deleteField(row.field); }));
    } else {
      int64_t handle = 0;
      ASSERT_EQ(0, vimStatusOf([&] { mXSet->openXStream(row.field, KVL_XStream::WRITE_ONLY_MODE, &handle); }));
      auto* stream = reinterpret_cast<KVL_XStream_Instance*>(static_cast<intptr_t>(handle));
      EXPECT_EQ(static_cast<int64_t>(fresh.size()), writeXSetXStream(*stream, fresh));
      EXPECT_EQ(0, vimStatusOf([&] { stream->close(); }));
    }
  }
  EXPECT_FALSE(mXSet->hasFailedXStreamWrite());
  EXPECT_EQ(0, vimStatusOf([&] { mXSet->commit(xuid); }));
  auto reopened = openXSet(KVL_XUID(xuid, false), KVL_XSet::READ_ONLY_MODE_STR);
  EXPECT_TRUE(storedBytes(*reopened, "rewritten", 128) == fresh) << "the bytes differ";
  EXPECT_EQ(0, storedTags(mXSet->mBindingClipID, "deleted"));
}

INSTANTIATE_TEST_SUITE_P(Peers, XSetXStreamWriteFailureTest, testing::Values(XSetPeer::kTestCluster), xsetPeerName);

// While a stream of either kind is open on a field, the field's tag is
// neither deleted nor moved to the other clip (the stream would go on with
// a tag no clip holds, and its writes would be stored nowhere); once it is
// closed, each goes through.
TEST_P(XSetXStreamTest, AFieldWithAnOpenStreamIsNeitherDeletedNorMoved) {
  const struct {
    const char* operation;
    bool binding;
    std::function<void(KVL_XSet&, const char*)> run;
  } operations[] = {
      {"deleteField", true, [](KVL_XSet& x, const char* n) { x.deleteField(n); }},
      {"setFieldAsBinding", false, [](KVL_XSet& x, const char* n) { x.setFieldAsBinding(n); }},
      {"setFieldAsNonbinding", true, [](KVL_XSet& x, const char* n) { x.setFieldAsNonbinding(n); }},
  };
  const std::string bytes = xsetXStreamBytes(300, 7);
  for (const auto& operation : operations) {
    for (const bool reading : {true, false}) {
      SCOPED_TRACE(std::string(operation.operation) + (reading ? " with a reader" : " with a writer"));
      const std::string name = std::string("open.") + operation.operation + (reading ? ".r" : ".w");
      makeXSetXStreamField(*mXSet, name.c_str(), operation.binding);
      XSetXStreamPtr stream = openXSetXStream(*mXSet, name.c_str(), reading, false);
      ASSERT_TRUE(stream);
      EXPECT_EQ(1016, vimStatusOf([&] { operation.run(*mXSet, name.c_str()); }));
      if (!reading) {
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), writeXSetXStream(*stream, bytes));
      }
      EXPECT_EQ(0, closeXSetXStream(stream));
      if (!reading) {
        EXPECT_TRUE(storedBytes(*mXSet, name.c_str(), 64) == bytes) << "the written bytes are not the field's";
      }
      EXPECT_EQ(0, vimStatusOf([&] { operation.run(*mXSet, name.c_str()); }));
    }
  }
}

}  // namespace
