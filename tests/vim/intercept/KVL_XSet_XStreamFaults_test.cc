// An XSet XStream's partial writes as the core receives them: one per chunk
// of a write split at segment ends; none for a write the stream refuses. A
// partial write that fails, refused by the cluster or by the core (thrown
// or recorded), corrupts the stream for good and marks the XSet, so that no
// commit stores the field until it is truncated, while the close still
// gives the field back, linking nothing and sending nothing. A write to an
// XSet that is gone answers an error and writes nothing. A close the core
// refuses leaves the stream open and closable again, on any thread; one the
// cluster fails is retried with the bytes it kept, or, when bytes were
// lost, leaves the field to a truncation before any commit; a truncation
// whose delete of the old tag fails leaves the stream writing to that tag.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../internal/KVL_XSet_XStreamSupport.h"
#include "../internal/VIM_TestStatus.h"
#include "../support/XSetStoreFixture.h"
#include "InterceptStandIn.h"
#include "KVL_XSet.h"
#include "KVL_XSet_XStream.h"
#include "KVL_XUID.h"
#include "ExportPackets.h"
#include "LogCapture.h"
#include "OsFaults.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/Reply.h"
#include "testcluster/Rule.h"
#include "testcluster/Store.h"
#include "testcluster/WireFormat.h"

namespace {

const char kPartialWriteEntry[] = "_IKQTag_BlobWritePartial";
const char kTagCloseEntry[] = "_IKQTag_Close";
const char kTagDeleteEntry[] = "_IKQTag_Delete";
// The code the stand-in fails with, and the status the VIM reports for it.
const int kXStreamFaultCode = -10204;
const int kXStreamFaultStatus = 1033;
// What the cluster answers a refused blob write with.
const int kWireRefused = 2;
// What the VIM reports for a connection the cluster broke, and for a clip
// write the core refuses because a tag lost bytes.
const int kSocketFailure = -10101;
const int kNotStored = -10014;
// More than the core keeps in memory of the bytes an open export sent (a
// temporary file takes the rest of its copy).
const size_t kBeyondTheCopyInMemory = 400000;

class XSetXStreamFaultsTest : public XSetStoreTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(interceptLoadedFrom(KQTEST_INTERCEPT_FULL));
    ASSERT_TRUE(mStandIn.ready());
    XSetStoreTest::SetUp();
  }

  long long partialWrites() const { return mStandIn.calls(kPartialWriteEntry); }

  InterceptStandIn mStandIn{KQTEST_INTERCEPT_FULL};
};

TEST_P(XSetXStreamFaultsTest, EachChunkIsOnePartialWriteOfTheCore) {
  makeXSetXStreamField(*mXSet, "chunks", true);
  XSetXStreamPtr writer = openXSetXStream(*mXSet, "chunks", false, false, 400);
  ASSERT_TRUE(writer);
  const struct {
    size_t length;
    long long calls;
  } writes[] = {{1000, 3}, {300, 2}, {50, 1}, {50, 1}, {0, 0}};
  for (const auto& write : writes) {
    SCOPED_TRACE(write.length);
    const long long before = partialWrites();
    EXPECT_EQ(static_cast<int64_t>(write.length), writeXSetXStream(*writer, xsetXStreamBytes(write.length, 1)));
    EXPECT_EQ(write.calls, partialWrites() - before);
  }
  EXPECT_EQ(0, closeXSetXStream(writer));
}

