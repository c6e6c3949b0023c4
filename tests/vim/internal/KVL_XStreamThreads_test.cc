// XStreams used from several threads: the writer's claim goes with its
// close on whichever thread, and readers run beside the writer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "KVL_XStreamTestOwner.h"
#include "VIM_Exceptions.h"

namespace {

TEST(KVL_XStreamThreads, AWriterClosedOnAnotherThreadFreesTheField) {
  XStreamTestOwner o;
  for (bool abandonFirst : {false, true}) {
    KVL_XStream_Instance* writer = o.open(KVL_XStream::WRITE_ONLY_MODE);
    writer->write("abc", 3);
    std::thread closer([&] {
      if (abandonFirst) writer->abandon();
      writer->close();
    });
    closer.join();
    EXPECT_FALSE(o.field->isOpenForWrite());
    EXPECT_EQ(0, o.openStatus(KVL_XStream::APPEND_ONLY_MODE)) << abandonFirst;
  }
  EXPECT_EQ(0, o.openXStreams());
}

// Every byte written is the low byte of its offset, so a reader can check
// any stretch it gets, wherever the value lives meanwhile.
TEST(KVL_XStreamThreads, ReadersRunBesideTheWriterAcrossTheSpill) {
  XStreamTestOwner o;
  const int64_t kChunk = 1000;
  const int kChunks = 30;
  KVL_XStream_Instance* writer = o.open(KVL_XStream::WRITE_ONLY_MODE);
  std::atomic<bool> done(false);
  std::atomic<int> mismatches(0);
  // At least one whole read, the last one after the writer is done.
  std::thread reader([&] {
    do {
      KVL_XStream_Instance* r = o.open(KVL_XStream::READ_ONLY_MODE);
      char chunk[777];
      int64_t offset = 0;
      for (int64_t n; (n = r->read(chunk, sizeof chunk)) > 0; offset += n) {
        for (int64_t i = 0; i < n; ++i) {
          if (chunk[i] != static_cast<char>((offset + i) & 0xff)) ++mismatches;
        }
      }
      r->close();
    } while (!done.load());
  });
  char bytes[kChunk];
  for (int c = 0; c < kChunks; ++c) {
    for (int64_t i = 0; i < kChunk; ++i) bytes[i] = static_cast<char>((c * kChunk + i) & 0xff);
    ASSERT_EQ(kChunk, writer->write(bytes, kChunk));
  }
  done.store(true);
  reader.join();
  writer->close();
  EXPECT_EQ(0, mismatches.load());
  EXPECT_EQ(kChunk * kChunks, o.field->getSize());
}

}  // namespace
