/*
 * Tests for the memory stream over a caller's buffer: reading in place, bounded writes, strict and
 * lenient handling of overflow, buffer replacement with and without ownership, init's parameter
 * checks, copyData, marks and the read-flag check. Most tests open the stream through openMemory
 * and let StClose close it at scope exit. Writes go into a GuardedBuffer, so each test can check
 * that no byte outside the stream's range was touched.
 */
#include "KQMemStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KQError.h"
#include "KQException.h"
#include "KQStreams.h"
#include "StreamTestSupport.h"
#include "kqos.h"

using namespace streamtest;

namespace {

// Creating the stream does not check its arguments; init does, and it throws on a bad buffer or
// length. freeOnClose defaults to 0, so the caller keeps the buffer.
KQBasicGenericStream* openMemory(char* buffer, KQLong length, KQMemStream::EIoFlag flag,
                                 unsigned char freeOnClose = 0) {
  KQBasicGenericStream* stream = KQStreams::createMemStream(buffer, length, flag, freeOnClose);
  stream->init();
  return stream;
}

// A caller buffer with guard bytes on both sides that no write may touch.
struct GuardedBuffer {
  static constexpr int kGuard = 16;
  static constexpr char kFill = '#';
  // The vector holds the usable bytes plus kGuard fill bytes on each side: size 8 gives 40 bytes,
  // and data() starts at offset 16.
  explicit GuardedBuffer(int size) : bytes(size + 2 * kGuard, kFill), size(size) {}
  char* data() { return bytes.data() + kGuard; }
  bool guardsIntact() const {
    for (int i = 0; i < kGuard; ++i) {
      // One loop checks both ends: index i counts from the front, and size-1-i counts from the
      // back.
      if (bytes[i] != kFill || bytes[bytes.size() - 1 - i] != kFill) return false;
    }
    return true;
  }
  std::vector<char> bytes;
  int size;
};

}  // namespace

TEST(MemStreamTest, ReadsInPlaceWholeAndInOddPieces) {
  std::vector<char> bytes = patternBytes(40000);
  // The piece sizes cover single bytes, an odd size, one short of the whole, the exact length and
  // more than the length (50000), so readAll must stop at the stream's 40000 bytes.
  for (int piece : {1, 7, 16384, 39999, 40000, 50000}) {
    SCOPED_TRACE(piece);
    KQBasicGenericStream* stream = openMemory(bytes.data(), 40000, KQMemStream::eInput);
    StClose guard(stream);
    EXPECT_EQ(bytes, readAll(stream, piece));
  }
  KQBasicGenericStream* stream = openMemory(bytes.data(), 40000, KQMemStream::eInput);
  StClose guard(stream);
  // A single prepareBuffer exposes the whole input at once: the pointer is the caller's memory
  // itself, the transfer is all 40000 bytes and EOF is already set. complete() then ends that
  // transfer.
  KQStreamInfo* info = stream->prepareBuffer();
  EXPECT_EQ(bytes.data(), info->mBuffer) << "memory is handed out without a copy";
  EXPECT_EQ(40000, info->mTransferLen);
  EXPECT_TRUE(info->mEOF);
  stream->complete();
}

TEST(MemStreamTest, WritesWholeAndInOddPiecesThenReadsBack) {
  const std::vector<char> bytes = patternBytes(1000);
  GuardedBuffer target(1000);
  KQBasicGenericStream* stream = openMemory(target.data(), 1000, KQMemStream::eOutput);
  StClose guard(stream);
  int done = 0;
  // The pieces sum to 511, including a zero-length write that must return 0. The write that
  // follows adds the remaining 489.
  for (int piece : {1, 3, 0, 500, 7}) {
    ASSERT_EQ(piece, stream->write(bytes.data() + done, piece));
    done += piece;
  }
  ASSERT_EQ(1000 - done, stream->write(bytes.data() + done, 1000 - done));
  EXPECT_EQ(1000, stream->GetStreamPos());
  EXPECT_EQ(bytes, std::vector<char>(target.data(), target.data() + 1000));
  EXPECT_TRUE(target.guardsIntact());
  // The same stream reads back what it holds.
  stream->reset();
  EXPECT_EQ(bytes, readAll(stream, 333));
}

TEST(MemStreamTest, WritePastTheBufferKeepsWhatFits) {
  const std::vector<char> bytes = patternBytes(12);
  {
    GuardedBuffer target(8);
    KQBasicGenericStream* stream = openMemory(target.data(), 8, KQMemStream::eOutput);
    StClose guard(stream);
    // Strict mode is on by default here, so writing 12 bytes into 8 throws from the completion
    // step instead of cutting the write short.
    try {
      stream->write(bytes.data(), 12);
      FAIL() << "strict mode accepted the overflow";
    } catch (KQStreamMismatchException& e) {
      EXPECT_EQ("CompleteProc: mTransferLen > mBufferLen", messageOf(e));
    }
    EXPECT_TRUE(target.guardsIntact());
  }
  // With strict mode off, the same overflow writes the 8 bytes that fit and reports 8.
  StStrictMode lenient(0);
  GuardedBuffer target(8);
  KQBasicGenericStream* stream = openMemory(target.data(), 8, KQMemStream::eOutput);
  StClose guard(stream);
  EXPECT_EQ(8, stream->write(bytes.data(), 12));
  EXPECT_EQ(std::vector<char>(bytes.begin(), bytes.begin() + 8), std::vector<char>(target.data(), target.data() + 8));
  EXPECT_TRUE(target.guardsIntact());
}

