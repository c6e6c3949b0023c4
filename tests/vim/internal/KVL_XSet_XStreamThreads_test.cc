// XSet XStreams on several threads (also run under ThreadSanitizer): a
// writer of another thread waits for the field's first writer to close and
// then appends after all it wrote, also when the first one truncated the
// field meanwhile, or answers 1020 when the XSet is abandoned while it
// waits; an abandon of the XSet on one thread while another writes or reads
// ends their work with 1020, after a write in flight, and their closes on
// their own threads still go through. A writer opened on one thread is
// written, truncated, committed and closed on others, and every byte is
// stored; an abandon on another thread than a writer's opening takes the
// writer's tag back at once without a word to the cluster, and its close on
// yet another goes through.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "../support/XSetStoreFixture.h"
#include "KQClip.h"
#include "KVL_XSet.h"
#include "KVL_XSet_XStream.h"
#include "KVL_XSet_XStreamSupport.h"
#include "KVL_XStream.h"
#include "KVL_XUID.h"
#include "VIM_TestStatus.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/Reply.h"
#include "testcluster/Rule.h"
#include "testcluster/Store.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

namespace {

// The most calls a working thread makes before it gives up on the abandon.
constexpr int kMaxCallsBeforeAbandon = 1000000;
// What the cluster answers a refused request with.
constexpr int32_t kWireRefused = 2;

class XSetXStreamThreadsTest : public testing::Test, protected XSetStoreCase {
protected:
  XSetXStreamThreadsTest() : XSetStoreCase(XSetPeer::kTestCluster) {}
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  // Runs step on a thread of its own, to its end.
  static void onAThreadOfItsOwn(const std::function<void()>& step) {
    std::thread thread(step);
    thread.join();
  }
  // What the field holds in the XSet the commit stores.
  std::string committedBytes(const char* name) {
    char xuid[KVL_XUID::kXUIDSize] = {};
    if (vimStatusOf([&] { mXSet->commit(xuid); }) != 0) {
      ADD_FAILURE() << "the commit failed";
      return std::string();
    }
    auto reopened = openXSet(KVL_XUID(xuid, false), KVL_XSet::READ_ONLY_MODE_STR);
    return readXSetXStreamField(*reopened, name, 333);
  }

