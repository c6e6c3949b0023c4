// The walk over the nonbinding clips' "prev.clip" chain ends on every chain
// the cluster can hold: one that returns to a clip already seen is damage
// (-10205, the ids listed so far stay), one longer than the walk's bound is
// cut there with one log line. A cycle cannot be written with real digests
// (each id is the digest of a descriptor naming the other), so its
// descriptors are planted with the fake digest loaded, under which a
// descriptor's address depends only on its length.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KQMD5_Router.h"
#include "KQObjectGuid.h"
#include "KQStringBuffer.h"
#include "KVL_XSet.h"
#include "LogCapture.h"
#include "VIM_Exception.h"
#include "testcluster/StoredDescriptor.h"

namespace {

using PreviousClipCycleTest = XSetStoreTest;

// A walk that does not end within this fails the program rather than hang.
const std::chrono::seconds kCycleWalkPatience(10);
const char kCycleEmptyPrevious[] = "name=\"prev.clip\" value=\"\"";
const char kCycleChainCutLine[] = "Previous clip chain longer than";

// The outside digest library whose digest is the byte count, in place of
// the one the core loaded at start-up; the built-in digest serves once the
// guard ends (each case runs as a process of its own; the guard serves runs
// by hand).
class CycleFakeDigest {
public:
  CycleFakeDigest() {
    KQMD5_Router::unloadImplementingLib();
    mLoaded = KQMD5_Router::setThirdPartyMd5Lib(KQTEST_DIGEST_FAKE) == KQMD5_Router::kLoaded;
  }
  ~CycleFakeDigest() { KQMD5_Router::unloadImplementingLib(); }
  bool loaded() const { return mLoaded; }

private:
  bool mLoaded = false;
};

// The content address the loaded digest gives a descriptor of length bytes.
std::string cycleAddressOfLength(size_t length) { return xsetStoreAddressOf(std::string(length, ' ')); }

// template with its empty "prev.clip" naming previous.
std::string cycleDescriptorNaming(const std::string& templateBytes, const std::string& previous) {
  std::string bytes = templateBytes;
  const size_t at = bytes.find(kCycleEmptyPrevious);
  const std::string named = std::string("name=\"prev.clip\" value=\"") + previous + "\"";
  bytes.replace(at, sizeof(kCycleEmptyPrevious) - 1, named);
  return bytes;
}

// getHistoryList on its own thread: its status (0 when it returned) and the
// ids it listed. A walk that does not end ends the program.
std::pair<int, std::vector<std::string>> cycleWalk(XSetUnderTest& xset) {
  std::promise<std::pair<int, std::vector<std::string>>> done;
  std::future<std::pair<int, std::vector<std::string>>> result = done.get_future();
  std::thread walker([&] {
    ArrayTemplate<KQStringBuffer> list;
    int status = 0;
    try {
      xset.getHistoryList(list);
    } catch (const VIM_Exception& e) {
      status = e.getStatus();
    }
    std::vector<std::string> ids;
    for (int i = 0; i < list.size(); ++i) {
      ids.push_back(list[i]->toStringConst());
    }
    done.set_value({status, ids});
  });
  if (result.wait_for(kCycleWalkPatience) != std::future_status::ready) {
    std::fprintf(stderr, "the previous-clip walk did not end\n");
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  walker.join();
  return result.get();
}

// A chain that returns to its start (after one clip, and after two) ends
// with -10205 and lists each clip once; one whose last clip names a clip the
// cluster does not have lists that id and ends without a status. No clip of
// the walk stays open: the XSystem's pool closes afterwards.
TEST_P(PreviousClipCycleTest, AChainReturningToAClipSeenEndsWithAnError) {
  mXSet->writeNonbinding(false);
  const std::string written = mXSet->mNonbindingClipID;
  const std::string templateBytes = mPeer.descriptor(written);
  ASSERT_NE(std::string::npos, templateBytes.find(kCycleEmptyPrevious));
  // Every planted id has the written one's length, so every planted
  // descriptor the same length and, under the fake digest, one address.
  const size_t plantedLength = templateBytes.size() + written.size();
  CycleFakeDigest fake;
  ASSERT_TRUE(fake.loaded());
  const std::string address = cycleAddressOfLength(plantedLength);
  ASSERT_EQ(static_cast<size_t>(KQObjectGuid::kCALength), address.size());
  const std::string discriminator = written.substr(KQObjectGuid::kCALength);
  auto idEndingIn = [&](char last) { return address + discriminator.substr(0, discriminator.size() - 1) + last; };
  const std::string missing = idEndingIn('9');
  ASSERT_EQ("", mPeer.descriptor(missing));
  ASSERT_EQ("", mPeer.descriptor(address));

  const struct {
    const char* shape;
    std::vector<char> chain;  // each clip names the next
    bool returns;             // the last names the first, else the missing clip
  } rows[] = {{"one clip", {'1'}, true}, {"two clips", {'2', '3'}, true}, {"missing clip", {'4'}, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shape);
    std::vector<std::string> ids;
    for (char last : row.chain) {
      ids.push_back(idEndingIn(last));
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      const std::string& next = i + 1 < ids.size() ? ids[i + 1] : row.returns ? ids[0] : missing;
      const std::string bytes = cycleDescriptorNaming(templateBytes, next);
      ASSERT_EQ(plantedLength, bytes.size());
      mPeer.plant(ids[i], bytes);
    }
    std::strcpy(mXSet->mNonbindingClipID, ids[0].c_str());
    LogCapture log(KQLogging::LEVEL_ERROR, KQLogging::APP);
    const auto [status, listed] = cycleWalk(*mXSet);
    std::vector<std::string> expected = ids;
    if (!row.returns) {
      expected.push_back(missing);
    }
    EXPECT_EQ(row.returns ? -10205 : 0, status);
    EXPECT_EQ(expected, listed);
    EXPECT_EQ(row.returns, log.contains("Previous clip chain returns to [" + ids[0] + "]"));
  }
  mXSet.reset();
  LogCapture log(KQLogging::LEVEL_ERROR);
  mXSystem.reset();
  EXPECT_FALSE(log.contains("still in use"));
}

// A chain longer than the walk's bound lists the bound's worth, newest
// first, with one line at verbosity 1 and no status.
TEST_P(PreviousClipCycleTest, AChainLongerThanTheBoundIsCutThere) {
  const int kWrites = KVL_XSet::kMaxPreviousClipsWalked + 5;
  std::vector<std::string> written;
  KQClip* nonbinding = mXSet->getClipByBinding(false);
  for (int i = 0; i < kWrites; ++i) {
    KQAPI_Access::KQClip_SetModified(nonbinding, true);
    mXSet->writeNonbinding(true);
    written.push_back(mXSet->mNonbindingClipID);
  }
  LogCapture log(KQLogging::LEVEL_ERROR, KQLogging::APP);
  const auto [status, listed] = cycleWalk(*mXSet);
  EXPECT_EQ(0, status);
  const std::vector<std::string> newest(written.rbegin(), written.rbegin() + KVL_XSet::kMaxPreviousClipsWalked);
  EXPECT_EQ(newest, listed);
  int cutLines = 0;
  for (const std::string& line : log.all()) {
    cutLines += line.find(kCycleChainCutLine) != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(1, cutLines);
}

INSTANTIATE_TEST_SUITE_P(Peers, PreviousClipCycleTest, testing::Values(XSetPeer::kTestCluster), xsetPeerName);

}  // namespace
