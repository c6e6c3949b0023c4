/*
 * Checks file streams made by KQStreams::createFileStream and createPartialFileStream: reading and
 * writing whole files, parts of files, files of no reported size, and standard output and error.
 * The helpers create and initialise a stream, closing it again when init throws, and read stream
 * settings back through mUserData. Most tests write patternBytes to a TestFile and compare what
 * the stream yields or leaves on disk with slices of it. The cases also cover buffer-size
 * rounding, parameter and open failures with their messages, truncation under StTruncation, append
 * mode, read-write streams, descriptor 0, marks and positions beyond 4 GiB.
 */
#include "KQFileStream.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <string>
#include <vector>

#include "KQBlobGuid.h"
#include "KQError.h"
#include "KQException.h"
#include "KQMemStream.h"
#include "KQStreams.h"
#include "StreamTestSupport.h"
#include "kqos.h"

using namespace streamtest;

namespace {

// Initialises stream; a stream that fails is closed before the failure
// passes on.
KQBasicGenericStream* initOrClose(KQBasicGenericStream* stream) {
  // Any exception from init leads to close and then to the same exception being rethrown. The
  // caller never receives a half-opened stream.
  try {
    stream->init();
  } catch (...) {
    try {
      // An exception from close is swallowed here so that it cannot replace the failure of init.
      stream->close();
    } catch (KQException&) {
    }
    throw;
  }
  return stream;
}

KQBasicGenericStream* openFile(const char* path, const char* mode, KQLong bufferSize, KQFileStream::EIoFlag flag) {
  return initOrClose(KQStreams::createFileStream(path, mode, bufferSize, flag, 0));
}

KQBasicGenericStream* openPart(const char* path, const char* mode, KQFileStream::EIoFlag flag, KQLong offset,
                               KQLong length, KQLong maxFileLength) {
  // Partial streams here always request 16384 as their buffer size.
  return initOrClose(KQStreams::createPartialFileStream(path, mode, 16384, flag, offset, length, maxFileLength));
}

// File streams keep their KQFileStreamInfo behind mUserData; the cast holds only for streams made
// by createFileStream or createPartialFileStream.
const KQFileStream::KQFileStreamInfo* fileInfo(KQBasicGenericStream* stream) {
  return static_cast<const KQFileStream::KQFileStreamInfo*>(stream->GetInfo()->mUserData);
}

// from + n must not exceed bytes.size().
std::vector<char> slice(const std::vector<char>& bytes, size_t from, size_t n) {
  return std::vector<char>(bytes.begin() + from, bytes.begin() + from + n);
}

// The message of the exception that opening the stream raises.
template <class E>
std::string initFailure(KQBasicGenericStream* stream) {
  // init must throw E, whose message is returned. If init succeeds, a failure is recorded and the
  // empty message is returned. The stream is closed in both cases.
  std::string message;
  try {
    stream->init();
    ADD_FAILURE() << "init succeeded";
  } catch (E& e) {
    message = messageOf(e);
  }
  stream->close();
  return message;
}

}  // namespace

TEST(FileStreamTest, ReadsWholeFileInPiecesOfEverySize) {
  TestFile file("in.bin");
  const std::vector<char> bytes = patternBytes(50000);
  file.write(bytes);
  // A requested buffer of 1 becomes 16384, so the pieces lie below, at and above one buffer, and
  // 100000 exceeds the file.
  for (int piece : {1, 7, 10, 16383, 16384, 16385, 100000}) {
    SCOPED_TRACE(piece);
    KQBasicGenericStream* stream = openFile(file.path(), "rb", 1, KQFileStream::eIn);
    StClose guard(stream);
    EXPECT_EQ(50000, stream->GetLength());
    EXPECT_EQ(bytes, readAll(stream, piece));
    EXPECT_EQ(50000, stream->GetStreamPos());
  }
}

