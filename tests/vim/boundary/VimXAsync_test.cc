// Asynchronous operations as an application starts them, through the
// stand-in XAM library on the embedded cluster: a commit, an XStream read
// and an XSet XStream's write and close complete through their callbacks,
// which receive the XAsync handle, and their results read back.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "../support/XAsyncCallbacks.h"
#include "VimXSystemFixture.h"

namespace {

const char kXAsyncProfile[] = "ada";
const char kXAsyncSecret[] = "Ad4Secret";
const size_t kAsyncXuidSize = 80;
const char kXAsyncStreamField[] = "app.async.stream";

class VimXAsyncTest : public VimXSystemTest {
protected:
  // The base SetUp runs first because it provides vim and xsystem. Callbacks are reset after the
  // connect, so each test's wait sees only its own completions.
  void SetUp() override {
    VimXSystemTest::SetUp();
    ASSERT_EQ(0, mCluster.connect(*vim, xsystem));
    XAsyncCallbacks::instance().reset();
  }

  // Waits for the one callback of xasync and checks the operation's status.
  void expectCompleted(int64_t xasync) {
    // These are the handles recorded by the shared callback. Exactly one is required, so a missing
    // or extra completion fails here.
    const std::vector<int64_t> called = XAsyncCallbacks::instance().waitFor(1);
    ASSERT_EQ(1u, called.size());
    EXPECT_EQ(xasync, called[0]) << "the callback receives the XAsync handle";
    // complete starts at 0 and status at -1, so these checks fail unless the library writes the
    // expected values.
    unsigned char complete = 0;
    EXPECT_EQ(0, vim->VIM_XAsync_IsComplete(xasync, &complete));
    EXPECT_EQ(1, complete);
    int status = -1;
    EXPECT_EQ(0, vim->VIM_XAsync_GetStatus(xasync, &status));
    EXPECT_EQ(0, status);
  }

  // Commits and closes xset; the XSet opened again read-only by its new
  // XUID, 0 when any step failed.
  int64_t commitAndReopen(int64_t xset) {
    // The buffer is zero-filled before the commit writes the XUID that is then used to open the
    // XSet again.
    char xuid[kAsyncXuidSize] = {};
    int64_t reopened = 0;
    // These are EXPECTs rather than ASSERTs so that the helper can still return a value. Callers
    // ASSERT_NE on the result instead.
    EXPECT_EQ(0, vim->VIM_XSet_Commit(xset, xuid));
    EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
    EXPECT_EQ(0, vim->VIM_XSystem_OpenXSet(xsystem, xuid, "readonly", &reopened));
    return reopened;
  }

  // The cluster is named here with the profile and secret above. SetUp connects through it before
  // every test.
  VimEmbeddedCluster mCluster{"qdn-xasync", kXAsyncProfile, kXAsyncSecret};
};

TEST_F(VimXAsyncTest, AnAsynchronousCommitCompletesThroughItsCallbackWithTheNewXUID) {
  int64_t xset = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
  ASSERT_EQ(0, vim->VIM_XSet_CreateString(xset, "app.title", 1, "committed later"));
  int64_t xasync = 0;
  // 501 is the operation id. The handle written to xasync is the one the callback must report.
  ASSERT_EQ(0, vim->VIM_XSet_AsyncCommit(xset, 501, XAsyncCallbacks::callback, &xasync));
  expectCompleted(xasync);
  char xuid[kAsyncXuidSize] = {};
  EXPECT_EQ(0, vim->VIM_XAsync_GetXUID(xasync, xuid));
  int64_t other = 0;
  EXPECT_EQ(1005, vim->VIM_XAsync_GetXSet(xasync, &other)) << "a commit opens no XSet";
  EXPECT_EQ(0, vim->VIM_XAsync_Close(xasync));
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));

  int64_t reopened = 0;
  // Opening by the XUID that the XAsync reported proves that the asynchronous commit stored the
  // title.
  ASSERT_EQ(0, vim->VIM_XSystem_OpenXSet(xsystem, xuid, "readonly", &reopened));
  char value[512] = {};
  EXPECT_EQ(0, vim->VIM_XSet_GetString(reopened, "app.title", value));
  EXPECT_STREQ("committed later", value);
  EXPECT_EQ(0, vim->VIM_XSet_Close(reopened));
}