TEST_P(XSetXStreamFaultsTest, AFailedPartialWriteCorruptsTheStreamAndMarksTheXSet) {
  const struct {
    const char* field;
    std::function<void()> fail;
    int status;  // 0: any failure
  } ways[] = {
      {"cluster",
       [&] {
         mPeer.cluster()->addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
                                      .reply(testcluster::Reply::status(kWireRefused)));
       },
       0},
      {"thrown", [&] { mStandIn.failNext(kPartialWriteEntry, kXStreamFaultCode, kKQInterceptThrow); },
       kXStreamFaultStatus},
      {"recorded", [&] { mStandIn.failNext(kPartialWriteEntry, kXStreamFaultCode, kKQInterceptRecord); },
       kXStreamFaultStatus},
  };
  const std::string bytes = xsetXStreamBytes(kBeyondHeldBytes, 4);
  for (const auto& way : ways) {
    SCOPED_TRACE(way.field);
    makeXSetXStreamField(*mXSet, way.field, false);
    XSetXStreamPtr writer = openXSetXStream(*mXSet, way.field, false, false);
    ASSERT_TRUE(writer);
    EXPECT_EQ(10, writeXSetXStream(*writer, bytes.substr(0, 10)));
    way.fail();
    LogCapture log(KQLogging::LEVEL_ERROR, KQLogging::APP);
    const int status = vimStatusOf([&] { writeXSetXStream(*writer, bytes); });
    log.stop();
    if (way.status == 0) {
      EXPECT_NE(0, status);
    } else {
      EXPECT_EQ(way.status, status);
    }
    EXPECT_TRUE(log.contains("[KVL_XSet_XStream] Fatal write error! XStream corrupted."));
    EXPECT_TRUE(mXSet->hasFailedXStreamWrite());

    const long long before = partialWrites();
    char buffer[8] = {};
    int64_t position = 0;
    const struct {
      const char* what;
      std::function<void()> operation;
    } later[] = {
        {"write", [&] { writer->write("more", 4); }},
        {"read", [&] { writer->read(buffer, sizeof buffer); }},
        {"seek", [&] { writer->seek(0, kXStreamFromStart, false); }},
        {"tell", [&] { writer->tell(&position); }},
        {"reset", [&] { writer->reset(); }},
    };
    for (const auto& operation : later) {
      SCOPED_TRACE(operation.what);
      EXPECT_EQ(1024, vimStatusOf(operation.operation));
    }
    EXPECT_EQ(before, partialWrites()) << "a corrupt stream reached the core";
    // What the core still holds of the earlier write is not linked: the
    // close needs no cluster, so nothing can make it fail.
    mPeer.cluster()->clearReceived();
    EXPECT_EQ(0, closeXSetXStream(writer));
    EXPECT_EQ(0u, mPeer.cluster()->received().size()) << "the close of a corrupt stream sent packets";
    EXPECT_EQ(0, mXSet->countXStreamWriters(way.field)) << "the close gave the field back";
    char xuid[KVL_XUID::kXUIDSize] = {};
    EXPECT_EQ(1024, vimStatusOf([&] { mXSet->commit(xuid); })) << "committed with the field unknown";
    // Truncated, the field holds nothing of the failed write: the commit
    // goes through (the fields of the rows before were truncated too).
    XSetXStreamPtr again = openXSetXStream(*mXSet, way.field, false, true);
    ASSERT_TRUE(again) << "the field opens for writing again";
    EXPECT_EQ(0, vimStatusOf([&] { again->reset(); }));
    EXPECT_EQ(0, closeXSetXStream(again));
    EXPECT_FALSE(mXSet->hasFailedXStreamWrite());
    EXPECT_EQ(0, vimStatusOf([&] { mXSet->commit(xuid); }));
    EXPECT_EQ(0, vimStatusOf([&] { EXPECT_EQ("", readXSetXStreamField(*mXSet, way.field, 4096)); }))
        << "the field does not read as empty";
  }
}

