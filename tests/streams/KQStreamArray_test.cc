/*
 * Tests for the stream array, which reads several sub-streams one after another as a single
 * stream. Pieces builds memory sub-streams over consecutive slices of one pattern buffer, so what
 * the array should yield is simply that whole buffer. array() wraps those sub-streams in an
 * initialised array. Each test closes its array before Pieces closes the sub-streams, and the
 * array itself never closes them. The tests cover boundaries, empty sub-streams, sub-streams read
 * in part beforehand, marks and rewinds, the content ID and refusal of writes.
 */
#include "KQStreamArray.h"

#include <gtest/gtest.h>

#include <vector>

#include "KQBlobGuid.h"
#include "KQException.h"
#include "KQMemStream.h"
#include "KQStreams.h"
#include "StreamTestSupport.h"

using namespace streamtest;

namespace {

// Memory sub-streams over consecutive slices of one buffer; closes them at
// scope exit.
class Pieces {
public:
  explicit Pieces(const std::vector<KQLong>& sizes) {
    KQLong total = 0;
    for (KQLong size : sizes) total += size;
    mBytes = patternBytes(static_cast<size_t>(total));
    // One spare byte: an empty memory stream still needs a buffer.
    mBacking = mBytes;
    mBacking.push_back(0);
    KQLong at = 0;
    for (KQLong size : sizes) {
      KQBasicGenericStream* stream = KQStreams::createMemStream(mBacking.data() + at, size, KQMemStream::eInput, 0);
      stream->init();
      mStreams.push_back(stream);
      at += size;
    }
  }
  ~Pieces() {
    for (KQBasicGenericStream* stream : mStreams) {
      // A close that throws a mismatch does not stop the remaining sub-streams from being closed.
      try {
        stream->close();
      } catch (KQStreamMismatchException&) {
      }
    }
  }
  KQStreamArray* array() {
    KQStreamArray* array = KQStreams::createStreamArray(static_cast<int>(mStreams.size()), mStreams.data());
    array->init();
    return array;
  }
  const std::vector<char>& bytes() const { return mBytes; }
  KQBasicGenericStream* operator[](size_t i) { return mStreams[i]; }

private:
  std::vector<char> mBytes;
  std::vector<char> mBacking;
  std::vector<KQBasicGenericStream*> mStreams;
};

std::vector<char> sliceOf(const std::vector<char>& bytes, size_t from, size_t n) {
  return std::vector<char>(bytes.begin() + from, bytes.begin() + from + n);
}

}  // namespace

TEST(StreamArrayTest, ReadsAcrossStreamBoundaries) {
  // The layouts include empty leading, middle and single streams, no streams at all, and a stream
  // of 16384. The piece sizes 16385 and 30000 span several boundaries in a single read.
  const std::vector<std::vector<KQLong>> layouts = {{0, 3}, {5, 0, 7}, {1, 1, 1}, {16384, 3, 10000}, {0}, {}};
  for (const auto& layout : layouts) {
    for (int piece : {1, 4, 7, 16385, 30000}) {
      SCOPED_TRACE(testing::Message() << layout.size() << " streams, piece " << piece);
      Pieces pieces(layout);
      KQStreamArray* array = pieces.array();
      StClose guard(array);
      EXPECT_EQ(pieces.bytes(), readAll(array, piece));
      EXPECT_TRUE(array->isAtEOF());
    }
  }
}

TEST(StreamArrayTest, EndsOnceTheLastBytesAreHandedOut) {
  Pieces pieces({0, 3});
  KQStreamArray* array = pieces.array();
  StClose guard(array);
  char buf[10];
  // For {0, 3}, one read of 10 returns the 3 bytes, and EOF is already set after that read rather
  // than on a later one.
  EXPECT_EQ(3, array->read(buf, 10));
  EXPECT_TRUE(array->isAtEOF());
  EXPECT_EQ(pieces.bytes(), std::vector<char>(buf, buf + 3));
}

// A sub-stream that is at its end before the array reaches it does not end
// the array.
TEST(StreamArrayTest, SkipsSubStreamsThatAreAlreadyAtTheirEnd) {
  Pieces pieces({4, 6});
  char skip[4];
  // The first sub-stream is already at its end, so the array yields only the second one's 6 bytes,
  // pattern bytes 4 to 9.
  ASSERT_EQ(4, pieces[0]->read(skip, 4));
  ASSERT_TRUE(pieces[0]->isAtEOF());
  KQStreamArray* array = pieces.array();
  StClose guard(array);
  EXPECT_EQ(sliceOf(pieces.bytes(), 4, 6), readAll(array, 3));
}

TEST(StreamArrayTest, MixesStreamKinds) {
  CountingSource source;
  source.length = 50000;
  source.chunk = 777;
  KQBasicGenericStream* counting = openCountingStream(&source);
  KQBasicGenericStream* temp = KQStreams::createTempStream(10);
  temp->init();
  const std::vector<char> tempBytes = patternBytes(100);
  ASSERT_EQ(100, temp->write(tempBytes.data(), 100));
  temp->reset();
  temp->SetReadable();
  char small[] = "xyz";
  KQBasicGenericStream* memory = KQStreams::createMemStream(small, 3, KQMemStream::eInput, 0);
  memory->init();

  // Three kinds of stream are mixed: a counting stream of 50000 bytes delivered in 777-byte
  // chunks, a temp stream rewound and set readable over 100 written bytes, and "xyz" in memory.
  KQStreamArray* array = new KQStreamArray(3, counting, temp, memory);
  array->init();
  std::vector<char> expected;
  for (KQLong i = 0; i < source.length; ++i) expected.push_back(countingByte(i));
  expected.insert(expected.end(), tempBytes.begin(), tempBytes.end());
  expected.insert(expected.end(), small, small + 3);
  EXPECT_EQ(expected, readAll(array, 4093));
  array->close();
  // Closing the array leaves the sub-streams open, and the caller closes them afterwards.
  EXPECT_EQ(0, source.closes) << "the caller closes the sub-streams";
  counting->close();
  temp->close();
  memory->close();
}

