// Two threads committing one XSet at once: the commits are serialised and
// each answers the XUID the XSet has. An XStream write on another thread
// that arrives while a commit writes its clips is never lost. Also run
// under ThreadSanitizer, where a commit that touched the XSet's state (its
// policy-value flags, the clip ids it logs, the dirty flags) without the
// lock the other thread holds shows as a race.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "../support/XSetStoreFixture.h"
#include "KQLogging.h"
#include "KQLoggingState.h"
#include "KQMutex.h"
#include "KVL_XSet.h"
#include "KVL_XSet_XStreamSupport.h"
#include "KVL_XUID.h"
#include "VIM_TestStatus.h"

namespace {

class CommitThreadsTest : public testing::Test, protected XSetStoreCase {
protected:
  CommitThreadsTest() : XSetStoreCase(XSetPeer::kTestCluster) {}
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  std::string commitOnce() {
    char out[KVL_XUID::kXUIDSize] = {};
    EXPECT_EQ(0, vimStatusOf([&] { mXSet->commit(out); }));
    return std::string(out, sizeof out);
  }
};

TEST_F(CommitThreadsTest, ConcurrentCommitsOfOneXSetAnswerItsXUID) {
  mXSet->createStringTagHelper("app.note", false, "n", false);
  mXSet->mContext->markDirty(false);
  const std::string xuid = commitOnce();
  const int kCommitsPerThread = 20;
  std::string answers[2];
  auto commits = [&](std::string* answer) {
    for (int i = 0; i < kCommitsPerThread; ++i) {
      *answer = commitOnce();
    }
  };
  std::thread first(commits, &answers[0]);
  std::thread second(commits, &answers[1]);
  first.join();
  second.join();
  EXPECT_EQ(xuid, answers[0]);
  EXPECT_EQ(xuid, answers[1]);
  EXPECT_TRUE(mXSet->mContext->inCleanXUIDState());
}

// A writer that a commit's own log line sends off while the commit is
// between its nonbinding and its binding clip write. It is waited for there
// unless the commit holds the commit mutex: then it waits for the commit,
// and waiting for it would never end.
struct WindowWriter {
  XSetUnderTest* xset = nullptr;
  KVL_XStream_Instance* stream = nullptr;
  std::string bytes;
  std::atomic<bool> armed{false};
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wrote;
  bool done = false;
  int status = -1;

