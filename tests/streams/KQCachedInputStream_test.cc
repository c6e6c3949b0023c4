/*
 * Checks the cached input stream that KQStreams::createCachedInputStream lays over another
 * readable stream. Each test builds a source (a counting stream, a memory stream or a file
 * stream), wraps it with openCache, reads through the cache and compares what arrives with what
 * the source holds. The cache is closed before its source, and the source is never closed by the
 * cache. The cases cover reads that cross or span fills, how the cache size is rounded, refusing
 * an output stream as source, starting at the source's current position, marks within and beyond
 * one fill, and sources that stall.
 */
#include "KQCachedInputStream.h"

#include <gtest/gtest.h>

#include <string>

#include <vector>

#include "KQBlobGuid.h"
#include "KQEmptyReadBound.h"
#include "KQException.h"
#include "KQFileStream.h"
#include "KQMemStream.h"
#include "KQStreams.h"
#include "StreamTestSupport.h"

using namespace streamtest;

namespace {

// Creates and initialises the cache over source. The caller closes the result and must also close
// source itself, because closing the cache leaves the source open.
KQBasicGenericStream* openCache(KQBasicGenericStream* source, KQLong cacheSize) {
  KQBasicGenericStream* stream = KQStreams::createCachedInputStream(source, cacheSize);
  stream->init();
  return stream;
}

// The cache publishes its settings through mUserData of its stream info, so this cast holds only
// for streams made by createCachedInputStream.
const KQCachedInputStream::KQCacheInfo* cacheInfo(KQBasicGenericStream* stream) {
  return static_cast<const KQCachedInputStream::KQCacheInfo*>(stream->GetInfo()->mUserData);
}

// Expected content of a counting source: n bytes from offset from, built with the same
// countingByte the source uses. A cache that drops, repeats or shifts bytes therefore shows as a
// vector mismatch.
std::vector<char> countingBytes(KQLong from, KQLong n) {
  std::vector<char> out(static_cast<size_t>(n));
  for (KQLong i = 0; i < n; ++i) out[static_cast<size_t>(i)] = countingByte(from + i);
  return out;
}

}  // namespace

// Requests that run past the current cache fill go on with the next fill:
// every byte of the source arrives.
TEST(CachedInputStreamTest, DeliversEveryByteAcrossRefills) {
  const KQLong length = 100000;
  // The source chunk sizes lie below, equal to and apart from the 16384-byte cache. Pieces of
  // 16383 and 16385 straddle one fill boundary, and pieces of 20000 and 100000 span whole fills.
  for (KQLong sourceChunk : {KQLong(1000), KQLong(16384), kCountingChunk}) {
    for (int piece : {1, 7, 16383, 16385, 20000, 100000}) {
      SCOPED_TRACE(testing::Message() << "chunk " << sourceChunk << " piece " << piece);
      // With an unknown length the counting stream announces nothing, so the cache must find the
      // end by reading until the source reports it.
      for (bool knownLength : {true, false}) {
        CountingSource source;
        source.length = length;
        source.chunk = sourceChunk;
        KQBasicGenericStream* counting = openCountingStream(&source, knownLength);
        KQBasicGenericStream* stream = openCache(counting, 16384);
        EXPECT_EQ(countingBytes(0, length), readAll(stream, piece));
        EXPECT_TRUE(stream->isAtEOF());
        stream->close();
        EXPECT_EQ(0, source.closes) << "the source is not closed with the cache";
        counting->close();
      }
    }
  }
}

TEST(CachedInputStreamTest, OneReadSpanningManyFills) {
  std::vector<char> bytes = patternBytes(100000);
  KQBasicGenericStream* memory = KQStreams::createMemStream(bytes.data(), 100000, KQMemStream::eInput, 0);
  memory->init();
  StClose memoryGuard(memory);
  // A requested size of 1 is rounded up to 16384 (see CacheSizeIsAMultipleOfTheUnit). The single
  // 100000-byte read then needs seven fills: six of 16384 bytes make 98304, and the seventh brings
  // the last 1696.
  KQBasicGenericStream* stream = openCache(memory, 1);
  StClose guard(stream);
  std::vector<char> out(100000);
  EXPECT_EQ(100000, stream->read(out.data(), 100000));
  EXPECT_EQ(bytes, out);
  EXPECT_TRUE(stream->isAtEOF());
}