// Every write is bounded by the room behind the position, also after the
// position was moved beyond the buffer and back.
TEST(MemStreamTest, WritesNeverRunPastTheBuffer) {
  StStrictMode lenient(0);
  const std::vector<char> bytes = patternBytes(20);
  GuardedBuffer target(8);
  KQBasicGenericStream* stream = openMemory(target.data(), 8, KQMemStream::eOutput);
  StClose guard(stream);
  // Trace: 5 bytes fit; the next write has only 3 bytes of room and reaches 8; at position 20
  // there is no room, so the write gives 0; back at 5, an 8-byte write gets 3.
  EXPECT_EQ(5, stream->write(bytes.data(), 5));
  EXPECT_EQ(3, stream->write(bytes.data(), 5));
  stream->SetMark(20);
  EXPECT_EQ(0, stream->write(bytes.data(), 4));
  stream->SetMark(5);
  EXPECT_EQ(3, stream->write(bytes.data(), 8));
  EXPECT_TRUE(target.guardsIntact());
}

TEST(MemStreamTest, ReplaceBufferFreesOnlyWhatTheStreamOwns) {
  // Not owned: the caller's buffers stay the caller's.
  char* first = static_cast<char*>(kq_malloc(4));
  char* second = static_cast<char*>(kq_malloc(6));
  kq_memcpy(first, "abcd", 4);
  kq_memcpy(second, "uvwxyz", 6);
  KQBasicGenericStream* stream = openMemory(first, 4, KQMemStream::eInput, 0);
  char buf[8];
  ASSERT_EQ(2, stream->read(buf, 2));
  // Replacing the buffer keeps the position at 2 and takes the new length of 6, so the next read
  // yields the last 4 bytes of the second buffer, "wxyz".
  static_cast<KQMemStream*>(stream)->replaceBuffer(second, 6);
  EXPECT_EQ(6, static_cast<KQMemStream*>(stream)->getSize());
  EXPECT_EQ(6, stream->GetLength());
  EXPECT_EQ(2, stream->GetStreamPos());
  ASSERT_EQ(4, stream->read(buf, 8));
  EXPECT_EQ(0, std::memcmp(buf, "wxyz", 4));
  stream->close();
  EXPECT_EQ(0, std::memcmp(first, "abcd", 4)) << "the caller's buffer must still be usable";
  EXPECT_EQ(0, std::memcmp(second, "uvwxyz", 6));
  kq_free(first);
  kq_free(second);

  // Owned: the replaced buffer and the last one are released (the leak
  // checker of the sanitizer build watches).
  char* owned = static_cast<char*>(kq_malloc(4));
  char* next = static_cast<char*>(kq_malloc(4));
  // With freeOnClose set to 1, the stream owns the buffer. The second replace hands in the buffer
  // it already holds; close then releases that buffer, and the first replace has released owned.
  stream = openMemory(owned, 4, KQMemStream::eInput, 1);
  static_cast<KQMemStream*>(stream)->replaceBuffer(next, 4);
  static_cast<KQMemStream*>(stream)->replaceBuffer(next, 4);
  stream->close();
}

TEST(MemStreamTest, InitRefusesMissingBufferOrNegativeLength) {
  char byte = 0;
  const struct {
    char* buffer;
    KQLong length;
  } cases[] = {{NULL, 4}, {&byte, -1}};
  for (const auto& c : cases) {
    KQBasicGenericStream* stream = KQStreams::createMemStream(c.buffer, c.length, KQMemStream::eInput, 0);
    EXPECT_THROW(stream->init(), KQParameterException);
    stream->close();
  }
}

TEST(MemStreamTest, CopyDataFromTheStart) {
  char source[] = "0123456789";
  KQBasicGenericStream* stream = openMemory(source, 10, KQMemStream::eInput);
  StClose guard(stream);
  KQMemStream* memory = static_cast<KQMemStream*>(stream);
  const struct {
    int n;
    int expected;
  } cases[] = {{4, 4}, {10, 10}, {20, 10}, {0, 0}, {-3, 0}};
  for (const auto& c : cases) {
    char out[20] = {0};
    EXPECT_EQ(c.expected, memory->copyData(out, c.n)) << c.n;
    EXPECT_EQ(0, std::memcmp(out, source, static_cast<size_t>(c.expected)));
  }
  EXPECT_EQ(0, memory->copyData(NULL, 4));
}

TEST(MemStreamTest, MarksReturnToTheSameBytes) {
  std::vector<char> bytes = patternBytes(100);
  KQBasicGenericStream* stream = openMemory(bytes.data(), 100, KQMemStream::eInput);
  StClose guard(stream);
  char a[40], b[40];
  ASSERT_EQ(10, stream->read(a, 10));
  // Without an argument, SetMark records the current position, 10.
  stream->SetMark();
  ASSERT_EQ(40, stream->read(a, 40));
  stream->resetMark();
  EXPECT_EQ(10, stream->GetStreamPos());
  ASSERT_EQ(40, stream->read(b, 40));
  EXPECT_EQ(0, std::memcmp(a, b, 40));
  EXPECT_EQ(0, std::memcmp(a, bytes.data() + 10, 40));
}

TEST(MemStreamTest, ReadFlagClearedByHandIsAnError) {
  char source[] = "abc";
  KQBasicGenericStream* stream = openMemory(source, 3, KQMemStream::eInput);
  StClose guard(stream);
  // An input stream whose read flag is cleared by hand must refuse prepareBuffer with
  // KQ_OPERATION_NOT_SUPPORTED.
  stream->GetInfo()->mReadFlag = 0;
  try {
    stream->prepareBuffer();
    FAIL() << "prepared an input stream that is not reading";
  } catch (KQStreamException& e) {
    EXPECT_EQ(KQ_OPERATION_NOT_SUPPORTED, e.getSystemError());
  }
}
