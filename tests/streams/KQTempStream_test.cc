/*
 * Tests KQTempStream, which keeps written bytes in memory up to the size given at creation and
 * moves to a temporary file when a write goes past that size. Each stream is created and
 * initialised by openTemp, closed by StClose, and rewound with reset before it is read back. The
 * tests check whether the spill happened through mTempFile in the stream's user data. Write and
 * read pieces are chosen so they don't line up with the memory limit, so reads and rewrites cross
 * from memory into the file.
 */
#include "KQTempStream.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "KQException.h"
#include "KQStreams.h"
#include "OsFaults.h"
#include "StreamTestSupport.h"
#include "TestFiles.h"

using namespace streamtest;

namespace {

KQBasicGenericStream* openTemp(int memorySize) {
  KQBasicGenericStream* stream = KQStreams::createTempStream(memorySize);
  stream->init();
  return stream;
}

// For a temp stream, mUserData points at its KQTempStreamInfo; mTempFile stays null until bytes
// have spilled.
const KQTempStream::KQTempStreamInfo* tempInfo(KQBasicGenericStream* stream) {
  return static_cast<const KQTempStream::KQTempStreamInfo*>(stream->GetInfo()->mUserData);
}

// Writes in pieces of at most piece bytes, the last piece being the remainder: 50000 bytes in
// pieces of 9999 go as five of 9999 and then one of 5. A failed ASSERT returns from this helper
// only.
void writeInPieces(KQBasicGenericStream* stream, const std::vector<char>& bytes, int piece) {
  for (size_t done = 0; done < bytes.size();) {
    const int n = static_cast<int>(std::min(bytes.size() - done, static_cast<size_t>(piece)));
    ASSERT_EQ(n, stream->write(bytes.data() + done, n));
    done += static_cast<size_t>(n);
  }
}

}  // namespace

TEST(TempStreamTest, SpillsToAFileAtTheMemoryLimit) {
  const std::vector<char> bytes = patternBytes(10);
  KQBasicGenericStream* stream = openTemp(4);
  StClose guard(stream);
  // Exactly 4 bytes fit a limit of 4 without a file, so the limit itself still counts as memory.
  ASSERT_EQ(4, stream->write(bytes.data(), 4));
  EXPECT_EQ(nullptr, tempInfo(stream)->mTempFile) << "memory holds the first 4 bytes";
  ASSERT_EQ(6, stream->write(bytes.data() + 4, 6));
  EXPECT_NE(nullptr, tempInfo(stream)->mTempFile) << "the fifth byte needs the file";
  EXPECT_EQ(10, stream->GetLength());
  stream->reset();
  EXPECT_EQ(bytes, readAll(stream, 10));
  EXPECT_TRUE(stream->isAtEOF());
}

TEST(TempStreamTest, WritesAndReadsBackInOddPieces) {
  const std::vector<char> bytes = patternBytes(50000);
  const struct {
    int memory;
    int writePiece;
    int readPiece;
  } cases[] = {{0, 7, 5},        {4, 1, 16384},         {10, 3, 11},      {16387, 16386, 1000},
               {50000, 9999, 7}, {60000, 50000, 50000}, {1, 50000, 16385}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory);
    KQBasicGenericStream* stream = openTemp(c.memory);
    StClose guard(stream);
    writeInPieces(stream, bytes, c.writePiece);
    // A file appears only when the 50000 bytes exceed the memory limit: the 50000 and 60000 cases
    // stay in memory.
    EXPECT_EQ(c.memory >= 50000, tempInfo(stream)->mTempFile == nullptr);
    stream->reset();
    EXPECT_EQ(bytes, readAll(stream, c.readPiece));
  }
}

// Nothing was written, so the first read returns 0 and the stream is already at its end.
TEST(TempStreamTest, EmptyStreamReadsNothingAndEnds) {
  KQBasicGenericStream* stream = openTemp(4);
  StClose guard(stream);
  char buf[4];
  EXPECT_EQ(0, stream->read(buf, 4));
  EXPECT_TRUE(stream->isAtEOF());
}

