// The MD5 fed beside its caller: whatever the sizes of the pieces, where the
// thread takes over and whether it can be had at all, the digest is the one
// of the same bytes given in one call.
#include "KQBackgroundMD5.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <string>
#include <vector>

#include "KQMD5_Router.h"
#include "OsFaults.h"

namespace {

using testsupport::OsCall;
using testsupport::OsFault;
using testsupport::OsFaultScript;
using testsupport::StOsFaults;

const size_t kSlot = KQBackgroundMD5::kSlotSize;

std::vector<char> bytes(size_t size) {
  std::vector<char> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>(i * 2654435761u >> 11);
  return b;
}

std::string finish(void* context) {
  char text[65] = {};
  KQMD5_Router::complete(context, 'x', text, sizeof text, false);
  KQMD5_Router::deleteContext(context, false);
  return text;
}

std::string oneCall(const std::vector<char>& data) {
  void* context = KQMD5_Router::createContext();
  KQMD5_Router::update(context, data.data(), static_cast<unsigned int>(data.size()), false);
  return finish(context);
}

// Feeds data in pieces of `piece` bytes, draining after every `drainEvery`
// bytes (0: only at the end). Reports whether the thread ran.
std::string fed(const std::vector<char>& data, size_t piece, size_t besideAfter, bool* beside, size_t drainEvery = 0) {
  void* context = KQMD5_Router::createContext();
  {
    KQBackgroundMD5 feed(context, besideAfter);
    size_t sinceDrain = 0;
    for (size_t at = 0; at < data.size(); at += piece) {
      const size_t n = std::min(piece, data.size() - at);
      feed.update(data.data() + at, n);
      sinceDrain += n;
      if (drainEvery > 0 && sinceDrain >= drainEvery) {
        feed.drain();
        sinceDrain = 0;
      }
    }
    feed.drain();
    *beside = feed.isBeside();
  }
  return finish(context);
}

TEST(BackgroundMD5Test, TheDigestIsThatOfTheBytesInOneCall) {
  const struct {
    size_t size;
    size_t piece;
    size_t besideAfter;
    size_t drainEvery;
    bool beside;
  } cases[] = {
      {0, 1, 0, 0, false},                             // nothing given: no thread
      {1000, 7, 0, 0, true},                           // beside from the first byte, odd pieces
      {kSlot, kSlot, 0, 0, true},                      // exactly one slot
      {4 * kSlot + 13, 16384, 0, 0, true},             // round the slots more than once
      {3 * kSlot + 1, 2 * kSlot + 1, 0, 0, true},      // a piece larger than a slot
      {3 << 20, 65536, 1 << 20, 0, true},              // the thread takes over part way
      {1 << 20, 65536, 1 << 20, 0, false},             // never more than the threshold here
      {9 * kSlot + 5, 10000, 0, kSlot / 2 + 3, true},  // drained part way, then more
  };
  for (const auto& c : cases) {
    const std::vector<char> data = bytes(c.size);
    bool beside = false;
    EXPECT_EQ(oneCall(data), fed(data, c.piece, c.besideAfter, &beside, c.drainEvery))
        << c.size << " in pieces of " << c.piece;
    EXPECT_EQ(c.beside, beside) << c.size << " in pieces of " << c.piece;
  }
}

// Without a thread or the memory of its slots the digest stays on the
// caller's thread, with the same result, and is not tried again.
TEST(BackgroundMD5Test, WithoutAThreadOrItsSlotsTheCallerDigests) {
  const std::vector<char> data = bytes(2 * kSlot + 99);
  const struct {
    OsCall call;
    int error;
  } refusals[] = {{OsCall::thread, EAGAIN}, {OsCall::alloc, ENOMEM}};
  for (const auto& refusal : refusals) {
    void* context = KQMD5_Router::createContext();
    OsFaultScript script;
    script.from(refusal.call, 0, OsFault::fail(refusal.error));
    {
      StOsFaults faults(KQUtils_setOsTestHooks, script);
      KQBackgroundMD5 feed(context, 0);
      for (size_t at = 0; at < data.size(); at += 4096) {
        feed.update(data.data() + at, std::min<size_t>(4096, data.size() - at));
      }
      feed.drain();
      EXPECT_FALSE(feed.isBeside());
    }
    EXPECT_EQ(1u, script.faulted(refusal.call)) << "no second try";
    EXPECT_EQ(oneCall(data), finish(context));
  }
}

// Dropped with bytes still waiting for the thread: it stops, nothing hangs.
TEST(BackgroundMD5Test, DroppedBeforeItsDrainStopsItsThread) {
  const std::vector<char> data = bytes(4 * kSlot);
  void* context = KQMD5_Router::createContext();
  {
    KQBackgroundMD5 feed(context, 0);
    feed.update(data.data(), data.size());
    EXPECT_TRUE(feed.isBeside());
  }
  KQMD5_Router::deleteContext(context, false);
}

}  // namespace