TEST_F(VimXAsyncTest, AnAsynchronousXStreamReadCompletesThroughItsCallbackIntoTheBuffer) {
  const std::string bytes = "bytes an application reads without waiting for them";
  int64_t xset = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
  int64_t writer = 0;
  ASSERT_EQ(0, vim->VIM_XSet_CreateXStream(xset, kXAsyncStreamField, 1, "text/plain", &writer));
  int64_t count = 0;
  ASSERT_EQ(0, vim->VIM_XStream_Write(writer, bytes.data(), static_cast<int64_t>(bytes.size()), &count));
  ASSERT_EQ(0, vim->VIM_XStream_Close(writer));
  xset = commitAndReopen(xset);
  ASSERT_NE(0, xset);
  int64_t reader = 0;
  ASSERT_EQ(0, vim->VIM_XSet_OpenXStream(xset, kXAsyncStreamField, "readonly", &reader));
  // The buffer is 16 bytes larger than the content. So the count equalling bytes.size() shows the
  // read stopped at the field's end, not at the buffer's end.
  std::vector<char> buffer(bytes.size() + 16, '\0');
  int64_t xasync = 0;
  // The operation id 502 is read back from the XAsync further down.
  ASSERT_EQ(0, vim->VIM_XStream_AsyncRead(reader, buffer.data(), static_cast<int64_t>(buffer.size()), 502,
                                          XAsyncCallbacks::callback, &xasync));
  expectCompleted(xasync);
  EXPECT_EQ(0, vim->VIM_XAsync_GetBytesRead(xasync, &count));
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), count);
  EXPECT_EQ(bytes, std::string(buffer.data(), static_cast<size_t>(count)));
  int64_t xopid = 0;
  EXPECT_EQ(0, vim->VIM_XAsync_GetXOPID(xasync, &xopid));
  EXPECT_EQ(502, xopid);
  EXPECT_EQ(0, vim->VIM_XAsync_Close(xasync));
  EXPECT_EQ(0, vim->VIM_XStream_Close(reader));
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
}

// The writer is opened on this thread and written and closed on the
// workers': what it wrote is the field's content once committed.
TEST_F(VimXAsyncTest, AnXSetXStreamWrittenAndClosedAsynchronouslyKeepsItsBytes) {
  std::string bytes;
  // Pieces 0–9 add 23 bytes each, 10–99 add 24 and 100–999 add 25. That gives 230 + 2160 + 22500 =
  // 24890 bytes.
  for (int piece = 0; piece < 1000; ++piece) bytes += "piece " + std::to_string(piece) + " written later; ";
  int64_t xset = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
  int64_t writer = 0;
  ASSERT_EQ(0, vim->VIM_XSet_CreateXStream(xset, kXAsyncStreamField, 1, "text/plain", &writer));
  int64_t written = 0;
  ASSERT_EQ(0, vim->VIM_XStream_AsyncWrite(writer, bytes.data(), static_cast<int64_t>(bytes.size()), 503,
                                           XAsyncCallbacks::callback, &written));
  expectCompleted(written);
  int64_t count = 0;
  EXPECT_EQ(0, vim->VIM_XAsync_GetBytesWritten(written, &count));
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), count);
  EXPECT_EQ(0, vim->VIM_XAsync_Close(written));

  // The write's callback is still recorded, so without this reset the wait for the close would
  // count the write's completion.
  XAsyncCallbacks::instance().reset();
  int64_t closed = 0;
  // The close is also asynchronous, with operation id 504. The commit and reopen follow only after
  // its completion has been checked.
  ASSERT_EQ(0, vim->VIM_XStream_AsyncClose(writer, 504, XAsyncCallbacks::callback, &closed));
  expectCompleted(closed);
  EXPECT_EQ(0, vim->VIM_XAsync_Close(closed));
  // commitAndReopen closes the written XSet. From here xset holds the read-only one opened by the
  // new XUID.
  xset = commitAndReopen(xset);
  ASSERT_NE(0, xset);
  int64_t length = 0;
  // The committed field's length must equal all 24890 bytes handed to the asynchronous write.
  EXPECT_EQ(0, vim->VIM_XSet_GetFieldLength(xset, kXAsyncStreamField, &length));
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), length);
  int64_t reader = 0;
  ASSERT_EQ(0, vim->VIM_XSet_OpenXStream(xset, kXAsyncStreamField, "readonly", &reader));
  std::vector<char> buffer(bytes.size() + 16, '\0');
  // A single synchronous read into an oversized buffer returns the whole field for comparison.
  ASSERT_EQ(0, vim->VIM_XStream_Read(reader, buffer.data(), static_cast<int64_t>(buffer.size()), &count));
  EXPECT_EQ(bytes, std::string(buffer.data(), static_cast<size_t>(count)));
  EXPECT_EQ(0, vim->VIM_XStream_Close(reader));
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
}

}  // namespace