// A file the system reports no size for may still hold data (a file of a
// pseudo file system), or fail to give it: it is read until a read reports
// the end, and a read error raises; it is never taken for empty without a
// read.
TEST(FileStreamTest, AFileWithoutAReportedSizeIsReadToItsEnd) {
  // This process's arguments, as the system shows them: no size, some bytes.
  const char* path = "/proc/self/cmdline";
  // The expected bytes come from std::ifstream, independent of KQFileStream.
  std::ifstream direct(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(direct)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  {
    KQBasicGenericStream* stream = openFile(path, "rb", 1, KQFileStream::eIn);
    StClose guard(stream);
    // A length of -1 is how the stream reports a file with no size.
    EXPECT_EQ(-1, stream->GetLength());
    EXPECT_EQ(bytes, readAll(stream, 7));
    EXPECT_TRUE(stream->isAtEOF());
  }

  // An empty regular file yields no bytes and sets EOF after the read.
  TestFile empty("empty");
  empty.write(std::vector<char>());
  KQBasicGenericStream* stream = openFile(empty.path(), "rb", 1, KQFileStream::eIn);
  StClose guard(stream);
  EXPECT_TRUE(readAll(stream, 100).empty());
  EXPECT_TRUE(stream->isAtEOF());
}

TEST(FileStreamTest, AReadErrorIsNotTheEndOfTheFile) {
  // The process's own memory reads as a file of no reported size whose first
  // page is not mapped: the read fails with EIO.
  KQBasicGenericStream* stream = openFile("/proc/self/mem", "rb", 1, KQFileStream::eIn);
  StClose guard(stream);
  char buffer[100];
  try {
    // The unmapped first page makes this read throw a KQStreamException carrying EIO, rather than
    // returning 0 as at an end.
    stream->read(buffer, sizeof buffer);
    ADD_FAILURE() << "the read succeeded";
  } catch (KQStreamException& e) {
    EXPECT_EQ(EIO, e.getSystemError());
  }
}

TEST(FileStreamTest, BufferSizeIsAtLeastOneAndRoundedUp) {
  TestFile file("in.bin");
  file.write(patternBytes(10));
  const struct {
    KQLong requested;
    KQLong expected;
  } cases[] = {{1, 16384}, {16384, 16384}, {16385, 32768}};
  for (const auto& c : cases) {
    KQBasicGenericStream* stream = openFile(file.path(), "rb", c.requested, KQFileStream::eIn);
    StClose guard(stream);
    EXPECT_EQ(c.expected, fileInfo(stream)->mBufferSize) << c.requested;
  }
  // An input stream with a requested size of 0 is refused at init with this message.
  EXPECT_EQ("pBuffSize < 0",
            initFailure<KQParameterException>(KQStreams::createFileStream(file.path(), "rb", 0, KQFileStream::eIn, 0)));
}

// Buffers handed out directly never exceed the read buffer, and the next read
// continues where the last one stopped.
TEST(FileStreamTest, PrepareOffersAtMostOneBufferAndContinues) {
  TestFile file("in.bin");
  const std::vector<char> bytes = patternBytes(40000);
  file.write(bytes);
  KQBasicGenericStream* stream = openFile(file.path(), "rb", 16384, KQFileStream::eIn);
  StClose guard(stream);
  char first[10];
  // Reading 10 bytes first puts the stream in the middle of its buffered data.
  ASSERT_EQ(10, stream->read(first, 10));
  EXPECT_EQ(slice(bytes, 0, 10), std::vector<char>(first, first + 10));
  KQStreamInfo* info = stream->prepareBuffer();
  // prepareBuffer then offers a full 16384 bytes starting at file offset 10, not only the 16374
  // bytes left in the first buffer. After complete the position is 10 + 16384 = 16394.
  ASSERT_EQ(16384, info->mTransferLen);
  EXPECT_EQ(slice(bytes, 10, 16384), std::vector<char>(info->mBuffer, info->mBuffer + 16384));
  EXPECT_FALSE(info->mEOF);
  stream->complete();
  EXPECT_EQ(16394, stream->GetStreamPos());
}

TEST(FileStreamTest, PartOfAFileIsAStreamOfItsOwn) {
  TestFile file("in.bin");
  const std::vector<char> bytes = patternBytes(1000);
  file.write(bytes);
  // Offset 100, length 50, no maximum. Positions count from the start of the part, so the stream
  // begins at 0.
  KQBasicGenericStream* stream = openPart(file.path(), "rb", KQFileStream::eIn, 100, 50, -1);
  StClose guard(stream);
  EXPECT_EQ(0, stream->GetStreamPos());
  EXPECT_EQ(50, stream->GetLength());
  EXPECT_EQ(slice(bytes, 100, 50), readAll(stream, 7));
  EXPECT_TRUE(stream->isAtEOF());
  // A rewind returns to the start of the part, not of the file.
  stream->reset();
  char one;
  ASSERT_EQ(1, stream->read(&one, 1));
  EXPECT_EQ(bytes[100], one);
  stream->reset();
  EXPECT_EQ(slice(bytes, 100, 50), readAll(stream, 50));
}

// The length is compared with the file size, not with the bytes behind the
// offset: the part ends early, and a strict close reports the shortfall.
TEST(FileStreamTest, PartRunningPastTheEndOfTheFile) {
  TestFile file("in.bin");
  const std::vector<char> bytes = patternBytes(120);
  file.write(bytes);
  // The 120-byte file holds only 20 bytes behind offset 100, so the read returns 20 and sets EOF.
  // No guard is used, because close is expected to throw.
  KQBasicGenericStream* stream = openPart(file.path(), "rb", KQFileStream::eIn, 100, 50, -1);
  char buf[50];
  EXPECT_EQ(20, stream->read(buf, 50));
  EXPECT_TRUE(stream->isAtEOF());
  EXPECT_EQ(slice(bytes, 100, 20), std::vector<char>(buf, buf + 20));
  try {
    stream->close();
    FAIL() << "close accepted the short part";
  } catch (KQStreamMismatchException& e) {
    EXPECT_EQ("CloseProc: mStreamLen", messageOf(e));
  }
}

TEST(FileStreamTest, PartWithInvalidPositionOrLengthIsRefused) {
  TestFile file("in.bin");
  file.write(patternBytes(1000));
  // Offset 1001 lies past the 1000-byte file, and length 1001 exceeds the file size even at offset
  // 0. A negative offset is refused. For output with a maximum of 500, an offset of 500 is
  // refused, 495 + 10 = 505 exceeds the maximum, and a length below -1 is refused.
  const struct {
    KQFileStream::EIoFlag flag;
    const char* mode;
    KQLong offset, length, max;
    const char* message;
  } cases[] = {
      {KQFileStream::eIn, "rb", 1001, 10, -1, "invalid mStreamPos offset (1001)"},
      {KQFileStream::eIn, "rb", 0, 1001, -1, "invalid mStreamLen"},
      {KQFileStream::eIn, "rb", -1, 10, -1, "streamPos < 0"},
      {KQFileStream::eOut, "r+", 500, -1, 500, "invalid mStreamPos offset (500)"},
      {KQFileStream::eOut, "r+", 495, 10, 500, "streamLen exceeds requested max size"},
      {KQFileStream::eOut, "r+", 0, -2, 500, "streamLen < -1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message, initFailure<KQParameterException>(KQStreams::createPartialFileStream(
                             file.path(), c.mode, 16384, c.flag, c.offset, c.length, c.max)));
  }
  // None of the refused opens changed the file, including the output cases with a 500-byte
  // maximum.
  EXPECT_EQ(1000, file.size());
}

