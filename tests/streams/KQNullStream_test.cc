/*
 * Tests for the null stream as a write sink: it starts in write mode, accepts and counts every
 * byte without storing any of them, refuses reads, and leaves marks to the base stream. The
 * fixture creates and inits a fresh stream for each test and closes it in TearDown.
 */
#include "KQNullStream.h"

#include <gtest/gtest.h>

#include "KQException.h"
#include "KQStreams.h"

namespace {

// Closes the stream unless the test already did.
struct NullStreamFixture : ::testing::Test {
  void SetUp() override {
    stream = KQStreams::createNullStream();
    stream->init();
  }
  void TearDown() override {
    if (stream != NULL) stream->close();
  }
  KQBasicGenericStream* stream = NULL;
};

TEST_F(NullStreamFixture, StartsAsWriteSinkThatCountsBytes) {
  EXPECT_NE(nullptr, dynamic_cast<KQNullStream*>(stream));
  EXPECT_EQ(0, stream->GetInfo()->mReadFlag);
  // The buffer is static so that 70000 bytes do not sit on the stack.
  static char data[70000];
  KQLong expected = 0;
  for (int n : {0, 1, 70000, 37}) {
    EXPECT_EQ(n, stream->write(data, n));
    expected += n;
    EXPECT_EQ(expected, stream->GetStreamPos());
  }
}

TEST_F(NullStreamFixture, ReadingIsNotSupported) {
  char buf[4];
  EXPECT_THROW(stream->read(buf, sizeof buf), KQNotSupportedException);
}

TEST_F(NullStreamFixture, MarksAreRecordedByTheBase) {
  char data[10] = {0};
  stream->write(data, 10);
  stream->SetMark();
  EXPECT_EQ(10, stream->GetMarker());
  stream->write(data, 5);
  stream->resetMark();
  EXPECT_EQ(10, stream->GetStreamPos());
  // SetMark with a position moves both the stream position and the marker.
  stream->SetMark(3);
  EXPECT_EQ(3, stream->GetStreamPos());
  EXPECT_EQ(3, stream->GetMarker());
  stream->reset();
  EXPECT_EQ(0, stream->GetStreamPos());
}

}  // namespace
