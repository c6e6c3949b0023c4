// XStream fields and their instances: modes, the one writer, seeks, reads,
// abandonment, deferred collection, and the instance without a field.
#include <gtest/gtest.h>

#include <string>

#include "KVL_XStreamTestOwner.h"
#include "VIMOrvalaException.h"
#include "VIM_Exceptions.h"

namespace {

// Short names for the three mode strings the tests pass to open; the case table further down shows
// that modes are matched exactly, so only these values open a stream.
const char* const kXsRead = KVL_XStream::READ_ONLY_MODE;
const char* const kXsWrite = KVL_XStream::WRITE_ONLY_MODE;
const char* const kXsAppend = KVL_XStream::APPEND_ONLY_MODE;

// The writer's claim covers both writing modes: while it is held, a second write-only or
// append-only opening fails with the field-in-use status, yet a reader still opens, giving two
// counted instances.
TEST(KVL_XStream, OneWriterAtATimeReadersBesideIt) {
  XStreamTestOwner o;
  KVL_XStream_Instance* writer = o.open(kXsWrite);
  // openStatus closes whatever it managed to open, so refused attempts add nothing to the instance
  // count checked below.
  EXPECT_EQ(VIMFieldInUseException::kStatus, o.openStatus(kXsWrite));
  EXPECT_EQ(VIMFieldInUseException::kStatus, o.openStatus(kXsAppend));
  KVL_XStream_Instance* reader = o.open(kXsRead);
  EXPECT_EQ(2, o.openXStreams());
  EXPECT_TRUE(o.field->isOpen());
  reader->close();
  EXPECT_EQ(VIMFieldInUseException::kStatus, o.openStatus(kXsWrite)) << "a reader's close frees no writer";
  EXPECT_TRUE(o.field->isOpenForWrite());
  // Only the writer's own close releases the claim; after it the field reports neither open nor
  // open for write, and an append-only opening succeeds with status 0.
  writer->close();
  EXPECT_FALSE(o.field->isOpenForWrite());
  EXPECT_FALSE(o.field->isOpen());
  EXPECT_EQ(0, o.openXStreams());
  EXPECT_EQ(0, o.openStatus(kXsAppend));
}

// Abandoning and then closing a reader must not release the claim, which belongs to the
// append-only writer opened first.
TEST(KVL_XStream, AbandonedReaderClosingFreesNoWriter) {
  XStreamTestOwner o;
  KVL_XStream_Instance* writer = o.open(kXsAppend);
  KVL_XStream_Instance* reader = o.open(kXsRead);
  reader->abandon();
  reader->close();
  EXPECT_EQ(VIMFieldInUseException::kStatus, o.openStatus(kXsWrite));
  writer->close();
}

// fill leaves five bytes, so append-only starts at position 5 and " world" makes eleven; a
// write-only opening then empties the value at open time, before any write, and closing it
// unwritten keeps it empty.
TEST(KVL_XStream, WriteOnlyTruncatesAppendOnlyContinues) {
  XStreamTestOwner o;
  o.fill("hello");
  KVL_XStream_Instance* appender = o.open(kXsAppend);
  int64_t position = -1;
  appender->tell(&position);
  EXPECT_EQ(5, position);
  EXPECT_EQ(6, appender->write(" world", 6));
  appender->close();
  EXPECT_EQ("hello world", o.contents());
  KVL_XStream_Instance* writer = o.open(kXsWrite);
  EXPECT_EQ(0, o.field->getSize());
  writer->close();
  EXPECT_EQ("", o.contents());
}

// Case matters: "ReadOnly" and "WRITEONLY" fail like the empty and null modes, while a read-only
// field refuses only the two writing modes.
TEST(KVL_XStream, ModesAreMatchedExactlyAndReadOnlyFieldsOnlyRead) {
  const struct {
    bool readOnly;
    const char* mode;
    int status;
  } cases[] = {
      {false, "ReadOnly", VIMInvalidStreamModeException::kStatus},
      {false, "WRITEONLY", VIMInvalidStreamModeException::kStatus},
      {false, "", VIMInvalidStreamModeException::kStatus},
      {false, nullptr, VIMInvalidStreamModeException::kStatus},
      {true, kXsWrite, VIMReadOnlyFieldException::kStatus},
      {true, kXsAppend, VIMReadOnlyFieldException::kStatus},
      {true, kXsRead, 0},
  };
  for (const auto& c : cases) {
    // Each case gets its own owner, whose destructor expects every instance to be closed, so a
    // refused opening must leave nothing open.
    XStreamTestOwner o(c.readOnly);
    EXPECT_EQ(c.status, o.openStatus(c.mode)) << (c.mode ? c.mode : "null");
    EXPECT_FALSE(o.field->isOpenForWrite()) << "a refused opening leaves no writer";
    EXPECT_EQ(0, o.openXStreams());
  }
}

// Every row starts at position 50 in a 100-byte value; an accepted seek may land anywhere from 0
// to 100 inclusive, e.g. -50 from current reaches 0 but -51 would reach -1, and a refused seek
// reports status 1003 and leaves the position at 50.
TEST(KVL_XStream, SeeksStayWithinTheStream) {
  XStreamTestOwner o;
  o.fill(std::string(100, 'x'));
  const struct {
    int64_t offset;
    int32_t whence;
    int status;
    int64_t position;
  } cases[] = {
      {0, kXStreamFromStart, 0, 0},         {100, kXStreamFromStart, 0, 100},   {101, kXStreamFromStart, 1003, 50},
      {-1, kXStreamFromStart, 1003, 50},    {10, kXStreamFromCurrent, 0, 60},   {-50, kXStreamFromCurrent, 0, 0},
      {-51, kXStreamFromCurrent, 1003, 50}, {51, kXStreamFromCurrent, 1003, 50}, {0, kXStreamFromEnd, 0, 100},
      {-100, kXStreamFromEnd, 0, 0},        {-101, kXStreamFromEnd, 1003, 50},  {1, kXStreamFromEnd, 1003, 50},
      {INT64_MIN, kXStreamFromCurrent, 1003, 50}, {INT64_MAX, kXStreamFromCurrent, 1003, 50},
      {0, 3, 1003, 50},                     {0, -1, 1003, 50},
  };
  KVL_XStream_Instance* reader = o.open(kXsRead);
  for (const auto& c : cases) {
    // Resetting to 50 keeps each row independent of the row before it.
    reader->seek(50, kXStreamFromStart, true);
    EXPECT_EQ(c.status, vimStatusOf([&] { reader->seek(c.offset, c.whence, true); }))
        << c.offset << " from " << c.whence;
    int64_t position = -1;
    reader->tell(&position);
    EXPECT_EQ(c.position, position) << c.offset << " from " << c.whence;
  }
  char buffer[8];
  // A seek to exactly the size puts the reader at its end, so read gives -1; seeking back to 98
  // leaves that state, and the 8-byte read returns only the 2 bytes that remain.
  reader->seek(100, kXStreamFromStart, true);
  EXPECT_EQ(-1, reader->read(buffer, sizeof buffer)) << "a seek to the size reaches the end";
  reader->seek(98, kXStreamFromStart, true);
  EXPECT_EQ(2, reader->read(buffer, sizeof buffer)) << "a seek back leaves the end";
  reader->close();
  // An append-only instance refuses every seek, even one to the start, with the invalid-mode
  // status.
  KVL_XStream_Instance* writer = o.open(kXsAppend);
  EXPECT_EQ(VIMInvalidStreamModeException::kStatus, vimStatusOf([&] { writer->seek(0, kXStreamFromStart, true); }));
  writer->close();
}

// read returns the number of bytes copied, fewer than asked when less remains (90 plus 10 reaches
// 100), and -1 rather than 0 once at the end.
TEST(KVL_XStream, ReadsCountWhatRemainsAndMinusOneAtTheEnd) {
  XStreamTestOwner o;
  KVL_XStream_Instance* empty = o.open(kXsRead);
  char buffer[64];
  EXPECT_EQ(-1, empty->read(buffer, sizeof buffer)) << "an empty stream is at its end at once";
  empty->close();
  o.fill(std::string(100, 'y'));
  KVL_XStream_Instance* reader = o.open(kXsRead);
  reader->seek(90, kXStreamFromStart, true);
  EXPECT_EQ(10, reader->read(buffer, sizeof buffer));
  EXPECT_EQ(-1, reader->read(buffer, sizeof buffer));
  // Each instance is bound to its direction: a reader cannot write, a writer cannot read, and a
  // null buffer fails as an invalid parameter.
  EXPECT_EQ(VIMInvalidStreamModeException::kStatus, vimStatusOf([&] { reader->write("z", 1); }));
  EXPECT_EQ(VIMInvalidParamException::kStatus, vimStatusOf([&] { reader->read(nullptr, 4); }));
  reader->close();
  KVL_XStream_Instance* writer = o.open(kXsAppend);
  EXPECT_EQ(VIMInvalidStreamModeException::kStatus, vimStatusOf([&] { writer->read(buffer, 1); }));
  writer->close();
}

// The value spans three spill limits and is written in 3000-byte pieces, the last cut short by
// min; its bytes repeat every 253, so a stretch read from a wrong offset mismatches unless the
// error is a multiple of 253.
TEST(KVL_XStream, LargeValuesReadBackAcrossTheSpillFromAnyOffset) {
  XStreamTestOwner o;
  std::string bytes(3 * KVL_Field::kSpillLimit, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
  KVL_XStream_Instance* writer = o.open(kXsWrite);
  for (size_t done = 0; done < bytes.size(); done += 3000) {
    const int64_t n = static_cast<int64_t>(std::min<size_t>(3000, bytes.size() - done));
    ASSERT_EQ(n, writer->write(bytes.data() + done, n));
  }
  writer->close();
  EXPECT_TRUE(bytes == o.contents());
  KVL_XStream_Instance* reader = o.open(kXsRead);
  // Offsets one byte before and one after the spill limit start reads on either side of that
  // boundary; each read must return all 100 bytes asked for.
  for (int64_t offset : {int64_t(0), KVL_Field::kSpillLimit - 1, KVL_Field::kSpillLimit + 1, int64_t(25000)}) {
    char chunk[100];
    reader->seek(offset, kXStreamFromStart, true);
    ASSERT_EQ(100, reader->read(chunk, sizeof chunk));
    EXPECT_EQ(bytes.substr(static_cast<size_t>(offset), 100), std::string(chunk, 100)) << offset;
  }
  reader->close();
}

// After abandon, every call except close fails with the abandoned status, a second abandon
// included; close still frees the claim, and the value that held "data" reads back empty.
TEST(KVL_XStream, AnAbandonedStreamRefusesAllButClose) {
  XStreamTestOwner o;
  o.fill("data");
  KVL_XStream_Instance* writer = o.open(kXsAppend);
  writer->abandon();
  char buffer[4];
  int64_t position = 0;
  const int abandoned = VIMXStreamAbandonedException::kStatus;
  EXPECT_EQ(abandoned, vimStatusOf([&] { writer->write("x", 1); }));
  EXPECT_EQ(abandoned, vimStatusOf([&] { writer->read(buffer, 1); }));
  EXPECT_EQ(abandoned, vimStatusOf([&] { writer->seek(0, kXStreamFromStart, false); }));
  EXPECT_EQ(abandoned, vimStatusOf([&] { writer->tell(&position); }));
  EXPECT_EQ(abandoned, vimStatusOf([&] { writer->abandon(); }));
  writer->close();
  EXPECT_EQ(0, o.openXStreams());
  EXPECT_EQ(0, o.openStatus(kXsWrite)) << "the abandoned writer's close gave the field back";
  EXPECT_EQ("", o.contents());
}

// Marking the owner corrupt reaches an instance already open and any new opening alike, yet
// abandon and close still succeed and bring the count to zero.
TEST(KVL_XStream, TheOwnersStateReachesItsStreams) {
  XStreamTestOwner o;
  KVL_XStream_Instance* reader = o.open(kXsRead);
  o.owner->corrupt();
  char buffer[4];
  EXPECT_EQ(VIMXSetCorruptException::kStatus, vimStatusOf([&] { reader->read(buffer, 1); }));
  EXPECT_EQ(VIMXSetCorruptException::kStatus, o.openStatus(kXsRead));
  reader->abandon();
  reader->close();
  EXPECT_EQ(0, o.openXStreams());
}

// Pending asynchronous work on the writer's indirection splits its close: the write claim is
// released at once, but the instance stays counted, and any use of it reports stream corruption,
// until removeXAsyncInstance ends the last operation.
TEST(KVL_XStream, ACloseWithAsynchronousWorkPendingDefersTheEnd) {
  XStreamTestOwner o;
  KVL_XStream_Instance* writer = o.open(kXsWrite);
  std::shared_ptr<KVL_IndirectionObject> own = writer->getIndirection();
  own->addXAsyncInstance();
  writer->close();
  EXPECT_EQ(1, o.openXStreams()) << "kept until its last operation ends";
  EXPECT_FALSE(o.field->isOpenForWrite()) << "the field is free at once";
  EXPECT_EQ(VIMXStreamCorruptException::kStatus, vimStatusOf([&] { writer->write("x", 1); }));
  own->removeXAsyncInstance();
  EXPECT_EQ(0, o.openXStreams());
}

// The test never deletes reply; it stays usable while any instance remains, as the reader's tell
// after the writer's close shows.
TEST(KVL_XStream, AStandAloneStreamGoesWithItsLastInstance) {
  FakeTargetLedger ledger;
  FakeIndirectionTarget* owner = FakeIndirectionTarget::open(FakeIndirectionTarget::kXSystem, "xsystem", nullptr, ledger);
  KVL_XStream* reply = new KVL_XStream(nullptr, owner->indirection(), "reply", "application/octet-stream", false,
                                       false, false);
  int64_t first = 0;
  int64_t second = 0;
  reply->open(kXsWrite, &first);
  reply->open(kXsRead, &second);
  reinterpret_cast<KVL_XStream_Instance*>(first)->close();
  int64_t position = -1;
  reinterpret_cast<KVL_XStream_Instance*>(second)->tell(&position);
  EXPECT_EQ(0, position) << "still there for the other instance";
  // The field goes with this close; the leak check of the sanitizer tree
  // sees one left behind.
  reinterpret_cast<KVL_XStream_Instance*>(second)->close();
  EXPECT_EQ(0, owner->indirection()->getXStreamInstanceCount());
  owner->close();
}

TEST(KVL_XStream, AnInstanceWithoutAFieldOnlyCountsAndSeeks) {
  FakeTargetLedger ledger;
  FakeIndirectionTarget* owner = FakeIndirectionTarget::open(FakeIndirectionTarget::kXSet, "xset", nullptr, ledger);
  int placeholder = 0;
  // The container is used only as an identity, compared with getContainer below.
  KVL_FieldContainer* container = reinterpret_cast<KVL_FieldContainer*>(&placeholder);
  // An instance needs a container, and one built from a field needs a non-null field; either null
  // fails as an invalid parameter.
  EXPECT_EQ(VIMInvalidParamException::kStatus,
            vimStatusOf([&] { new KVL_XStream_Instance(nullptr, owner->indirection(), true, 10); }));
  EXPECT_EQ(VIMInvalidParamException::kStatus,
            vimStatusOf([&] { new KVL_XStream_Instance(static_cast<KVL_XStream*>(nullptr), true, 0, 0); }));
  // With no field, the instance is counted and keeps its given size of 10, so a seek of -3 from
  // the end lands inside it, but read, write and reset all fail with kNoFieldCoreCode.
  KVL_XStream_Instance* bare = new KVL_XStream_Instance(container, owner->indirection(), true, 10);
  EXPECT_EQ(1, owner->indirection()->getXStreamInstanceCount());
  char buffer[4];
  const int internal = KVL_XStream_Instance::kNoFieldCoreCode;
  EXPECT_EQ(internal, vimStatusOf([&] { bare->read(buffer, 1); }));
  EXPECT_EQ(internal, vimStatusOf([&] { bare->write("x", 1); }));
  EXPECT_EQ(internal, vimStatusOf([&] { bare->reset(); }));
  EXPECT_EQ(nullptr, bare->getName());
  EXPECT_EQ(10, bare->getSize());
  EXPECT_EQ(0, vimStatusOf([&] { bare->seek(-3, kXStreamFromEnd, true); }));
  EXPECT_EQ(container, bare->getContainer());
  bare->close();
  EXPECT_EQ(0, owner->indirection()->getXStreamInstanceCount());
  owner->close();
}

}  // namespace