TEST(FileStreamTest, WritesWholeAndInOddPieces) {
  TestFile file("out.bin");
  const std::vector<char> bytes = patternBytes(70000);
  // A buffer size of 0 is accepted for this output stream.
  KQBasicGenericStream* stream = openFile(file.path(), "wb", 0, KQFileStream::eOut);
  size_t done = 0;
  // The pieces add up to 56396, among them a 0-byte write, and the rest write below brings the
  // total to 70000.
  for (size_t piece : {size_t(1), size_t(3), size_t(16385), size_t(7), size_t(0), size_t(40000)}) {
    ASSERT_EQ(static_cast<int>(piece), stream->write(bytes.data() + done, static_cast<int>(piece)));
    done += piece;
  }
  const int rest = static_cast<int>(bytes.size() - done);
  ASSERT_EQ(rest, stream->write(bytes.data() + done, rest));
  EXPECT_EQ(70000, stream->GetStreamPos());
  EXPECT_EQ(70000, stream->GetLength());
  stream->close();
  EXPECT_EQ(bytes, file.contents());
}

TEST(FileStreamTest, WritingOverAFileCutsItWhereWritingEnds) {
  const std::vector<char> old = patternBytes(1000, 1);
  const std::vector<char> fresh = patternBytes(10, 2);
  // With cutting allowed, the file ends after the 10 new bytes. With it forbidden, the old bytes
  // from offset 10 on stay behind them.
  for (unsigned char allow : {1, 0}) {
    SCOPED_TRACE(static_cast<int>(allow));
    StTruncation truncation(allow);
    TestFile file("out.bin");
    file.write(old);
    KQBasicGenericStream* stream = openFile(file.path(), "r+", 0, KQFileStream::eOut);
    EXPECT_EQ(10, stream->write(fresh.data(), 10));
    stream->close();
    std::vector<char> expected = fresh;
    if (!allow) expected.insert(expected.end(), old.begin() + 10, old.end());
    EXPECT_EQ(expected, file.contents());
  }
}