  // Waits until that many writers wait for the claim of name.
  void awaitWaits(KVL_XSet& xset, const char* name, int waits) {
    while (xset.countXStreamWriterWaits(name) < waits) {
      std::this_thread::yield();
    }
  }
};

TEST_F(XSetXStreamThreadsTest, AWriterOfAnotherThreadWaitsForTheFirstToClose) {
  makeXSetXStreamField(*mXSet, "shared", true);
  const std::string first = xsetXStreamBytes(700, 1);
  const std::string later = xsetXStreamBytes(300, 2);
  const std::string second = xsetXStreamBytes(500, 3);
  XSetXStreamPtr writer = openXSetXStream(*mXSet, "shared", false, false);
  ASSERT_TRUE(writer);
  writeXSetXStream(*writer, first);

  std::atomic<bool> firstClosed{false};
  bool closedBeforeOpen = false;
  int64_t openedAt = -1;
  int secondStatus = -1;
  std::thread other([&] {
    secondStatus = vimStatusOf([&] {
      XSetXStreamPtr appender = openXSetXStream(*mXSet, "shared", false, true);
      closedBeforeOpen = firstClosed.load();
      appender->tell(&openedAt);
      writeXSetXStream(*appender, second);
      if (closeXSetXStream(appender) != 0) {
        ADD_FAILURE() << "the second writer did not close";
      }
    });
  });
  awaitWaits(*mXSet, "shared", 1);
  writeXSetXStream(*writer, later);
  firstClosed.store(true);
  EXPECT_EQ(0, closeXSetXStream(writer));
  other.join();

  EXPECT_EQ(0, secondStatus);
  EXPECT_TRUE(closedBeforeOpen) << "the second writer opened while the first was open";
  EXPECT_EQ(static_cast<int64_t>(first.size() + later.size()), openedAt) << "sizes read before the wait";
  EXPECT_EQ(0, mXSet->countXStreamWriters("shared"));
  XSetXStreamPtr reader = openXSetXStream(*mXSet, "shared", true, false);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(readXSetXStream(*reader, 128) == first + later + second) << "the bytes differ";
  EXPECT_EQ(0, closeXSetXStream(reader));
}

// The segment size the cross-thread writers ask for: their writes span
// segments, and the close has parts left to link.
constexpr int kCrossThreadSegment = 400;

// A writer opened on one thread (appending to bytes an earlier writer
// stored and closed), written on a second, written and closed on a third:
// the opening leaves the tag open for the writes of any thread, and the
// close on the third links what they left, so the commit stores every byte.
// A truncation on the second thread replaces the tag there; a commit on
// yet another thread while the stream is open stores all written so far.
TEST_F(XSetXStreamThreadsTest, AWriterOpenedOnOneThreadIsWrittenAndClosedOnOthers) {
  const struct {
    const char* field;
    bool resetOnSecond;
    bool commitWhileOpen;
  } rows[] = {
      {"cross.written", false, false},
      {"cross.reset", true, false},
      {"cross.committed.while.open", false, true},
  };
  unsigned seed = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    makeXSetXStreamField(*mXSet, row.field, true);
    const std::string earlier = xsetXStreamBytes(300, seed++);
    {
      XSetXStreamPtr writer = openXSetXStream(*mXSet, row.field, false, false);
      ASSERT_TRUE(writer);
      writeXSetXStream(*writer, earlier);
      ASSERT_EQ(0, closeXSetXStream(writer));
    }
    const std::string opening = xsetXStreamBytes(500, seed++);
    const std::string second = xsetXStreamBytes(700, seed++);
    const std::string afterReset = xsetXStreamBytes(450, seed++);
    const std::string third = xsetXStreamBytes(250, seed++);
    std::string expected = earlier + opening + second;
    XSetXStreamPtr writer;
    onAThreadOfItsOwn([&] {
      EXPECT_EQ(0, vimStatusOf([&] {
        writer = openXSetXStream(*mXSet, row.field, false, true, kCrossThreadSegment);
        writeXSetXStream(*writer, opening);
      }));
    });
    ASSERT_TRUE(writer);
    onAThreadOfItsOwn([&] {
      EXPECT_EQ(0, vimStatusOf([&] {
        writeXSetXStream(*writer, second);
        if (row.resetOnSecond) {
          writer->reset();
          writeXSetXStream(*writer, afterReset);
        }
      }));
    });
    if (row.resetOnSecond) {
      expected = afterReset;
    }
    if (row.commitWhileOpen) {
      std::string stored;
      onAThreadOfItsOwn([&] { stored = committedBytes(row.field); });
      EXPECT_EQ(expected.size(), stored.size());
      EXPECT_TRUE(stored == expected) << "the commit while open stored other bytes";
    }
    int closeStatus = -1;
    onAThreadOfItsOwn([&] {
      EXPECT_EQ(0, vimStatusOf([&] { writeXSetXStream(*writer, third); }));
      closeStatus = closeXSetXStream(writer);
    });
    ASSERT_EQ(0, closeStatus);
    expected += third;
    EXPECT_EQ(0, mXSet->countXStreamWriters(row.field));
    const std::string stored = committedBytes(row.field);
    EXPECT_EQ(expected.size(), stored.size());
    EXPECT_TRUE(stored == expected) << "the bytes differ";
  }
}

