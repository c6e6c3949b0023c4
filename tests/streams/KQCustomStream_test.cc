/*
 * Checks custom streams that KQStreams::createCustomStream builds from application procedures:
 * prepare, complete, set marker, reset marker and close. Each procedure receives the KQStreamInfo
 * and returns a status. The tests check which procedure combinations init accepts, and that reads
 * and writes move the bytes between the procedures and the caller unchanged, with 64-bit counts
 * past 4 GiB. They also check that the content address equals that of a memory stream over the
 * same bytes, that a nonzero status becomes a KQStreamException, and what marks do without marker
 * procedures.
 */
#include "KQCustomStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KQBlobGuid.h"
#include "KQError.h"
#include "KQException.h"
#include "KQMemStream.h"
#include "KQStreams.h"
#include "StreamTestSupport.h"

using namespace streamtest;

namespace {

// Succeeds and does nothing; used where only the presence of a procedure matters.
long okProc(KQStreamInfo*) { return 0; }

// Keeps what is written into the std::string behind mUserData.
long collectComplete(KQStreamInfo* info) {
  // Does nothing on reads. On writes it appends the mTransferLen bytes of mBuffer and advances
  // mStreamPos by the same count, so the reported position always equals the number of bytes
  // collected.
  if (info->mReadFlag) return 0;
  std::string* out = static_cast<std::string*>(info->mUserData);
  if (info->mTransferLen > 0) out->append(info->mBuffer, static_cast<size_t>(info->mTransferLen));
  info->mStreamPos += info->mTransferLen;
  return 0;
}

// A nonzero status that fits in 32 bits; the exception must carry it back unchanged as its system
// error.
long failWithSeven(KQStreamInfo*) { return 7; }

// A status that only a 64-bit long can hold.
long failBeyond32Bits(KQStreamInfo*) { return static_cast<long>(1LL << 32); }

}  // namespace

TEST(CustomStreamTest, InitChecksTheProcedures) {
  typedef KQCustomStream::StreamProc Proc;
  // All procedures NULL is refused with an empty message. A set-marker procedure without a
  // reset-marker procedure is refused, and so is the reverse. A close procedure alone is accepted,
  // and so is prepare with both marker procedures.
  const struct {
    Proc prepare, complete, setMarker, resetMarker, close;
    bool accepted;
    const char* message;
  } cases[] = {
      {NULL, NULL, NULL, NULL, NULL, false, ""},
      {NULL, NULL, okProc, NULL, NULL, false, "SetMarkerProc defined without ResetMarkerProc\n"},
      {NULL, NULL, NULL, okProc, NULL, false, "ResetMarkerProc defined without SetMarkerProc\n"},
      {NULL, NULL, NULL, NULL, okProc, true, ""},
      {okProc, NULL, okProc, okProc, NULL, true, ""},
  };
  for (const auto& c : cases) {
    KQBasicGenericStream* stream =
        KQStreams::createCustomStream(c.prepare, c.complete, c.setMarker, c.resetMarker, c.close, NULL);
    // init either returns, so the case must be one that is accepted, or throws
    // KQParameterException with the expected message. close runs in both cases.
    try {
      stream->init();
      EXPECT_TRUE(c.accepted) << c.message;
    } catch (KQParameterException& e) {
      EXPECT_FALSE(c.accepted);
      EXPECT_EQ(c.message, messageOf(e));
    }
    stream->close();
  }
}

TEST(CustomStreamTest, CountingStreamReadsWholeAndInOddPieces) {
  // Against 1000-byte source chunks, the pieces range from single bytes to one read of the whole
  // 100000.
  for (int piece : {1, 7, 250, 251, 252, 16384, 100000}) {
    SCOPED_TRACE(piece);
    CountingSource source;
    source.length = 100000;
    source.chunk = 1000;
    KQBasicGenericStream* stream = openCountingStream(&source);
    const std::vector<char> bytes = readAll(stream, piece);
    ASSERT_EQ(100000u, bytes.size());
    for (KQLong i = 0; i < 100000; ++i) ASSERT_EQ(countingByte(i), bytes[static_cast<size_t>(i)]) << i;
    stream->close();
    // Closing the stream calls the source's close procedure exactly once.
    EXPECT_EQ(1, source.closes);
  }
}

// The application's buffers go through untouched and every count stays
// 64-bit past 4 GiB.
TEST(CustomStreamTest, CountingStreamBeyondFourGigabytes) {
  CountingSource source;
  // 5 GiB + 17 = 5368709137 bytes, more than 32 bits can count.
  source.length = (KQLong(5) << 30) + 17;
  KQBasicGenericStream* stream = openCountingStream(&source);
  StClose guard(stream);
  KQLong total = 0;
  KQStreamInfo* info;
  // Drives prepareBuffer and complete directly. Only the first and last byte of each buffer are
  // checked against the counting pattern, so 5 GiB are verified without copying them.
  do {
    info = stream->prepareBuffer();
    ASSERT_GE(info->mTransferLen, 0);
    if (info->mTransferLen > 0) {
      ASSERT_EQ(countingByte(total), info->mBuffer[0]);
      ASSERT_EQ(countingByte(total + info->mTransferLen - 1), info->mBuffer[info->mTransferLen - 1]);
    }
    total += info->mTransferLen;
    stream->complete();
  } while (!info->mEOF);
  EXPECT_EQ(source.length, total);
  EXPECT_EQ(source.length, stream->GetStreamPos());

  // 4 GiB + 1000003, whose low 32 bits alone would point to byte 1000003.
  const KQLong far = (KQLong(4) << 30) + 1000003;
  // SetMark with a position moves the stream there, so the next read must yield the bytes from
  // that far offset.
  stream->SetMark(far);
  char buf[300];
  ASSERT_EQ(300, stream->read(buf, 300));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(countingByte(far + i), buf[i]);
}