TEST(FileStreamTest, PartialOutputOverwritesItsPartOnly) {
  TestFile file("out.bin");
  const std::vector<char> old = patternBytes(1000, 1);
  const std::vector<char> fresh = patternBytes(20, 2);
  file.write(old);
  // Only bytes 100 to 119 change. The part keeps its announced length of 50 although only 20 bytes
  // are written.
  KQBasicGenericStream* stream = openPart(file.path(), "r+", KQFileStream::eOut, 100, 50, -1);
  EXPECT_EQ(50, stream->GetLength());
  EXPECT_EQ(13, stream->write(fresh.data(), 13));
  EXPECT_EQ(7, stream->write(fresh.data() + 13, 7));
  EXPECT_EQ(20, stream->GetStreamPos());
  EXPECT_EQ(50, stream->GetLength());
  stream->close();
  std::vector<char> expected = old;
  std::copy(fresh.begin(), fresh.end(), expected.begin() + 100);
  EXPECT_EQ(expected, file.contents());
}

TEST(FileStreamTest, MaxFileLengthCutsTheFileAtOpen) {
  for (unsigned char allow : {1, 0}) {
    StTruncation truncation(allow);
    TestFile file("out.bin");
    file.write(patternBytes(1000));
    // With cutting allowed, a maximum of 500 cuts the file to 500 bytes at open, though nothing is
    // written. With cutting forbidden the file keeps its 1000 bytes.
    KQBasicGenericStream* stream = openPart(file.path(), "r+", KQFileStream::eOut, 0, 10, 500);
    stream->close();
    EXPECT_EQ(allow ? 500 : 1000, file.size());
  }
}

// Appended bytes always land at the end of the file; the stream starts there
// and cannot be moved back.
TEST(FileStreamTest, AppendModeWritesAtTheEnd) {
  TestFile file("out.bin");
  const std::vector<char> old = patternBytes(100, 1);
  const std::vector<char> fresh = patternBytes(30, 2);
  file.write(old);
  KQBasicGenericStream* stream = openFile(file.path(), "ab", 0, KQFileStream::eOut);
  // An append stream starts at the current file size, 100.
  EXPECT_EQ(100, stream->GetStreamPos());
  EXPECT_EQ(10, stream->write(fresh.data(), 10));
  // Rewinding an append stream throws and leaves the position at 110.
  EXPECT_THROW(stream->reset(), KQMarkRequiredException);
  EXPECT_EQ(110, stream->GetStreamPos());
  EXPECT_EQ(20, stream->write(fresh.data() + 10, 20));
  EXPECT_EQ(130, stream->GetLength());
  stream->close();
  std::vector<char> expected = old;
  expected.insert(expected.end(), fresh.begin(), fresh.end());
  EXPECT_EQ(expected, file.contents());
}