// An abandon of the XSet on another thread than the one that opened a
// writer gives the writer's tag back at once (the clip counts it no more)
// with its claim, without a word to the cluster, which would refuse a new
// export anyway: what the writer left unlinked (held back by the core, or
// in an export left open) belongs to clips no commit writes, so no request
// goes out and no export is ended. The writer's close, on a third thread,
// goes through, and the XSet goes with it. Each row on a cluster of its own.
TEST_F(XSetXStreamThreadsTest, AnAbandonOnAnotherThreadGivesAWritersTagBackAtOnceAndSendsNothing) {
  const struct {
    const char* what;
    size_t length;
  } rows[] = {{"bytes held back", 900}, {"an export left open", kBeyondHeldBytes + 900}};
  unsigned seed = 30;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    XSetStoreCase peer(XSetPeer::kTestCluster);
    peer.open();
    testcluster::TestCluster& cluster = *peer.mPeer.cluster();
    testcluster::Store& store = cluster.engine().store();
    makeXSetXStreamField(*peer.mXSet, "held", false);
    KQClip* clip = peer.mXSet->getClipByBinding(false);
    const KQLong tagsBefore = clip->getUseCount();
    XSetXStreamPtr writer;
    onAThreadOfItsOwn([&] {
      EXPECT_EQ(0, vimStatusOf([&] {
        writer = openXSetXStream(*peer.mXSet, "held", false, false);
        writeXSetXStream(*writer, xsetXStreamBytes(row.length, seed++));
      }));
    });
    ASSERT_TRUE(writer);
    EXPECT_EQ(tagsBefore + 1, clip->getUseCount());

    cluster.addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
                        .always()
                        .reply(testcluster::Reply::status(kWireRefused)));
    // Data packets of the write's own export may still be arriving.
    cluster.clearReceived();
    const size_t blobsBefore = store.objects().list(testcluster::ObjectKind::kBlob).size();
    XSetUnderTest* xset = peer.mXSet.release();
    xset->abandon();
    EXPECT_EQ(tagsBefore, clip->getUseCount()) << "the writer's tag is still open";
    EXPECT_EQ(0, xset->countXStreamWriters("held")) << "the claim went with the tag";
    EXPECT_EQ(1020, vimStatusOf([&] { writeXSetXStream(*writer, "more"); }));
    xset->close();
    int closeStatus = -1;
    onAThreadOfItsOwn([&] { closeStatus = closeXSetXStream(writer); });
    EXPECT_EQ(0, closeStatus);
    EXPECT_EQ(0, peer.mXSystem->getIndirection()->getXSetInstanceCount()) << "collected with its stream";
    for (const testcluster::RecordedPacket& packet : cluster.received()) {
      EXPECT_EQ(-1, packet.requestType()) << "a request went out: family " << packet.messageId();
    }
    EXPECT_EQ(blobsBefore, store.objects().list(testcluster::ObjectKind::kBlob).size()) << "an export was ended";
    peer.close();
  }
}

// Each worker opens its stream on its own thread, works until the abandon
// reaches it, and closes there; the XSet goes with the last of them.
TEST_F(XSetXStreamThreadsTest, AnAbandonOnAnotherThreadEndsTheWorkAndTheClosesGoThrough) {
  makeXSetXStreamField(*mXSet, "written", true);
  makeXSetXStreamField(*mXSet, "read", false);
  {
    XSetXStreamPtr writer = openXSetXStream(*mXSet, "read", false, false);
    ASSERT_TRUE(writer);
    writeXSetXStream(*writer, xsetXStreamBytes(4096, 5));
    EXPECT_EQ(0, closeXSetXStream(writer));
  }
  XSetUnderTest* xset = mXSet.get();
  std::atomic<int> working{0};
  struct Outcome {
    int status = 0;
    int closeStatus = -1;
  };
  Outcome wrote;
  Outcome read;
  const auto work = [&](const char* name, bool reading, Outcome& outcome) {
    XSetXStreamPtr stream = openXSetXStream(*xset, name, reading, false);
    if (!stream) {
      ++working;
      return;
    }
    const std::string bytes = xsetXStreamBytes(64, 9);
    char buffer[64] = {};
    for (int i = 0; i < kMaxCallsBeforeAbandon && outcome.status == 0; ++i) {
      outcome.status = vimStatusOf([&] {
        if (reading) {
          stream->seek(0, kXStreamFromStart, true);
          stream->read(buffer, sizeof buffer);
        } else {
          writeXSetXStream(*stream, bytes);
        }
      });
      if (i == 0) {
        ++working;
      }
    }
    outcome.closeStatus = closeXSetXStream(stream);
  };
  std::thread writer(work, "written", false, std::ref(wrote));
  std::thread reader(work, "read", true, std::ref(read));
  while (working.load() < 2) {
    std::this_thread::yield();
  }
  mXSet.release()->abandon();
  xset->close();
  writer.join();
  reader.join();
  EXPECT_EQ(1020, wrote.status);
  EXPECT_EQ(1020, read.status);
  EXPECT_EQ(0, wrote.closeStatus);
  EXPECT_EQ(0, read.closeStatus);
  EXPECT_EQ(0, mXSystem->getIndirection()->getXSetInstanceCount()) << "collected with its last stream";
}