// The check the big read-back tests rely on: a wrong byte anywhere, on either
// side of a block boundary, is counted once.
TEST(CustomStreamTest, CountingMismatchesCountsEachWrongByte) {
  const KQLong from = 1000;
  // Two chunks plus 5 bytes, so the buffer crosses two chunk boundaries.
  std::vector<char> bytes(static_cast<size_t>(2 * kCountingChunk + 5));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = countingByte(from + static_cast<KQLong>(i));
  const KQLong n = static_cast<KQLong>(bytes.size());
  EXPECT_EQ(0, testsupport::countingMismatches(bytes.data(), n, from));
  EXPECT_EQ(n, testsupport::countingMismatches(bytes.data(), n, from + 1)) << "every byte one place off";
  // Four bytes are each raised by one: the first byte, the last byte, and the bytes on either side
  // of the first chunk boundary. Exactly 4 mismatches must be counted.
  for (size_t at : {size_t(0), size_t(kCountingChunk - 1), size_t(kCountingChunk), bytes.size() - 1}) {
    bytes[at] = static_cast<char>(bytes[at] + 1);
  }
  EXPECT_EQ(4, testsupport::countingMismatches(bytes.data(), n, from));
}

TEST(CustomStreamTest, ContentAddressEqualsThatOfTheSameBytesInMemory) {
  CountingSource source;
  // 4099-byte deliveries do not line up with kCountingChunk, so prepare hands out buffers that
  // cross chunk edges.
  source.length = 3 * kCountingChunk + 5;
  source.chunk = 4099;
  KQBasicGenericStream* stream = openCountingStream(&source);
  StClose guard(stream);
  std::vector<char> bytes(static_cast<size_t>(source.length));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = countingByte(static_cast<KQLong>(i));
  KQBasicGenericStream* memory = KQStreams::createMemStream(bytes.data(), source.length, KQMemStream::eInput, 0);
  memory->init();
  StClose memoryGuard(memory);
  KQBlobGuid counted, held;
  // With -1 both hashes run to the end of their streams; the custom stream must be back at
  // position 0 afterwards.
  stream->calcID(counted, -1);
  memory->calcID(held, -1);
  EXPECT_STREQ(held.toString(), counted.toString());
  EXPECT_EQ(0, stream->GetStreamPos());
}

TEST(CustomStreamTest, WriteCallbacksReceiveTheCallersData) {
  const std::vector<char> bytes = patternBytes(5000);
  std::string collected;
  // Only a complete procedure is given, and mUserData carries &collected through init unchanged.
  KQBasicGenericStream* stream = KQStreams::createCustomStream(NULL, collectComplete, NULL, NULL, NULL, &collected);
  stream->init();
  EXPECT_EQ(&collected, stream->GetInfo()->mUserData);
  size_t done = 0;
  // A piece of 0 bytes must be accepted and counted as 0 without disturbing the data around it.
  for (int piece : {1, 4096, 0, 3}) {
    ASSERT_EQ(piece, stream->write(bytes.data() + done, piece));
    done += static_cast<size_t>(piece);
  }
  const int rest = static_cast<int>(bytes.size() - done);
  ASSERT_EQ(rest, stream->write(bytes.data() + done, rest));
  stream->close();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), collected);
}

TEST(CustomStreamTest, FailureStatusesBecomeStreamExceptions) {
  const struct {
    KQCustomStream::StreamProc proc;
    int expected;
  } cases[] = {{failWithSeven, 7}, {failBeyond32Bits, KQ_STREAM_ERR}};
  for (const auto& c : cases) {
    KQBasicGenericStream* stream = KQStreams::createCustomStream(c.proc, NULL, NULL, NULL, NULL, NULL);
    stream->init();
    StClose guard(stream);
    char buf[4];
    try {
      // The read calls the failing prepare procedure, so it must throw rather than return a count.
      stream->read(buf, 4);
      FAIL() << "a failing procedure was taken for success";
    } catch (KQStreamException& e) {
      EXPECT_EQ(c.expected, e.getSystemError());
    }
  }
}

TEST(CustomStreamTest, WithoutMarkerProceduresOnlyTheCurrentPositionIsAMark) {
  CountingSource source;
  source.length = 100;
  KQBasicGenericStream* stream = KQStreams::createCustomStream(countingPrepare, NULL, NULL, NULL, NULL, &source);
  // mReadFlag is set before init so the stream reads through countingPrepare.
  stream->GetInfo()->mReadFlag = 1;
  stream->init();
  StClose guard(stream);
  // At position 0 with nothing read, resetMark returns to the current position and does not throw.
  stream->resetMark();
  char buf[10];
  ASSERT_EQ(10, stream->read(buf, 10));
  // After 10 bytes have been read, both SetMark and reset throw, and the position stays at 10.
  EXPECT_THROW(stream->SetMark(), KQMarkRequiredException);
  EXPECT_THROW(stream->reset(), KQMarkRequiredException);
  EXPECT_EQ(10, stream->GetStreamPos());
}