TEST(FileStreamTest, ReadAndWriteOneFile) {
  // Truncation is forbidden so that the read-write stream keeps all 1000 bytes of the file.
  StTruncation truncation(0);
  TestFile file("io.bin");
  const std::vector<char> old = patternBytes(1000, 1);
  const std::vector<char> fresh = patternBytes(10, 2);
  file.write(old);
  KQBasicGenericStream* stream = openFile(file.path(), "r+", 0, KQFileStream::eInOut);
  StClose guard(stream);
  EXPECT_EQ(1000, stream->GetLength());
  char buf[100];
  ASSERT_EQ(100, stream->read(buf, 100));
  EXPECT_EQ(slice(old, 0, 100), std::vector<char>(buf, buf + 100));
  // The 10 new bytes land at offsets 100 to 109, and the position becomes 110.
  ASSERT_EQ(10, stream->write(fresh.data(), 10));
  EXPECT_EQ(110, stream->GetStreamPos());
  // Reading goes on behind the bytes just written.
  ASSERT_EQ(10, stream->read(buf, 10));
  EXPECT_EQ(slice(old, 110, 10), std::vector<char>(buf, buf + 10));
  // reset rewinds to 0, and the whole file now reads as the old bytes with the new ones at 100.
  stream->reset();
  std::vector<char> expected = old;
  std::copy(fresh.begin(), fresh.end(), expected.begin() + 100);
  EXPECT_EQ(expected, readAll(stream, 333));
}

TEST(FileStreamTest, WritingAnInputStreamIsRefused) {
  TestFile file("in.bin");
  file.write(patternBytes(10));
  KQBasicGenericStream* stream = openFile(file.path(), "rb", 16384, KQFileStream::eIn);
  StClose guard(stream);
  char byte = 0;
  try {
    // Writing to an input stream throws KQFileSystemException with KQ_FILESYS_ERR, and the file
    // keeps its 10 bytes.
    stream->write(&byte, 1);
    FAIL() << "wrote to an input file stream";
  } catch (KQFileSystemException& e) {
    EXPECT_EQ(KQ_FILESYS_ERR, e.getSystemError());
  }
  EXPECT_EQ(10, file.size());
}

TEST(FileStreamTest, ReadingAnOutputStreamIsRefused) {
  TestFile file("out.bin");
  KQBasicGenericStream* out = openFile(file.path(), "wb", 0, KQFileStream::eOut);
  // With a NULL path and mode, eStdio gives a stream on standard output, as
  // ConsoleStreamsWriteEveryByte shows.
  KQBasicGenericStream* console = openFile(NULL, NULL, 0, KQFileStream::eStdio);
  // Each stream is closed by its guard at the end of its own loop pass.
  for (KQBasicGenericStream* stream : {out, console}) {
    StClose guard(stream);
    char buf[4];
    EXPECT_THROW(stream->read(buf, 4), KQNotSupportedException);
  }
}

