/*
 * Tests the KQStreams factory: the two process-wide settings it reads when it creates a stream
 * (strict mode and file truncation), each kind of stream it builds, and a refusal it makes at
 * creation. Every stream is made by the factory, gets init before its first read or write, and is
 * closed at the end. The scoped helpers StStrictMode and StTruncation put the settings back when a
 * test ends, so the other tests see the values the library loaded with.
 */
#include "KQStreams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KQCachedInputStream.h"
#include "KQException.h"
#include "KQStreamArray.h"
#include "KQTempStream.h"
#include "StreamTestSupport.h"

namespace {

using streamtest::messageOf;
using streamtest::StStrictMode;
using streamtest::StTruncation;

// A custom read callback that offers a byte without moving the position.
long stuckPrepare(KQStreamInfo* info) {
  // Static, so the pointer handed out still points at a live byte after the callback returns.
  static char byte = 'x';
  info->mBuffer = &byte;
  // One byte is offered, but mStreamPos is left unchanged; a strict stream rejects this mismatch
  // with the message checked below.
  info->mTransferLen = 1;
  return 0;
}

// Reads in 7-byte pieces, which don't divide the lengths read here: for example, 17 bytes arrive
// as 7, 7 and 3.
std::string readAllText(KQBasicGenericStream* stream) {
  const std::vector<char> bytes = streamtest::readAll(stream, 7);
  return std::string(bytes.begin(), bytes.end());
}

// Runs first in this file: the settings are as the library loads them.
TEST(StreamsFactoryTest, SettingsDefaultToStrictAndTruncating) {
  EXPECT_EQ(1, KQStreams::getStreamStrictMode());
  EXPECT_EQ(1, KQStreams::allowFileTruncation());
  KQBasicGenericStream* stream = KQStreams::createCustomStream(stuckPrepare, NULL, NULL, NULL, NULL, NULL);
  stream->init();
  char buf[1];
  try {
    stream->read(buf, 1);
    // Reached only if the strict default let the unmoved position through.
    FAIL();
  } catch (KQStreamValidationException& e) {
    EXPECT_EQ("PrepareBufferProc: mStreamPos", messageOf(e));
  }
  stream->close();
}

TEST(StreamsFactoryTest, StrictModeAppliesToStreamsCreatedLater) {
  // Sets the value the mode already has; its job is to restore that value once the test has
  // switched strict mode off.
  StStrictMode restore(KQStreams::getStreamStrictMode());
  // The mode is taken when a stream is created: before keeps strict mode although the setting
  // changes next, while after is created non-strict.
  KQBasicGenericStream* before = KQStreams::createCustomStream(stuckPrepare, NULL, NULL, NULL, NULL, NULL);
  KQStreams::setStreamStrictMode(0);
  EXPECT_EQ(0, KQStreams::getStreamStrictMode());
  KQBasicGenericStream* after = KQStreams::createCustomStream(stuckPrepare, NULL, NULL, NULL, NULL, NULL);
  before->init();
  after->init();
  char buf[1];
  EXPECT_THROW(before->read(buf, 1), KQStreamValidationException);
  // The non-strict stream takes the offered byte without checking the position.
  EXPECT_EQ(1, after->read(buf, 1));
  before->close();
  after->close();
}

TEST(StreamsFactoryTest, TruncationSettingReachesFileStreams) {
  streamtest::TestFile file("truncation.bin");
  // Each pass refills the file with 1000 bytes and opens it "r+", which doesn't empty it. The test
  // expects the file to end at the 10 bytes written when truncation is allowed, and to keep its
  // 1000 bytes when it is not.
  for (unsigned char allow : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(allow));
    file.write(std::vector<char>(1000, 'a'));
    // Declared inside the loop, so the setting reverts at the end of each pass.
    StTruncation truncation(allow);
    EXPECT_EQ(allow, KQStreams::allowFileTruncation());
    KQBasicGenericStream* out = KQStreams::createFileStream(file.path(), "r+", 0, KQFileStream::eOut, 0);
    out->init();
    EXPECT_EQ(10, out->write("0123456789", 10));
    out->close();
    EXPECT_EQ(allow ? 10 : 1000, file.size());
  }
}