TEST(CachedInputStreamTest, OverAFile) {
  TestFile file("in.bin");
  const std::vector<char> bytes = patternBytes(70000);
  file.write(bytes);
  KQBasicGenericStream* source = KQStreams::createFileStream(file.path(), "rb", 16384, KQFileStream::eIn, 0);
  source->init();
  StClose sourceGuard(source);
  KQBasicGenericStream* stream = openCache(source, 40000);
  StClose guard(stream);
  // The cache reports the source's length. A request of 40000 rounds up to 49152, three units, so
  // the 70000-byte file takes two fills.
  EXPECT_EQ(70000, stream->GetLength());
  EXPECT_EQ(bytes, readAll(stream, 333));
}

TEST(CachedInputStreamTest, CacheSizeIsAMultipleOfTheUnit) {
  const struct {
    KQLong requested;
    KQLong expected;
  } cases[] = {{0, 16384}, {1, 16384}, {16384, 16384}, {16385, 32768}};
  for (const auto& c : cases) {
    CountingSource source;
    source.length = 10;
    KQBasicGenericStream* counting = openCountingStream(&source);
    KQBasicGenericStream* stream = openCache(counting, c.requested);
    EXPECT_EQ(c.expected, cacheInfo(stream)->mCacheSize) << c.requested;
    EXPECT_EQ(countingBytes(0, 10), readAll(stream, 10));
    stream->close();
    counting->close();
  }
}

TEST(CachedInputStreamTest, WriteStreamIsNoSource) {
  char buffer[4];
  KQBasicGenericStream* sink = KQStreams::createMemStream(buffer, 4, KQMemStream::eOutput, 0);
  sink->init();
  // Creation itself throws, before init, so no cache stream exists to close; only the sink is
  // closed.
  EXPECT_THROW(KQStreams::createCachedInputStream(sink, 16384), KQWrongStreamException);
  sink->close();
}

TEST(CachedInputStreamTest, StartsWhereTheSourceStands) {
  CountingSource source;
  source.length = 1000;
  KQBasicGenericStream* counting = openCountingStream(&source);
  char skip[100];
  // The source is advanced 100 bytes before the cache is laid over it.
  ASSERT_EQ(100, counting->read(skip, 100));
  KQBasicGenericStream* stream = openCache(counting, 16384);
  // The cache counts only what lies ahead of the source's position: 1000 - 100 = 900 bytes,
  // starting at byte 100.
  EXPECT_EQ(900, stream->GetLength());
  EXPECT_EQ(countingBytes(100, 900), readAll(stream, 64));
  stream->close();
  counting->close();
}

