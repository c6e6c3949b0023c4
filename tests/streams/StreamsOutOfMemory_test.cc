// Stream buffers under exhausted memory, made so through libKQStreams's own
// copy of the OS layer: each allocation of opening, using and closing a
// stream fails in turn; the stream throws KQOutOfMemException, closes without
// a leak (the address sanitizer's tree checks that) and leaves no file open.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <vector>

#include "KQException.h"
#include "KQFileStream.h"
#include "KQMemStream.h"
#include "KQStreams.h"
#include "OsFaults.h"
#include "StreamTestSupport.h"

using namespace streamtest;
using testsupport::OsCall;
using testsupport::OsFaultScript;

namespace {

const size_t kStreamedBytes = 40000;

long openDescriptors() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<long>(std::distance(begin(entries), end(entries)));
}

// Initialises stream and reads it whole; the stream is closed in any case.
std::vector<char> initAndReadAll(KQBasicGenericStream* stream) {
  StClose guard(stream);
  stream->init();
  return readAll(stream, 4096);
}

TEST(StreamsOutOfMemoryTest, EachFailedAllocationThrowsOutOfMemory) {
  const std::vector<char> bytes = patternBytes(kStreamedBytes);
  TestFile file("oom.bin");
  file.write(bytes);
  std::vector<char> memory(bytes);

  const struct {
    const char* name;
    std::function<std::vector<char>()> readBack;
  } cases[] = {
      {"input file stream",
       [&] { return initAndReadAll(KQStreams::createFileStream(file.path(), "rb", 1, KQFileStream::eIn, 0)); }},
      {"read side of an in-out file stream",
       [&] { return initAndReadAll(KQStreams::createFileStream(file.path(), "r+", 1, KQFileStream::eInOut, 0)); }},
      {"cached input stream",
       [&] {
         KQBasicGenericStream* source =
             KQStreams::createMemStream(memory.data(), static_cast<KQLong>(memory.size()), KQMemStream::eInput, 0);
         StClose sourceGuard(source);
         source->init();
         return initAndReadAll(KQStreams::createCachedInputStream(source, 1000));
       }},
      {"temporary stream spilling to a file",
       [&] {
         KQBasicGenericStream* temp = KQStreams::createTempStream(1000);
         StClose guard(temp);
         temp->init();
         EXPECT_EQ(static_cast<KQLong>(kStreamedBytes), temp->write(bytes.data(), static_cast<KQLong>(kStreamedBytes)));
         temp->reset();
         temp->SetReadable();
         return readAll(temp, 4096);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long descriptors = openDescriptors();
    const unsigned allocations = testsupport::failEachAllocation(KQStreams_setOsTestHooks, [&](const OsFaultScript& s) {
      bool completed = false;
      try {
        EXPECT_EQ(bytes, c.readBack());
        completed = true;
      } catch (KQOutOfMemException&) {
      }
      EXPECT_EQ(s.faulted(OsCall::alloc) == 0, completed);
    });
    EXPECT_GT(allocations, 0u);
    EXPECT_EQ(descriptors, openDescriptors());
  }
  EXPECT_EQ(bytes, file.contents());
}

}  // namespace
