// The exported XStream functions on registered instances: they reach the
// instance behind the handle, keep the read's -1, narrow the seek's whence
// to its low 32 bits, and answer 1005 for handles they do not know.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "KVL_XStreamTestOwner.h"
#include "VIM_API.h"
#include "VIM_NewHandles.h"

namespace {

// Opens an instance on the owner's field and registers it as the entry
// functions that hand out XStreams do.
int64_t xstreamEntryOpen(XStreamTestOwner& o, const char* mode) {
  // The field's open fills in the raw handle. vimRegisterNew wraps it as a KVL_XStream_Instance in
  // the XStream family and returns the handle that the exported VIM_XStream functions take.
  int64_t handle = 0;
  o.field->open(mode, &handle);
  return vimRegisterNew<KVL_XStream_Instance>(VIM_HandleFamily::XStream, handle);
}

TEST(VIM_XStreamEntries, WriteReadSeekTellCloseReachTheInstance) {
  XStreamTestOwner o;
  const int64_t writer = xstreamEntryOpen(o, KVL_XStream::WRITE_ONLY_MODE);
  int64_t count = 0;
  EXPECT_EQ(0, VIM_XStream_Write(writer, "hello world", 11, &count));
  EXPECT_EQ(11, count);
  int64_t position = 0;
  EXPECT_EQ(0, VIM_XStream_Tell(writer, &position));
  EXPECT_EQ(11, position);
  EXPECT_EQ(1007, VIM_XStream_Seek(writer, 0, 0)) << "writers do not seek";
  EXPECT_EQ(0, VIM_XStream_Close(writer));
  // The first close unregistered the handle, so a second close finds nothing and answers 1005.
  EXPECT_EQ(1005, VIM_XStream_Close(writer)) << "a closed handle is unknown";

  // The reader opens on the same field and sees the 11 bytes just written. The buffer is zeroed so
  // that the 5 bytes read after seeking to 6 form a NUL-ended "world".
  const int64_t reader = xstreamEntryOpen(o, KVL_XStream::READ_ONLY_MODE);
  char buffer[16] = {};
  EXPECT_EQ(0, VIM_XStream_Seek(reader, 6, 0));
  EXPECT_EQ(0, VIM_XStream_Read(reader, buffer, sizeof buffer, &count));
  EXPECT_EQ(5, count);
  EXPECT_STREQ("world", buffer);
  EXPECT_EQ(0, VIM_XStream_Read(reader, buffer, sizeof buffer, &count));
  EXPECT_EQ(-1, count) << "the end of the stream reaches the caller as -1";
  // Only the low 32 bits of the whence count: these are "from the start"
  // and "from the end".
  EXPECT_EQ(0, VIM_XStream_Seek(reader, 2, int64_t(1) << 32));
  EXPECT_EQ(0, VIM_XStream_Tell(reader, &position));
  EXPECT_EQ(2, position);
  // The low half is 2, so the seek is from the end: 11 - 1 gives position 10.
  EXPECT_EQ(0, VIM_XStream_Seek(reader, -1, (int64_t(7) << 32) | 2));
  EXPECT_EQ(0, VIM_XStream_Tell(reader, &position));
  EXPECT_EQ(10, position);
  // 3 << 31 is 0x180000000, whose low 32 bits are 0x80000000.
  EXPECT_EQ(1003, VIM_XStream_Seek(reader, 0, int64_t(3) << 31)) << "low half 0x80000000 is no whence";
  // After Abandon, a read answers 1021 while the handle stays registered. Close therefore still
  // answers 0, and the owner ends with no open XStream.
  EXPECT_EQ(0, VIM_XStream_Abandon(reader));
  EXPECT_EQ(1021, VIM_XStream_Read(reader, buffer, 1, &count));
  EXPECT_EQ(0, VIM_XStream_Close(reader));
  EXPECT_EQ(0, o.openXStreams());
}

TEST(VIM_XStreamEntries, UnknownAndClosedHandlesAnswerInvalidHandle) {
  XStreamTestOwner o;
  const int64_t closed = xstreamEntryOpen(o, KVL_XStream::READ_ONLY_MODE);
  ASSERT_EQ(0, VIM_XStream_Close(closed));
  int stranger = 0;
  // The address of a local int is never registered, so it serves as an unknown handle. It is cast
  // through intptr_t to fit the int64_t handle.
  const int64_t unknown = static_cast<int64_t>(reinterpret_cast<intptr_t>(&stranger));
  const struct {
    const char* name;
    std::function<int(int64_t, int64_t*, char*)> call;
  } calls[] = {
      {"Read", [](int64_t h, int64_t* n, char* b) { return VIM_XStream_Read(h, b, 4, n); }},
      {"Write", [](int64_t h, int64_t* n, char*) { return VIM_XStream_Write(h, "abcd", 4, n); }},
      {"Seek", [](int64_t h, int64_t*, char*) { return VIM_XStream_Seek(h, 0, 0); }},
      {"Tell", [](int64_t h, int64_t* n, char*) { return VIM_XStream_Tell(h, n); }},
      {"Abandon", [](int64_t h, int64_t*, char*) { return VIM_XStream_Abandon(h); }},
      {"Close", [](int64_t h, int64_t*, char*) { return VIM_XStream_Close(h); }},
  };
  for (int64_t handle : {unknown, closed, int64_t(0)}) {
    for (const auto& c : calls) {
      int64_t number = 77;
      char buffer[4] = {'u', 'u', 'u', 'u'};
      // Close on handle 0 answers 0; every other call on any of the three handles answers 1005.
      // None of them may write the count or the buffer.
      const int expected = handle == 0 && std::strcmp(c.name, "Close") == 0 ? 0 : 1005;
      EXPECT_EQ(expected, c.call(handle, &number, buffer)) << c.name << " " << handle;
      EXPECT_EQ(77, number) << c.name;
      EXPECT_EQ(0, std::memcmp(buffer, "uuuu", 4)) << c.name;
    }
  }
  // The unknown handle's memory must stay untouched, so no call treated the address as an
  // instance.
  EXPECT_EQ(0, stranger);
}

// Registering a raw handle of 0 throws with VIMOutOfMemoryException's status instead of returning
// a handle.
TEST(VIM_XStreamEntries, ANewHandleOfZeroIsNoObject) {
  EXPECT_EQ(VIMOutOfMemoryException::kStatus,
            vimStatusOf([] { vimRegisterNew<KVL_XStream_Instance>(VIM_HandleFamily::XStream, 0); }));
}

}  // namespace