// A stream as the XSet's own opening makes it, closed as an application's
// close does.
struct XSetOpenedStream {
  KVL_XStream_Instance* stream = nullptr;
  XSetOpenedStream(KVL_XSet& xset, const char* name, const char* mode) {
    int64_t handle = 0;
    xset.openXStream(name, mode, &handle);
    stream = reinterpret_cast<KVL_XStream_Instance*>(static_cast<intptr_t>(handle));
  }
  ~XSetOpenedStream() {
    if (stream != nullptr) {
      ADD_FAILURE() << "a stream was left open";
      close();
    }
  }
  int close() {
    const int status = vimStatusOf([&] { stream->close(); });
    stream = nullptr;
    return status;
  }
};

// The first writer, opened "writeonly", truncates the field again while a
// writer of another thread waits for the field: the waiting writer looks
// the field's tag up only once it holds the field, so it appends to the tag
// the truncation left, after all the first writer wrote since.
TEST_F(XSetXStreamThreadsTest, AWriterWaitingWhileTheFieldIsTruncatedAppendsToTheNewTag) {
  makeXSetXStreamField(*mXSet, "shared", true);
  const std::string dropped = xsetXStreamBytes(700, 1);
  const std::string alsoDropped = xsetXStreamBytes(250, 4);
  const std::string kept = xsetXStreamBytes(300, 2);
  const std::string second = xsetXStreamBytes(500, 3);
  {
    XSetOpenedStream earlier(*mXSet, "shared", KVL_XStream::WRITE_ONLY_MODE);
    writeXSetXStream(*earlier.stream, dropped);
    ASSERT_EQ(0, earlier.close());
  }
  XSetOpenedStream writer(*mXSet, "shared", KVL_XStream::WRITE_ONLY_MODE);
  writeXSetXStream(*writer.stream, alsoDropped);

  int secondStatus = -1;
  int64_t openedAt = -1;
  std::thread other([&] {
    secondStatus = vimStatusOf([&] {
      XSetOpenedStream appender(*mXSet, "shared", KVL_XStream::APPEND_ONLY_MODE);
      appender.stream->tell(&openedAt);
      writeXSetXStream(*appender.stream, second);
      if (appender.close() != 0) {
        ADD_FAILURE() << "the second writer did not close";
      }
    });
  });
  awaitWaits(*mXSet, "shared", 1);
  writer.stream->reset();
  writeXSetXStream(*writer.stream, kept);
  EXPECT_EQ(0, writer.close());
  other.join();

  EXPECT_EQ(0, secondStatus);
  EXPECT_EQ(static_cast<int64_t>(kept.size()), openedAt) << "the second writer did not start at the new end";
  EXPECT_EQ(0, mXSet->countXStreamWriters("shared"));
  XSetXStreamPtr reader = openXSetXStream(*mXSet, "shared", true, false);
  ASSERT_TRUE(reader);
  EXPECT_EQ(static_cast<int64_t>(kept.size() + second.size()), reader->getSize());
  EXPECT_TRUE(readXSetXStream(*reader, 128) == kept + second) << "the bytes differ";
  EXPECT_EQ(0, closeXSetXStream(reader));
}

// A writer waiting for the field when the XSet is abandoned on another
// thread is woken and answers 1020; the first writer still closes.
TEST_F(XSetXStreamThreadsTest, AnAbandonWakesAWaitingWriterWith1020) {
  makeXSetXStreamField(*mXSet, "shared", false);
  XSetXStreamPtr writer = openXSetXStream(*mXSet, "shared", false, false);
  ASSERT_TRUE(writer);
  int secondStatus = -1;
  std::thread other([&] {
    secondStatus = vimStatusOf([&] { openXSetXStream(*mXSet, "shared", false, true); });
  });
  awaitWaits(*mXSet, "shared", 1);
  XSetUnderTest* xset = mXSet.release();
  xset->abandon();
  other.join();
  EXPECT_EQ(1020, secondStatus);
  EXPECT_EQ(0, xset->countXStreamWriterWaits("shared"));
  xset->close();
  EXPECT_EQ(0, closeXSetXStream(writer));
  EXPECT_EQ(0, mXSystem->getIndirection()->getXSetInstanceCount()) << "collected with its last stream";
}

}  // namespace