TEST(StreamArrayTest, MarksAndRewinds) {
  Pieces pieces({10, 20, 30});
  KQStreamArray* array = pieces.array();
  StClose guard(array);
  char a[25], b[25];
  // The first 15 bytes take all 10 of the first stream and 5 of the second. The mark at 15 is then
  // returned to after reading up to 40.
  ASSERT_EQ(15, array->read(a, 15));
  array->SetMark();
  EXPECT_EQ(15, array->GetMarker());
  ASSERT_EQ(25, array->read(a, 25));
  array->resetMark();
  EXPECT_EQ(15, array->GetStreamPos());
  ASSERT_EQ(25, array->read(b, 25));
  EXPECT_EQ(sliceOf(pieces.bytes(), 15, 25), std::vector<char>(b, b + 25));

  // A rewind after a mark goes back to the start, not to the mark.
  array->reset();
  EXPECT_EQ(pieces.bytes(), readAll(array, 7));

  // The sub-streams can only return to the mark itself.
  array->reset();
  ASSERT_EQ(15, array->read(a, 15));
  array->SetMark();
  ASSERT_EQ(10, array->read(a, 10));
  // After a mark at 15 and reading on to 25, a mark at another position, 20, throws. The position
  // stays at 25, and reading continues from there.
  EXPECT_THROW(array->SetMark(20), KQMarkRequiredException);
  EXPECT_EQ(25, array->GetStreamPos());
  ASSERT_EQ(5, array->read(b, 5));
  EXPECT_EQ(sliceOf(pieces.bytes(), 25, 5), std::vector<char>(b, b + 5));
}

// A sub-stream read in part before the array was made (as a write reads
// ahead of the caller's stream) starts the array where it stood: returning
// to a mark at the start, or rewinding, must not go back to the sub-stream's
// own first byte.
TEST(StreamArrayTest, ReturnsEachSubStreamToWhereItStoodAtTheStart) {
  struct Case {
    const char* name;
    std::vector<KQLong> sizes;
    size_t stream;   // the sub-stream read before the array was made
    size_t before;   // how many of its bytes
    bool markFirst;  // a mark at the start and resetMark; else reset()
  } cases[] = {
      {"mark at the start, second stream part read", {30, 40}, 1, 10, true},
      {"rewind, second stream part read", {30, 40}, 1, 10, false},
      {"mark at the start, first stream part read", {40, 20}, 0, 15, true},
      {"rewind, first stream part read", {40, 20}, 0, 15, false},
      {"mark at the start, first stream read to its end", {4, 6}, 0, 4, true},
      {"rewind, first stream read to its end", {4, 6}, 0, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pieces pieces(c.sizes);
    std::vector<char> taken(c.before);
    // Reading ahead is only possible if before is at most the size of that sub-stream.
    ASSERT_EQ(static_cast<int>(c.before), pieces[c.stream]->read(taken.data(), static_cast<int>(c.before)));
    KQLong skipFrom = 0;
    for (size_t i = 0; i < c.stream; ++i) skipFrom += c.sizes[i];
    std::vector<char> expected = pieces.bytes();
    // Trace for {30, 40}, stream 1, before 10: skipFrom is 30, bytes 30 to 39 are removed, and the
    // array should yield the remaining 60 bytes on both passes.
    expected.erase(expected.begin() + skipFrom, expected.begin() + skipFrom + static_cast<long>(c.before));
    KQStreamArray* array = pieces.array();
    StClose guard(array);
    if (c.markFirst) array->SetMark();
    EXPECT_EQ(expected, readAll(array, 7));
    if (c.markFirst) {
      array->resetMark();
    } else {
      array->reset();
    }
    // The array reports position 0 again, even though the read-ahead sub-stream stands past its
    // own first byte.
    EXPECT_EQ(0, array->GetStreamPos());
    EXPECT_EQ(expected, readAll(array, 16384)) << "the second pass";
  }
}

TEST(StreamArrayTest, ContentAddressOfTheWhole) {
  Pieces pieces({1000, 0, 16385, 3});
  KQStreamArray* array = pieces.array();
  StClose guard(array);
  std::vector<char> joined = pieces.bytes();
  KQBasicGenericStream* memory =
      KQStreams::createMemStream(joined.data(), static_cast<KQLong>(joined.size()), KQMemStream::eInput, 0);
  memory->init();
  StClose memoryGuard(memory);
  KQBlobGuid fromArray, fromMemory;
  // Passing -1 for the whole stream, the array's ID must equal that of one memory stream over the
  // joined bytes. The array is left at position 0, so a full read still follows.
  array->calcID(fromArray, -1);
  memory->calcID(fromMemory, -1);
  EXPECT_STREQ(fromMemory.toString(), fromArray.toString());
  EXPECT_EQ(0, array->GetStreamPos());
  EXPECT_EQ(joined, readAll(array, 5000));
}

TEST(StreamArrayTest, IsReadOnly) {
  Pieces pieces({3, 3});
  KQStreamArray* array = pieces.array();
  StClose guard(array);
  // Any write to the array throws KQSDKInternalException.
  EXPECT_THROW(array->write("ab", 2), KQSDKInternalException);
  array->SetReadable();
}