// A spill file that cannot be made fails the write with the file system's
// failure: the system's error, and a message naming the directory and the
// system's reason, so that a TMPDIR naming no directory reads as that and
// not as a fault of the bytes. What the memory part holds stays.
TEST(TempStreamTest, ASpillFileThatCannotBeMadeNamesItsDirectoryAndReason) {
  testsupport::TempDir dir("kqtempstream");
  // A path under the test directory that the test never creates, so a TMPDIR set to it names no
  // directory.
  const std::string missing = dir.path("missing");
  // The seam's own tmpfile ignores TMPDIR: it is installed for its row only.
  const struct {
    const char* name;
    std::string tmpdir;
    int error;
    bool seamFails;
  } cases[] = {
      {"a TMPDIR that names no directory", missing, ENOENT, false},
      {"a full disk", dir.path(), ENOSPC, true},
  };
  const std::vector<char> bytes = patternBytes(10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedEnv tmpdir("TMPDIR", c.tmpdir.c_str());
    testsupport::OsFaultScript script;
    // Fails every tmpfile call from the first on with the row's errno. It takes effect only when
    // installed below, for the full-disk row; in the other row the missing directory causes the
    // failure.
    script.from(testsupport::OsCall::tmpfile, 0, testsupport::OsFault::fail(c.error));
    std::unique_ptr<testsupport::StOsFaults> faults;
    // Held in a unique_ptr so that the hooks are installed for their row only and removed when
    // that pass ends.
    if (c.seamFails) faults.reset(new testsupport::StOsFaults(KQUtils_setOsTestHooks, script));
    KQBasicGenericStream* stream = openTemp(4);
    StClose guard(stream);
    ASSERT_EQ(4, stream->write(bytes.data(), 4));
    try {
      // The 6 further bytes pass the 4-byte limit and need the spill file, which cannot be made.
      stream->write(bytes.data() + 4, 6);
      ADD_FAILURE() << "written without a file";
    } catch (const KQFileSystemException& e) {
      // The library's own code is checked separately from the errno that getSystemError reports.
      EXPECT_EQ(-10027, e.getErrorCode());
      EXPECT_EQ(c.error, e.getSystemError());
      EXPECT_EQ("cannot make a temporary file in " + c.tmpdir + ": " + strerror(c.error), messageOf(e));
    }
    EXPECT_EQ(nullptr, tempInfo(stream)->mTempFile);
    stream->reset();
    // The failed write leaves no file, and only the 4 bytes in memory can be read back.
    EXPECT_EQ(std::vector<char>(bytes.begin(), bytes.begin() + 4), readAll(stream, 4));
  }
}

TEST(TempStreamTest, NegativeMemorySizeIsRefused) {
  // A negative size is accepted at creation; init throws, and the stream still has to be closed.
  KQBasicGenericStream* stream = KQStreams::createTempStream(-1);
  EXPECT_THROW(stream->init(), KQParameterException);
  stream->close();
}

// Marks in memory and in the file part; rewriting after a rewind replaces
// bytes in both parts.
TEST(TempStreamTest, MarksAndRewritesReachBothParts) {
  const std::vector<char> bytes = patternBytes(100, 1);
  const std::vector<char> fresh = patternBytes(30, 2);
  // With a 16-byte limit, bytes 0 to 15 of the 100 written stay in memory and bytes 16 to 99 go to
  // the file.
  KQBasicGenericStream* stream = openTemp(16);
  StClose guard(stream);
  writeInPieces(stream, bytes, 13);
  stream->reset();
  char a[30], b[30];
  // SetMark(40) moves the position to 40, in the file part, and SetMark() marks it there;
  // resetMark returns to it, which is why the second read matches bytes 40 to 69.
  stream->SetMark(40);
  stream->SetMark();
  ASSERT_EQ(30, stream->read(a, 30));
  stream->resetMark();
  ASSERT_EQ(30, stream->read(b, 30));
  EXPECT_EQ(std::vector<char>(bytes.begin() + 40, bytes.begin() + 70), std::vector<char>(b, b + 30));
  EXPECT_EQ(std::vector<char>(a, a + 30), std::vector<char>(b, b + 30));

  // Moves to 5 in memory; the 30 fresh bytes cover 5 to 34, crossing the 16-byte limit into the
  // file. They replace bytes rather than adding any, so the length stays 100.
  stream->SetMark(5);
  ASSERT_EQ(30, stream->write(fresh.data(), 30));
  stream->reset();
  std::vector<char> expected = bytes;
  std::copy(fresh.begin(), fresh.end(), expected.begin() + 5);
  // Reads in pieces of 17 so that the first read crosses the boundary between memory and file.
  EXPECT_EQ(expected, readAll(stream, 17));
  EXPECT_EQ(100, stream->GetLength());
}

// Reading part of the file and then writing switches the file's direction at
// the right place.
TEST(TempStreamTest, WriteAfterReadLandsAtThePosition) {
  const std::vector<char> bytes = patternBytes(40, 1);
  KQBasicGenericStream* stream = openTemp(4);
  StClose guard(stream);
  writeInPieces(stream, bytes, 40);
  stream->reset();
  char buf[12];
  // Leaves the position at 12, inside the file, since only 4 bytes are in memory; the write then
  // replaces bytes 12 to 14, and the next read starts at 15.
  ASSERT_EQ(12, stream->read(buf, 12));
  ASSERT_EQ(3, stream->write("XYZ", 3));
  ASSERT_EQ(5, stream->read(buf, 5));
  EXPECT_EQ(std::vector<char>(bytes.begin() + 15, bytes.begin() + 20), std::vector<char>(buf, buf + 5));
  stream->reset();
  std::vector<char> expected = bytes;
  std::copy_n("XYZ", 3, expected.begin() + 12);
  EXPECT_EQ(expected, readAll(stream, 40));
}