// The XSet no longer reachable from the stream: its indirection released
// (as the XSet's end releases it), or none at all. The write answers the
// XSet's corrupt status, reaches nothing and changes nothing; the close
// still gives the tag back.
TEST_P(XSetXStreamFaultsTest, AWriteToAnXSetThatIsGoneAnswersAndWritesNothing) {
  // The XSet's indirection as the XSet holds it.
  struct IndirectionOf : XSetUnderTest {
    static std::shared_ptr<KVL_IndirectionObject>& of(KVL_FieldContainer& container) {
      return container.*(&IndirectionOf::mIndirection);
    }
  };
  const struct {
    const char* field;
    bool withIndirection;
  } rows[] = {{"released", true}, {"none", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    makeXSetXStreamField(*mXSet, row.field, true);
    std::shared_ptr<KVL_IndirectionObject> kept;
    if (!row.withIndirection) {
      kept = std::move(IndirectionOf::of(*mXSet));
    }
    XSetXStreamPtr writer = openXSetXStream(*mXSet, row.field, false, false);
    if (!row.withIndirection) {
      IndirectionOf::of(*mXSet) = std::move(kept);
    }
    ASSERT_TRUE(writer);
    if (row.withIndirection) {
      mXSet->getIndirection()->releaseParent();
    }
    const long long before = partialWrites();
    EXPECT_EQ(1023, vimStatusOf([&] { writeXSetXStream(*writer, "bytes"); }));
    EXPECT_EQ(before, partialWrites());
    EXPECT_EQ(0, writer->getSize());
    EXPECT_EQ(0, writer->mSequenceNumber);
    // A gone XSet is not asked to forget the stream; this one is still here.
    KVL_XSetClipUser* user = writer.get();
    EXPECT_EQ(0, closeXSetXStream(writer));
    mXSet->detachClipUser(user);
  }
}

// A read the core moves no byte for while the field holds more past the
// position would answer 0 for ever: the stream is corrupt instead.
TEST_P(XSetXStreamFaultsTest, AReadTheCoreMovesNothingForCorruptsTheStream) {
  const std::string bytes = xsetXStreamBytes(3000, 6);
  // The cluster holds the first bytes of the field's blob only.
  const size_t kHeld = 1000;
  const struct {
    const char* field;
    int64_t from;  // where the reads start
  } rows[] = {{"at.the.end.of.what.is.held", static_cast<int64_t>(kHeld)}, {"past.it", 2000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    makeXSetXStreamField(*mXSet, row.field, true);
    {
      XSetXStreamPtr writer = openXSetXStream(*mXSet, row.field, false, false);
      ASSERT_TRUE(writer);
      ASSERT_EQ(static_cast<int64_t>(bytes.size()), writeXSetXStream(*writer, bytes));
      ASSERT_EQ(0, closeXSetXStream(writer));
    }
    testcluster::Store& store = mPeer.cluster()->engine().store();
    for (const std::string& address : store.objects().list(testcluster::ObjectKind::kBlob)) {
      if (store.get(testcluster::ObjectKind::kBlob, address) == bytes) {
        store.put(testcluster::ObjectKind::kBlob, address, bytes.substr(0, kHeld));
      }
    }
    XSetXStreamPtr reader = openXSetXStream(*mXSet, row.field, true, false);
    ASSERT_TRUE(reader);
    reader->seek(row.from, kXStreamFromStart, true);
    char buffer[100] = {};
    LogCapture log(KQLogging::LEVEL_ERROR, KQLogging::APP);
    EXPECT_EQ(1024, vimStatusOf([&] { reader->read(buffer, sizeof buffer); }));
    log.stop();
    EXPECT_EQ(1u, log.startingWith("[KVL_XSet_XStream] Fatal read error!").size());
    EXPECT_EQ(1024, vimStatusOf([&] { reader->read(buffer, sizeof buffer); }));
    EXPECT_EQ(1024, vimStatusOf([&] { reader->seek(0, kXStreamFromStart, true); }));
    EXPECT_EQ(0, closeXSetXStream(reader));
  }
}

// A close of a writer the core refuses (thrown or recorded) passes its
// status on and leaves the stream open with its field's claim and the
// tag's lock free: closed again, on the same thread or on another, it
// links what the writes left and gives the field back.
TEST_P(XSetXStreamFaultsTest, AWriterWhoseCloseFailsClosesAgainOnAnyThread) {
  const std::string bytes = xsetXStreamBytes(kBeyondHeldBytes + 300, 7);
  int row = 0;
  for (const auto& way : {kKQInterceptThrow, kKQInterceptRecord}) {
    for (const bool otherThread : {false, true}) {
      const std::string field = "refused.close." + std::to_string(row++);
      SCOPED_TRACE(field + (way == kKQInterceptThrow ? " thrown" : " recorded") +
                   (otherThread ? " on another thread" : " on the same thread"));
      makeXSetXStreamField(*mXSet, field.c_str(), true);
      XSetXStreamPtr writer = openXSetXStream(*mXSet, field.c_str(), false, false);
      ASSERT_TRUE(writer);
      ASSERT_EQ(static_cast<int64_t>(bytes.size()), writeXSetXStream(*writer, bytes));
      ASSERT_EQ(0, mStandIn.failNext(kTagCloseEntry, kXStreamFaultCode, way));
      EXPECT_EQ(kXStreamFaultStatus, closeXSetXStream(writer));
      ASSERT_TRUE(writer) << "the stream went with a refused close";
      EXPECT_EQ(1, mXSet->countXStreamWriters(field.c_str()));
      int closeStatus = -1;
      if (otherThread) {
        std::thread closer([&] { closeStatus = closeXSetXStream(writer); });
        closer.join();
      } else {
        closeStatus = closeXSetXStream(writer);
      }
      EXPECT_EQ(0, closeStatus);
      EXPECT_EQ(0, mXSet->countXStreamWriters(field.c_str()));
      EXPECT_TRUE(readXSetXStreamField(*mXSet, field.c_str(), 4096) == bytes) << "the bytes differ";
    }
  }
}

// The cluster fails the close's linking itself. Bytes the core held back
// are refused with their new export: the close passes the status on and
// keeps them, and the retried close sends exactly them again, in one
// export, and they read back. An export left open whose last packets meet
// a broken connection keeps the bytes it sent: the close answers the socket
// error, and the retried close sends them again in one new export. Only
// when the core could not keep them (its copy given up on a full disk) are
// they lost: the retried close has nothing left to link, and every commit
// refuses (the core's "not stored") until the field is truncated.
TEST_P(XSetXStreamFaultsTest, ACloseTheClusterFailsIsRetriedOrLeavesTheFieldToATruncation) {
  testcluster::TestCluster& cluster = *mPeer.cluster();
  testcluster::Store& store = cluster.engine().store();
  const std::string held = xsetXStreamBytes(500, 11);
  {
    makeXSetXStreamField(*mXSet, "refused.export", true);
    XSetXStreamPtr writer = openXSetXStream(*mXSet, "refused.export", false, false);
    ASSERT_TRUE(writer);
    ASSERT_EQ(static_cast<int64_t>(held.size()), writeXSetXStream(*writer, held));
    cluster.addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
                        .reply(testcluster::Reply::status(kWireRefused)));
    EXPECT_NE(0, closeXSetXStream(writer));
    ASSERT_TRUE(writer) << "the stream went with a refused close";
    const size_t blobsBefore = store.objects().list(testcluster::ObjectKind::kBlob).size();
    cluster.clearReceived();
    EXPECT_EQ(0, closeXSetXStream(writer));
    size_t exports = 0;
    for (const testcluster::RecordedPacket& packet : cluster.received()) {
      exports += packet.messageId() == testcluster::kMsgZad && packet.requestType() == testcluster::kZadExport;
    }
    EXPECT_EQ(1u, exports);
    const std::vector<std::string> blobs = store.objects().list(testcluster::ObjectKind::kBlob);
    EXPECT_EQ(blobsBefore + 1, blobs.size());
    size_t storedAsHeld = 0;
    for (const std::string& address : blobs) {
      storedAsHeld += store.get(testcluster::ObjectKind::kBlob, address) == held;
    }
    EXPECT_EQ(1u, storedAsHeld) << "the held bytes are not stored as one blob";
    EXPECT_TRUE(readXSetXStreamField(*mXSet, "refused.export", 4096) == held) << "the bytes differ";
  }
  {
    makeXSetXStreamField(*mXSet, "broken.export", true);
    XSetXStreamPtr writer = openXSetXStream(*mXSet, "broken.export", false, false);
    ASSERT_TRUE(writer);
    const std::string resent = xsetXStreamBytes(kBeyondHeldBytes + 300, 12);
    ASSERT_EQ(static_cast<int64_t>(resent.size()), writeXSetXStream(*writer, resent));
    cluster.addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExportData).close());
    EXPECT_EQ(kSocketFailure, closeXSetXStream(writer));
    ASSERT_TRUE(writer) << "the stream went with a failed close";
    cluster.clearReceived();
    EXPECT_EQ(0, closeXSetXStream(writer));
    EXPECT_EQ((std::vector<int>{0}), testsupport::exportRequestNodes(cluster.received()))
        << "the bytes sent again in one new export";
    EXPECT_TRUE(readXSetXStreamField(*mXSet, "broken.export", 4096) == resent) << "the bytes differ";
  }
  {
    makeXSetXStreamField(*mXSet, "lost.export", true);
    XSetXStreamPtr writer = openXSetXStream(*mXSet, "lost.export", false, false);
    ASSERT_TRUE(writer);
    // Beyond what the core's copy of an open export keeps in memory: on a
    // full disk the copy is given up.
    const std::string lost = xsetXStreamBytes(kBeyondTheCopyInMemory, 13);
    {
      testsupport::OsFaultScript disk;
      disk.diskSpace(0);
      testsupport::StOsFaults full(KQUtils_setOsTestHooks, disk);
      ASSERT_EQ(static_cast<int64_t>(lost.size()), writeXSetXStream(*writer, lost));
    }
    cluster.addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExportData).close());
    EXPECT_EQ(kSocketFailure, closeXSetXStream(writer));
    ASSERT_TRUE(writer) << "the stream went with a failed close";
    EXPECT_EQ(0, closeXSetXStream(writer));
    char xuid[KVL_XUID::kXUIDSize] = {};
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(kNotStored, vimStatusOf([&] { mXSet->commit(xuid); })) << "stored without the lost bytes";
    }
    XSetXStreamPtr again = openXSetXStream(*mXSet, "lost.export", false, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(0, vimStatusOf([&] { again->reset(); }));
    EXPECT_EQ(0, closeXSetXStream(again));
  }
  char xuid[KVL_XUID::kXUIDSize] = {};
  ASSERT_EQ(0, vimStatusOf([&] { mXSet->commit(xuid); }));
  auto reopened = openXSet(KVL_XUID(xuid, false), KVL_XSet::READ_ONLY_MODE_STR);
  EXPECT_EQ("", readXSetXStreamField(*reopened, "lost.export", 4096));
  EXPECT_TRUE(readXSetXStreamField(*reopened, "broken.export", 4096) == xsetXStreamBytes(kBeyondHeldBytes + 300, 12))
      << "the resent bytes differ";
  EXPECT_TRUE(readXSetXStreamField(*reopened, "refused.export", 4096) == held) << "the stored bytes differ";
}