  void write() {
    const int result = vimStatusOf([&] { writeXSetXStream(*stream, bytes); });
    std::lock_guard<std::mutex> lock(mutex);
    status = result;
    done = true;
    wrote.notify_all();
  }
  void sendOff() {
    bool commitHoldsWrites = true;
    try {
      xset->getCommitMutexPtr()->assertLocked();
    } catch (...) {
      commitHoldsWrites = false;
    }
    thread = std::thread([this] { write(); });
    if (!commitHoldsWrites) {
      std::unique_lock<std::mutex> lock(mutex);
      wrote.wait(lock, [this] { return done; });
    }
  }
};

WindowWriter* gWindowWriter = nullptr;

// Logged by the commit just before its binding clip write.
int sendOffAtBindingWrite(char* line) {
  WindowWriter* writer = gWindowWriter;
  if (writer != nullptr && strstr(line, "[KVL_XSet]  [Dirty-") != nullptr && strstr(line, "binding clip") != nullptr &&
      writer->armed.exchange(false)) {
    writer->sendOff();
  }
  return 0;
}

// Logging of the XSet's own lines into sendOffAtBindingWrite while it lives.
class StCommitLogHook {
public:
  explicit StCommitLogHook(WindowWriter* writer) {
    gWindowWriter = writer;
    KQLoggingState state;
    state.setLevel(KQLogging::LEVEL_DEBUG);
    state.setComponents(KQLogging::APP);
    state.setPollIntervalInMins(-1);
    KQLogging::RegisterCallback(sendOffAtBindingWrite);
    KQLogging::Start(&state);
  }
  ~StCommitLogHook() {
    KQLogging::Stop();
    KQLogging::RegisterCallback(nullptr);
    gWindowWriter = nullptr;
  }
  StCommitLogHook(const StCommitLogHook&) = delete;
  StCommitLogHook& operator=(const StCommitLogHook&) = delete;
};

TEST_F(CommitThreadsTest, AnXStreamWriteDuringACommitIsStoredByItOrByTheNext) {
  makeXSetXStreamField(*mXSet, "app.stream", false);
  const std::string first = xsetXStreamBytes(3000, 1);
  const std::string second = xsetXStreamBytes(5000, 2);
  XSetXStreamPtr stream = openXSetXStream(*mXSet, "app.stream", false, false);
  ASSERT_TRUE(stream);
  ASSERT_EQ(static_cast<int64_t>(first.size()), writeXSetXStream(*stream, first));
  WindowWriter writer;
  writer.xset = mXSet.get();
  writer.stream = stream.get();
  writer.bytes = second;
  writer.armed = true;
  {
    StCommitLogHook hook(&writer);
    commitOnce();
  }
  ASSERT_FALSE(writer.armed.load()) << "the commit never reached its binding clip write";
  writer.thread.join();
  ASSERT_EQ(0, writer.status);
  ASSERT_EQ(0, closeXSetXStream(stream));
  const std::string xuid = commitOnce();

  auto reopened = openXSet(KVL_XUID(xuid.data(), false), KVL_XSet::READ_ONLY_MODE_STR);
  XSetXStreamPtr reader = openXSetXStream(*reopened, "app.stream", true, false);
  ASSERT_TRUE(reader);
  const std::string stored = readXSetXStream(*reader, 4096);
  EXPECT_EQ(first.size() + second.size(), stored.size());
  EXPECT_TRUE(stored == first + second);
  EXPECT_EQ(0, closeXSetXStream(reader));
}

// An XStream writing a binding field on one thread while another thread
// gives the XSet an imported XUID, changes a field and commits, round
// after round. The stream's writes only mark the XSet changed; the imported
// XUID they make obsolete is dropped by the field operation or commit that
// next holds the XSet, so nothing of it is touched by two threads at once
// (ThreadSanitizer watches). Every write and commit succeeds, and the last
// commit stores every byte written.
TEST_F(CommitThreadsTest, BindingXStreamWritesBesideImportedXUIDsCommitsAndFieldChanges) {
  const int kRounds = 12;
  const int kMaxWrites = 400;
  const size_t kChunk = 700;
  makeXSetXStreamField(*mXSet, "app.binding.stream", true);
  XSetXStreamPtr stream = openXSetXStream(*mXSet, "app.binding.stream", false, false);
  ASSERT_TRUE(stream);
  XSetUnderTest& xset = *mXSet;

  std::atomic<bool> stop{false};
  std::string written;
  int writeStatus = 0;
  std::thread writer([&] {
    for (int i = 0; i < kMaxWrites && !stop.load() && writeStatus == 0; ++i) {
      const std::string bytes = xsetXStreamBytes(kChunk, static_cast<unsigned>(i));
      writeStatus = vimStatusOf([&] {
        if (writeXSetXStream(*stream, bytes) != static_cast<int64_t>(bytes.size())) {
          ADD_FAILURE() << "a write stored less than asked";
        }
      });
      written += bytes;
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // As an import's close leaves it: the package's XUID pending.
    xset.mImportedXUID.reset(new KVL_XUID(XSetUnderTest::foreignXUID("threads-" + std::to_string(round))));
    // A binding change drops the imported XUID at once; after a nonbinding
    // one the commit meets it, unless a stream write dropped it.
    const bool binding = round % 2 == 0;
    const std::string name = "app.kind." + std::to_string(round);
    EXPECT_EQ(0, vimStatusOf([&] { xset.createString(name.c_str(), binding, "k"); }));
    EXPECT_EQ(0, vimStatusOf([&] { xset.setString(name.c_str(), "kk"); }));
    commitOnce();
  }
  stop = true;
  writer.join();
  ASSERT_EQ(0, writeStatus);
  ASSERT_EQ(0, closeXSetXStream(stream));
  const std::string xuid = commitOnce();

  auto reopened = openXSet(KVL_XUID(xuid.data(), false), KVL_XSet::READ_ONLY_MODE_STR);
  XSetXStreamPtr reader = openXSetXStream(*reopened, "app.binding.stream", true, false);
  ASSERT_TRUE(reader);
  const std::string stored = readXSetXStream(*reader, 8192);
  EXPECT_EQ(written.size(), stored.size());
  EXPECT_TRUE(stored == written);
  EXPECT_EQ(0, closeXSetXStream(reader));
}

}  // namespace