// A mark can be returned to within the current cache fill; further back the
// cache no longer holds the bytes and says so instead of handing out others.
TEST(CachedInputStreamTest, MarksHoldWithinOneFill) {
  CountingSource source;
  source.length = 100000;
  KQBasicGenericStream* counting = openCountingStream(&source);
  StClose countingGuard(counting);
  KQBasicGenericStream* stream = openCache(counting, 16384);
  StClose guard(stream);
  char a[5000], b[5000];
  // The mark at 1000 and the reads up to 6000 all lie inside the first 16384-byte fill, so
  // resetMark can return to byte 1000.
  ASSERT_EQ(1000, stream->read(a, 1000));
  stream->SetMark();
  ASSERT_EQ(5000, stream->read(a, 5000));
  stream->resetMark();
  ASSERT_EQ(5000, stream->read(b, 5000));
  EXPECT_EQ(countingBytes(1000, 5000), std::vector<char>(b, b + 5000));

  KQBlobGuid cached, direct;
  // Hashes the 4000 bytes from 6000 on. The position stays at 6000 afterwards, as the next check
  // shows.
  stream->calcID(cached, 4000);
  EXPECT_EQ(6000, stream->GetStreamPos());

  // From the new mark at 6000, three reads reach 21000, past the end of the first fill at 16384.
  // The marked bytes are gone, so resetMark throws, leaves the position at 21000, and reading goes
  // on from there.
  stream->SetMark();
  ASSERT_EQ(5000, stream->read(a, 5000));
  ASSERT_EQ(5000, stream->read(a, 5000));
  ASSERT_EQ(5000, stream->read(a, 5000));
  EXPECT_THROW(stream->resetMark(), KQMarkRequiredException);
  EXPECT_EQ(21000, stream->GetStreamPos());
  ASSERT_EQ(5000, stream->read(b, 5000));
  EXPECT_EQ(countingBytes(21000, 5000), std::vector<char>(b, b + 5000));

  // SetMark with a position moves the source straight to byte 6000. Its own hash of the same 4000
  // bytes must equal the one taken through the cache.
  counting->SetMark(6000);
  counting->calcID(direct, 4000);
  EXPECT_STREQ(direct.toString(), cached.toString());
}

// A source that offers nothing for a while is waited out, however the
// stall falls in a cache fill; one that stalls for good fails the read at
// the bound of empty reads in a row, with the byte-count mismatch when its
// length was announced, instead of holding the reader for ever.
TEST(CachedInputStreamTest, AStallIsWaitedOutUpToTheBoundAndThenFails) {
  const KQLong length = 40000;
  // The most empty reads in a row that can still be waited out, one below the bound.
  const int longest = KQEmptyReadBound::kMaxEmptyReads - 1;
  // stallAt is the source offset where the empty reads begin and stalls is how many come in a row;
  // kStallsForever never ends. The two codes are the error codes expected with and without an
  // announced length.
  struct Case {
    const char* what;
    KQLong stallAt;
    int stalls;
    int knownCode;  // 0: every byte arrives
    int unknownCode;
  } cases[] = {
      {"a short stall", 1000, 5, 0, 0},
      {"the longest stall waited out", 1000, longest, 0, 0},
      {"a stall at the start", 0, 5, 0, 0},
      {"a stall where the second fill starts", 16384, 5, 0, 0},
      {"a stall for good", 1000, kStallsForever, -10045, -10209},
      {"a stall for good at the start", 0, kStallsForever, -10045, -10209},
      {"a stall for good where the second fill starts", 16384, kStallsForever, -10045, -10209},
  };
  for (const Case& c : cases) {
    for (bool knownLength : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (knownLength ? ", known length" : ", unknown length"));
      CountingSource source;
      source.length = length;
      // With 3000-byte chunks the stall at 16384 falls inside a chunk rather than on a chunk edge.
      source.chunk = 3000;
      source.stallAt = c.stallAt;
      source.stalls = c.stalls;
      KQBasicGenericStream* counting = openCountingStream(&source, knownLength);
      StClose countingGuard(counting);
      KQBasicGenericStream* stream = openCache(counting, 16384);
      StClose guard(stream);
      const int expected = knownLength ? c.knownCode : c.unknownCode;
      std::vector<char> read;
      int code = 0;
      try {
        // readAll in 7000-byte pieces either returns every byte or throws. In that case code keeps
        // the error code; a code of 0 means the read completed.
        read = readAll(stream, 7000);
      } catch (KQException& e) {
        code = e.getErrorCode();
      }
      // The counting source sets readerNeverGaveUp when it is asked again after a stall for good,
      // which would mean the cache never hit the bound.
      EXPECT_FALSE(source.readerNeverGaveUp) << "the cache kept asking a source that stalls for good";
      EXPECT_EQ(expected, code);
      if (expected == 0) {
        EXPECT_EQ(countingBytes(0, length), read);
      }
    }
  }
}
