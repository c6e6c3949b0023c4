// The fault-injection seam of libkqos: installed hooks replace their services,
// missing ones leave theirs alone, and removing a table brings the real
// services back.
#include "kq_test_hooks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "OsFaults.h"
#include "TestFiles.h"
#include "kqos.h"

using testsupport::OsCall;
using testsupport::OsFault;
using testsupport::OsFaultScript;
using testsupport::StOsFaults;

namespace {

// Both ends of a local stream socket, closed at the end of the test.
class SocketPair {
public:
  // EXPECT rather than ASSERT because a constructor cannot return early on failure.
  SocketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, mFds)); }
  ~SocketPair() {
    close(mFds[0]);
    close(mFds[1]);
  }
  // The end the cases use for send, recv and poll.
  int near() const { return mFds[0]; }
  int far() const { return mFds[1]; }

private:
  int mFds[2];
};

// kq_test_setHooks returns the table it replaces; passing nullptr also leaves no table installed.
TEST(KQOSTestHooks, NoTableIsInstalledByDefault) { EXPECT_EQ(nullptr, kq_test_setHooks(nullptr)); }

TEST(KQOSTestHooks, FaultsReachTheCallsAndGoWithTheGuard) {
  testsupport::TempDir dir("kqos_hooks");
  const std::string path = dir.path("f");
  const int fd = kq_open(path.c_str(), "w");
  ASSERT_GE(fd, 0);
  {
    OsFaultScript script;
    // Three scripted writes: EINTR, a short write that moves "ab" for real, then ENOSPC.
    script.next(OsCall::write, {OsFault::fail(EINTR), OsFault::shortTransfer(2), OsFault::fail(ENOSPC)});
    StOsFaults faults(kq_test_setHooks, script);
    errno = 0;
    EXPECT_EQ(-1, kq_write(fd, "abcdef", 6));
    EXPECT_EQ(EINTR, errno);
    EXPECT_EQ(2, kq_write(fd, "abcdef", 6));
    // The retry writes "cdef", what is left after the two bytes moved.
    EXPECT_EQ(-1, kq_write(fd, "cdef", 4));
    EXPECT_EQ(ENOSPC, errno);
    // Past the script the real service runs.
    EXPECT_EQ(4, kq_write(fd, "cdef", 4));
    // calls counts every write through the seam, faulted only those the script answered.
    EXPECT_EQ(4u, script.calls(OsCall::write));
    EXPECT_EQ(3u, script.faulted(OsCall::write));
  }
  // The guard's destructor removed its table, so the replaced value is null.
  EXPECT_EQ(nullptr, kq_test_setHooks(nullptr)) << "the guard removes its table";
  EXPECT_EQ(2, kq_write(fd, "gh", 2));
  EXPECT_EQ(0, kq_close(fd));
  // The file holds "ab" from the short write, "cdef" from the real one and "gh" after the guard.
  EXPECT_EQ("abcdefgh", testsupport::readFile(path));
}

// A thread body that never runs, since the scripted fault fails the creation.
void* nothingToDo(void*) { return nullptr; }

// Each kind of call the seam covers, failed once by a script in libkqos.
TEST(KQOSTestHooks, EveryHookedServiceCanFail) {
  testsupport::TempDir dir("kqos_hooks");
  const std::string path = dir.path("f");
  testsupport::writeFile(path, "content");
  SocketPair sockets;
  char buffer[16];
  struct pollfd entry = {sockets.near(), POLLIN, 0};
  // Opened with plain open so the setup goes round the seam and its counters.
  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  kq_thread_t thread;

  // Each fails returns true when the call answers its failure value; thread creation returns the
  // error code itself instead of -1.
  const struct {
    OsCall call;
    int error;
    std::function<bool()> fails;
  } cases[] = {
      {OsCall::open, EMFILE, [&] { return kq_open(path.c_str(), "r") == -1; }},
      {OsCall::read, EIO, [&] { return kq_read(fd, buffer, sizeof buffer) == -1; }},
      {OsCall::write, ENOSPC, [&] { return kq_write(fd, "x", 1) == -1; }},
      {OsCall::fsync, EIO, [&] { return kq_fsync(fd) == -1; }},
      {OsCall::rename, EXDEV, [&] { return kq_rename(path.c_str(), dir.path("g").c_str()) == -1; }},
      {OsCall::fopen, EACCES, [&] { return kq_fopen(path.c_str(), "r") == nullptr; }},
      {OsCall::tmpfile, ENOSPC, [&] { return kq_tmpfile() == nullptr; }},
      {OsCall::send, ECONNRESET, [&] { return kq_send(sockets.near(), "x", 1, 0) == -1; }},
      {OsCall::recv, ECONNRESET, [&] { return kq_recv(sockets.near(), buffer, 1, 0) == -1; }},
      {OsCall::sendto, EINTR, [&] { return kq_sendto(sockets.near(), "x", 1, 0, nullptr, 0) == -1; }},
      {OsCall::recvfrom, EINTR, [&] { return kq_recvfrom(sockets.near(), buffer, 1, 0, nullptr, nullptr) == -1; }},
      {OsCall::poll, EINTR, [&] { return kq_poll(&entry, 1, 0) == -1; }},
      {OsCall::alloc, ENOMEM, [&] { return kq_malloc(8) == nullptr; }},
      {OsCall::alloc, ENOMEM, [&] { return kq_calloc(2, 8) == nullptr; }},
      {OsCall::alloc, ENOMEM, [&] { return kq_realloc(nullptr, 8) == nullptr; }},
      // The layer's own allocations for its callers fail like the others.
      {OsCall::alloc, ENOMEM, [&] { return kq_strdup("text") == nullptr; }},
      {OsCall::alloc, ENOMEM, [&] { return kq_wcsdup(L"text") == nullptr; }},
      {OsCall::alloc, ENOMEM, [&] { return kq_adjustLibName("KQMD5_Lib", nullptr) == nullptr; }},
      {OsCall::close, EIO, [&] { return kq_close(dup(fd)) == -1; }},
      {OsCall::thread, EAGAIN, [&] { return kq_thread_create(&thread, nullptr, nothingToDo, nullptr) == EAGAIN; }},
  };
  // A fresh script and guard for each case, so only the named call fails, and exactly once.
  for (const auto& c : cases) {
    OsFaultScript script;
    script.next(c.call, {OsFault::fail(c.error)});
    StOsFaults faults(kq_test_setHooks, script);
    errno = 0;
    EXPECT_TRUE(c.fails()) << static_cast<int>(c.call);
    // errno must carry the scripted error, for the library's own allocations as well.
    EXPECT_EQ(c.error, errno) << static_cast<int>(c.call);
    EXPECT_EQ(1u, script.faulted(c.call));
  }
  // The write and the rename failed, so the file keeps its first content under its first name.
  EXPECT_EQ("content", testsupport::readFile(path)) << "no failed call reached the file";
  close(fd);
}