// A truncation whose delete of the old tag fails (thrown or recorded)
// passes the status on and takes its empty copy out again: the stream
// keeps its tag, goes on writing to it, and the field holds all it wrote.
TEST_P(XSetXStreamFaultsTest, ATruncationWhoseDeleteFailsKeepsWritingToTheOldTag) {
  const std::string before = xsetXStreamBytes(kBeyondHeldBytes, 8);
  const std::string after = xsetXStreamBytes(500, 9);
  int row = 0;
  for (const auto& way : {kKQInterceptThrow, kKQInterceptRecord}) {
    const std::string field = "kept.tag." + std::to_string(row++);
    SCOPED_TRACE(field);
    makeXSetXStreamField(*mXSet, field.c_str(), false);
    XSetXStreamPtr writer = openXSetXStream(*mXSet, field.c_str(), false, false);
    ASSERT_TRUE(writer);
    ASSERT_EQ(static_cast<int64_t>(before.size()), writeXSetXStream(*writer, before));
    ASSERT_EQ(0, mStandIn.failNext(kTagDeleteEntry, kXStreamFaultCode, way));
    EXPECT_EQ(kXStreamFaultStatus, vimStatusOf([&] { writer->reset(); }));
    EXPECT_EQ(0, vimStatusOf([&] { writeXSetXStream(*writer, after); }));
    EXPECT_EQ(static_cast<int64_t>(before.size() + after.size()), writer->getSize());
    EXPECT_EQ(0, closeXSetXStream(writer));
    EXPECT_FALSE(mXSet->hasFailedXStreamWrite());
    EXPECT_TRUE(readXSetXStreamField(*mXSet, field.c_str(), 4096) == before + after) << "the bytes differ";
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, XSetXStreamFaultsTest, testing::Values(XSetPeer::kTestCluster), xsetPeerName);

}  // namespace