TEST(StreamsFactoryTest, CreatesEveryKindReadyForInit) {
  char text[] = "content-addressed";
  const std::string expected(text);
  // expected.size() is 17, so the terminating NUL of text is not part of the stream.
  KQBasicGenericStream* mem = KQStreams::createMemStream(text, expected.size(), KQMemStream::eInput, 0);
  ASSERT_NE(nullptr, dynamic_cast<KQMemStream*>(mem));
  mem->init();
  EXPECT_EQ(expected, readAllText(mem));

  // Rewinds mem so that the cached stream reads it from the start; mem stays open and is closed at
  // the end.
  mem->reset();
  KQBasicGenericStream* cached = KQStreams::createCachedInputStream(mem, 1);
  ASSERT_NE(nullptr, dynamic_cast<KQCachedInputStream*>(cached));
  cached->init();
  EXPECT_EQ(expected, readAllText(cached));
  cached->close();

  // A 4-byte memory limit, so the 10 bytes written go partly to a file.
  KQBasicGenericStream* temp = KQStreams::createTempStream(4);
  ASSERT_NE(nullptr, dynamic_cast<KQTempStream*>(temp));
  temp->init();
  EXPECT_EQ(10, temp->write("0123456789", 10));
  temp->reset();
  EXPECT_EQ("0123456789", readAllText(temp));

  char a[] = "ab";
  char b[] = "cd";
  char c[] = "ef";
  KQBasicGenericStream* parts[3] = {KQStreams::createMemStream(a, 2, KQMemStream::eInput, 0),
                                    KQStreams::createMemStream(b, 2, KQMemStream::eInput, 0),
                                    KQStreams::createMemStream(c, 2, KQMemStream::eInput, 0)};
  // The parts are initialised once and reused by all three arrays; reset before each array rewinds
  // them, and they are closed only at the end.
  for (KQBasicGenericStream* part : parts) part->init();
  KQStreamArray* two = KQStreams::createStreamArray(parts[0], parts[1]);
  two->init();
  EXPECT_EQ("abcd", readAllText(two));
  two->close();
  for (KQBasicGenericStream* part : parts) part->reset();
  KQStreamArray* three = KQStreams::createStreamArray(parts[0], parts[1], parts[2]);
  three->init();
  EXPECT_EQ("abcdef", readAllText(three));
  three->close();
  for (KQBasicGenericStream* part : parts) part->reset();
  KQBasicGenericStream* reversed[3] = {parts[2], parts[1], parts[0]};
  // The count-and-array form joins the streams in array order, so parts 2, 1, 0 give "efcdab".
  KQStreamArray* listed = KQStreams::createStreamArray(3, reversed);
  reversed[0] = NULL;  // the list is copied
  listed->init();
  EXPECT_EQ("efcdab", readAllText(listed));
  listed->close();

  streamtest::TestFile file("kinds.bin");
  const char* path = file.path();
  KQBasicGenericStream* out = KQStreams::createFileStream(path, "wb", 0, KQFileStream::eOut, 0);
  ASSERT_NE(nullptr, dynamic_cast<KQFileStream*>(out));
  out->init();
  out->write(text, static_cast<int>(expected.size()));
  out->close();
  KQBasicGenericStream* in = KQStreams::createFileStream(path, "rb", 16384, KQFileStream::eIn, 0);
  in->init();
  EXPECT_EQ(expected, readAllText(in));
  in->close();
  // "content-" is 8 bytes, so 9 bytes from offset 8 are "addressed".
  KQBasicGenericStream* part = KQStreams::createPartialFileStream(path, "rb", 16384, KQFileStream::eIn, 8, 9, -1);
  part->init();
  EXPECT_EQ("addressed", readAllText(part));
  part->close();

  for (KQBasicGenericStream* p : parts) p->close();
  temp->close();
  mem->close();
}

TEST(StreamsFactoryTest, CachedInputOverAWriteStreamFailsAtCreation) {
  KQBasicGenericStream* sink = KQStreams::createNullStream();
  sink->init();
  // A null stream only takes writes; creating a cached input stream over it throws at creation,
  // before any init.
  EXPECT_THROW(KQStreams::createCachedInputStream(sink, 16384), KQWrongStreamException);
  sink->close();
}

// Expects KQStreams_Test to print its own name and a newline to standard output.
TEST(StreamsFactoryTest, LibraryLoadProbe) {
  testing::internal::CaptureStdout();
  KQStreams_Test();
  EXPECT_EQ("KQStreams_Test\n", testing::internal::GetCapturedStdout());
}

}  // namespace