// A table that names one service leaves every other service alone.
int gOpenCalls = 0;
// Matches the hook's open signature, its first parameter unused; counts the call and forwards to
// the real open.
int countingOpen(void*, const char* path, int flags, mode_t mode) {
  ++gOpenCalls;
  return open(path, flags, mode);
}

TEST(KQOSTestHooks, MissingHooksLeaveTheirServicesAlone) {
  testsupport::TempDir dir("kqos_hooks");
  const std::string path = dir.path("f");
  // Zero-initialised so every other hook stays null, which leaves its service unhooked.
  kq_test_hooks hooks = {};
  hooks.open = countingOpen;
  // The table in place before is kept and put back at the end, where setHooks must hand back
  // &hooks as the one it replaces.
  const kq_test_hooks* previous = kq_test_setHooks(&hooks);
  gOpenCalls = 0;
  // open receives the flags the mode stands for.
  const int fd = kq_open(path.c_str(), "a");
  EXPECT_EQ(1, gOpenCalls);
  ASSERT_GE(fd, 0);
  // Write, allocation and close reach the real services, as only open is hooked.
  EXPECT_EQ(3, kq_write(fd, "abc", 3));
  void* block = kq_malloc(16);
  EXPECT_NE(nullptr, block);
  kq_free(block);
  EXPECT_EQ(0, kq_close(fd));
  EXPECT_EQ(&hooks, kq_test_setHooks(previous));
  EXPECT_EQ("abc", testsupport::readFile(path));
}

TEST(KQOSTestHooks, DiskSpaceRunsOutForDescriptorsAndStreams) {
  testsupport::TempDir dir("kqos_hooks");
  OsFaultScript script;
  // A disk budget of 5 bytes that later writes draw on until it is reset.
  script.diskSpace(5);
  StOsFaults faults(kq_test_setHooks, script);

  const int fd = kq_open(dir.path("fd").c_str(), "w");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(3, kq_write(fd, "abc", 3));
  // 3 bytes are used, so 2 of "defg" fit and the write reports 2.
  EXPECT_EQ(2, kq_write(fd, "defg", 4)) << "what fits is written";
  errno = 0;
  EXPECT_EQ(-1, kq_write(fd, "g", 1));
  EXPECT_EQ(ENOSPC, errno);
  kq_close(fd);
  EXPECT_EQ("abcde", testsupport::readFile(dir.path("fd")));

  // The budget is reset to 4 for the stream.
  script.diskSpace(4);
  FILE* file = kq_fopen(dir.path("stream").c_str(), "w");
  ASSERT_NE(nullptr, file);
  // fprintf only fills the stream's buffer, so the shortage shows at fflush, which fails with
  // ENOSPC after 4 bytes reach the file.
  EXPECT_GT(kq_fprintf(file, "%s", "0123456789"), 0) << "buffered";
  errno = 0;
  EXPECT_NE(0, kq_fflush(file));
  EXPECT_EQ(ENOSPC, errno);
  kq_fclose(file);
  EXPECT_EQ("0123", testsupport::readFile(dir.path("stream")));

  script.diskSpace(3);
  // The spill file from kq_tmpfile is limited the same way, to 3 bytes.
  FILE* spill = kq_tmpfile();
  ASSERT_NE(nullptr, spill);
  EXPECT_EQ(10u, kq_fwrite("0123456789", 1, 10, spill)) << "buffered";
  EXPECT_NE(0, kq_fflush(spill));
  char back[8] = {};
  ASSERT_EQ(0, kq_fseeko(spill, 0, SEEK_SET));
  // Only "012" was stored, so asking for 8 returns 3; back was zeroed, so it ends as a string.
  EXPECT_EQ(3u, kq_fread(back, 1, sizeof back, spill));
  EXPECT_STREQ("012", back);
  kq_fclose(spill);
}

}  // namespace
