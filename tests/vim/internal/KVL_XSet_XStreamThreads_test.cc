// XSet XStreams on several threads (also run under ThreadSanitizer): a
// writer of another thread waits for the field's first writer to close and
// then appends after all it wrote, or is refused when the first one's
// truncation replaced the tag it waited for; an abandon of the XSet on one thread
// while another writes or reads ends their work with 1020, after a write in
// flight, and their closes on their own threads still go through.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "../support/XSetStoreFixture.h"
#include "KVL_XSet.h"
#include "KVL_XSet_XStream.h"
#include "KVL_XSet_XStreamSupport.h"
#include "VIM_TestStatus.h"

namespace {

// The most calls a working thread makes before it gives up on the abandon.
constexpr int kMaxCallsBeforeAbandon = 1000000;

class XSetXStreamThreadsTest : public testing::Test, protected XSetStoreCase {
protected:
  XSetXStreamThreadsTest() : XSetStoreCase(XSetPeer::kTestCluster) {}
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  // Waits until the XSet counts that many claims on name (the second
  // writer is then at the tag's lock or past it).
  void awaitClaims(KVL_XSet& xset, const char* name, int claims) {
    while (xset.countXStreamWriters(name) < claims) {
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
  awaitClaims(*mXSet, "shared", 2);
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

// The first writer truncates the field while a writer of another thread
// waits for its tag: the tag that writer waited for is gone from the clip,
// so its opening is refused (1016) and nothing it had to write is counted
// as written; the field holds what the first writer wrote after the
// truncation.
TEST_F(XSetXStreamThreadsTest, AWriterWhoseTagWasReplacedWhileItWaitedIsRefused) {
  makeXSetXStreamField(*mXSet, "shared", true);
  const std::string dropped = xsetXStreamBytes(700, 1);
  const std::string kept = xsetXStreamBytes(300, 2);
  const std::string second = xsetXStreamBytes(500, 3);
  {
    XSetXStreamPtr earlier = openXSetXStream(*mXSet, "shared", false, false);
    ASSERT_TRUE(earlier);
    writeXSetXStream(*earlier, dropped);
    ASSERT_EQ(0, closeXSetXStream(earlier));
  }
  // As a "writeonly" opening: the stream holds the tag, then truncates.
  XSetXStreamPtr writer = openXSetXStream(*mXSet, "shared", false, false);
  ASSERT_TRUE(writer);

  int secondStatus = -1;
  int64_t secondWritten = -1;
  std::thread other([&] {
    secondStatus = vimStatusOf([&] {
      XSetXStreamPtr appender = openXSetXStream(*mXSet, "shared", false, true);
      secondWritten = writeXSetXStream(*appender, second);
      if (closeXSetXStream(appender) != 0) {
        ADD_FAILURE() << "the second writer did not close";
      }
    });
  });
  awaitClaims(*mXSet, "shared", 2);
  writer->reset();
  writeXSetXStream(*writer, kept);
  EXPECT_EQ(0, closeXSetXStream(writer));
  other.join();

  EXPECT_EQ(1016, secondStatus);
  EXPECT_EQ(-1, secondWritten) << "a write to the replaced tag was counted";
  EXPECT_EQ(0, mXSet->countXStreamWriters("shared"));
  XSetXStreamPtr reader = openXSetXStream(*mXSet, "shared", true, false);
  ASSERT_TRUE(reader);
  const std::string stored = readXSetXStream(*reader, 128);
  EXPECT_TRUE(stored == kept) << "the bytes differ";
  EXPECT_EQ(0, closeXSetXStream(reader));
}

}  // namespace
