// The digest computed on a thread of its own against the plain MD5 of the
// same bytes, for contents around the batch size and for many small pieces.
#include "testcluster/BackgroundMd5.h"

#include <gtest/gtest.h>

#include <string>

#include "testcluster/Digest.h"
#include "testcluster/WirePacket.h"

namespace testcluster {
namespace {

std::string content(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 11);
  return bytes;
}

struct SizeCase {
  const char* name;
  size_t size;
  size_t piece;  // bytes per update
};

TEST(BackgroundMd5, DigestEqualsThePlainDigest) {
  const size_t batch = BackgroundMd5::kBatchSize;
  const size_t queueFull = batch * (BackgroundMd5::kBatchesInFlight + 2) + 17;
  const SizeCase cases[] = {
      {"empty", 0, 1},
      {"one byte", 1, 1},
      {"just under a batch", batch - 1, 16384},
      {"one batch", batch, batch},
      {"a batch and a byte", batch + 1, 16384},
      {"more than the queue holds, in one update", queueFull, queueFull},
      {"more than the queue holds, in odd pieces", queueFull, 16411},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = content(c.size);
    BackgroundMd5 digest;
    for (size_t at = 0; at < bytes.size(); at += c.piece) {
      digest.update(std::string_view(bytes).substr(at, c.piece));
    }
    EXPECT_EQ(hexBytes(digest.finish()), hexBytes(md5(bytes)));
  }
}

TEST(BackgroundMd5, DroppedUnfinishedWithBatchesQueued) {
  // An export broken off: the thread ends without the rest, and nothing waits.
  const std::string bytes = content(BackgroundMd5::kBatchSize * BackgroundMd5::kBatchesInFlight);
  BackgroundMd5 digest;
  digest.update(bytes);
}

}  // namespace
}  // namespace testcluster