TEST(FileStreamTest, ConsoleStreamsWriteEveryByte) {
  // The embedded NUL makes 11 bytes; the write must count bytes, not stop at the first zero.
  const std::string text("hello\0world", 11);
  KQBasicGenericStream* out = openFile(NULL, NULL, 0, KQFileStream::eStdio);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(11, out->write(text.data(), 11));
  EXPECT_EQ(text, ::testing::internal::GetCapturedStdout());
  EXPECT_EQ(11, out->GetStreamPos());
  out->close();

  KQBasicGenericStream* err = openFile(NULL, NULL, 0, KQFileStream::eStderr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(5, err->write("oops\n", 5));
  EXPECT_EQ("oops\n", ::testing::internal::GetCapturedStderr());
  err->close();
}

// With standard input closed, the next file opened gets descriptor 0: a stream
// on it closes it like any other, also when init fails after opening it.
TEST(FileStreamTest, AStreamOnDescriptorZeroClosesIt) {
  TestFile file("fd0.bin");
  file.write(patternBytes(10));
  // fcntl with F_GETFD fails with EBADF when descriptor 0 is not open.
  const auto descriptorZeroIsClosed = [] { return fcntl(0, F_GETFD) == -1 && errno == EBADF; };
  // The body runs in a child process, so closing standard input there leaves the test process
  // alone. Exit codes 2 to 5 tell which check failed, and 0 means all passed.
  EXPECT_EXIT(
      {
        close(0);
        KQBasicGenericStream* stream = openFile(file.path(), "rb", 16384, KQFileStream::eIn);
        if (fileInfo(stream)->mFd != 0) _exit(2);
        stream->close();
        if (!descriptorZeroIsClosed()) _exit(3);
        try {
          // The file has 10 bytes, so offset 50 fails after the file was opened on descriptor 0,
          // which must still be closed.
          openPart(file.path(), "r+", KQFileStream::eOut, 50, -1, -1);
          _exit(4);
        } catch (KQParameterException&) {
          // The start lies behind the end of the file, found after opening it.
        }
        _exit(descriptorZeroIsClosed() ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FileStreamTest, OpenFailuresNameTheFile) {
  TestFile file("missing.bin");
  // A buffer of 100 is requested; the trace below shows the rounded size, 16384.
  KQBasicGenericStream* stream = KQStreams::createFileStream(file.path(), "rb", 100, KQFileStream::eIn, 0);
  try {
    stream->init();
    FAIL() << "opened a missing file";
  } catch (KQFileSystemException& e) {
    EXPECT_EQ(ENOENT, e.getSystemError());
    EXPECT_EQ(std::string("failed to open input file (") + file.path() + "): No such file or directory", messageOf(e));
    EXPECT_NE(std::string::npos,
              traceOf(e).find(std::string("KQFileStream.KQFileStream (") + file.path() + ",rb,16384)"));
  }
  // The read buffer was released by the failed init and is not released
  // again (a double free) by close.
  EXPECT_EQ(nullptr, stream->GetInfo()->mBuffer);
  // close after the failed init must not release the buffer a second time.
  stream->close();

  // A directory: its own reason, not what an earlier call left in errno.
  const std::string directory = std::string(file.path()).substr(0, std::string(file.path()).rfind('/'));
  KQBasicGenericStream* onDirectory = KQStreams::createFileStream(directory.c_str(), "rb", 100, KQFileStream::eIn, 0);
  // errno is preset to ENOENT so that a reason taken from a stale errno would show; EISDIR is
  // expected.
  errno = ENOENT;
  try {
    onDirectory->init();
    ADD_FAILURE() << "opened a directory";
  } catch (KQFileSystemException& e) {
    EXPECT_EQ(EISDIR, e.getSystemError());
    EXPECT_EQ("failed to open input file (" + directory + "): Is a directory", messageOf(e));
  }
  onDirectory->close();

  EXPECT_EQ(
      "File open permission validation error. Perm=rw, Mode=0",
      initFailure<KQParameterException>(KQStreams::createFileStream(file.path(), "rw", 100, KQFileStream::eIn, 0)));
  EXPECT_EQ(
      "File open permission validation error. Perm=rb, Mode=1",
      initFailure<KQParameterException>(KQStreams::createFileStream(file.path(), "rb", 0, KQFileStream::eOut, 0)));
  EXPECT_EQ("no permissions specified",
            initFailure<KQParameterException>(KQStreams::createFileStream(file.path(), "", 0, KQFileStream::eOut, 0)));
  EXPECT_EQ("File path validation error. Perm=, Mode=1",
            initFailure<KQParameterException>(KQStreams::createFileStream("", "wb", 0, KQFileStream::eOut, 0)));
  // A NULL path is refused with an empty message.
  EXPECT_EQ("", initFailure<KQParameterException>(KQStreams::createFileStream(NULL, "wb", 0, KQFileStream::eOut, 0)));
  // 7 is not one of the EIoFlag values and is refused by init.
  EXPECT_EQ("invalid direction (7)", initFailure<KQParameterException>(KQStreams::createFileStream(
                                         file.path(), "wb", 0, static_cast<KQFileStream::EIoFlag>(7), 0)));
}

TEST(FileStreamTest, MarksAndAbsolutePositions) {
  TestFile file("in.bin");
  const std::vector<char> bytes = patternBytes(40000);
  file.write(bytes);
  KQBasicGenericStream* stream = openFile(file.path(), "rb", 1, KQFileStream::eIn);
  StClose guard(stream);
  char a[20000], b[20000];
  // The mark at 30 and the 20000-byte read cross the first 16384-byte buffer, and resetMark
  // returns to 30.
  ASSERT_EQ(30, stream->read(a, 30));
  stream->SetMark();
  ASSERT_EQ(20000, stream->read(a, 20000));
  stream->resetMark();
  ASSERT_EQ(20000, stream->read(b, 20000));
  EXPECT_EQ(std::vector<char>(a, a + 20000), std::vector<char>(b, b + 20000));
  EXPECT_EQ(slice(bytes, 30, 20000), std::vector<char>(b, b + 20000));

  // SetMark with a position moves the stream to byte 35000. The next read asks for 20000 bytes and
  // gets the 5000 that remain.
  stream->SetMark(35000);
  ASSERT_EQ(5000, stream->read(a, 20000));
  EXPECT_EQ(slice(bytes, 35000, 5000), std::vector<char>(a, a + 5000));

  // The content address is that of a memory stream over the same bytes, and
  // the position is left where it was.
  stream->SetMark(100);
  KQBlobGuid fromFile, fromMemory;
  // -1 hashes from the position, 100, to the end and leaves the position at 100. The memory stream
  // covers the same 39900 bytes, 40000 - 100.
  stream->calcID(fromFile, -1);
  EXPECT_EQ(100, stream->GetStreamPos());
  KQBasicGenericStream* memory =
      KQStreams::createMemStream(const_cast<char*>(bytes.data()) + 100, 39900, KQMemStream::eInput, 0);
  memory->init();
  memory->calcID(fromMemory, -1);
  memory->close();
  EXPECT_STREQ(fromMemory.toString(), fromFile.toString());
}

// Positions beyond 4 GiB reach the right bytes (a sparse file).
TEST(FileStreamTest, PositionsBeyondFourGigabytes) {
  TestFile file("big.bin");
  // 4 GiB + 12345, beyond what 32 bits can address.
  const KQLong far = (KQLong(4) << 30) + 12345;
  const std::vector<char> marker = patternBytes(10, 3);
  {
    // Builds a sparse file through the kq_ OS calls: seek to far, write the 10-byte marker, and
    // extend to far + 1000 with ftruncate. Only the marker is actually written.
    int fd = kq_open(file.path(), "wb");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(far, kq_lseek(fd, static_cast<off_t>(far), SEEK_SET));
    ASSERT_EQ(10, kq_write(fd, marker.data(), 10));
    ASSERT_EQ(0, kq_ftruncate(fd, static_cast<off_t>(far + 1000)));
    kq_close(fd);
  }
  // A part that starts at far must read the marker.
  KQBasicGenericStream* part = openPart(file.path(), "rb", KQFileStream::eIn, far, 10, -1);
  char buf[10];
  ASSERT_EQ(10, part->read(buf, 10));
  EXPECT_EQ(marker, std::vector<char>(buf, buf + 10));
  part->close();

  KQBasicGenericStream* whole = openFile(file.path(), "rb", 16384, KQFileStream::eIn);
  StClose guard(whole);
  EXPECT_EQ(far + 1000, whole->GetLength());
  // The whole-file stream reports length far + 1000, and SetMark(far) reaches the marker. The
  // position then stands at far + 10.
  whole->SetMark(far);
  ASSERT_EQ(10, whole->read(buf, 10));
  EXPECT_EQ(marker, std::vector<char>(buf, buf + 10));
  EXPECT_EQ(far + 10, whole->GetStreamPos());
}
