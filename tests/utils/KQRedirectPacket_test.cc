/*
 * Tests KQRedirectPacket, which holds a cluster id and an IP list that setClusterIdAndOrIpList
 * sets together or one at a time. A null argument leaves that part as it was, and an empty string
 * unsets it. The packet counts as empty only when neither part is set. The tests also check that a
 * copy and an assigned packet keep their own text after the original is cleared. They check that
 * concurrent setters and readers never see a torn id.
 */
#include "KQRedirectPacket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "KQStringBuffer.h"
#include "SelfAssignment.h"

namespace {

// Starts from a buffer holding other text, so the checks show that getClusterID replaces the
// buffer's content rather than appending to it. An unset id comes back as the empty string.
std::string clusterIdOf(KQRedirectPacket& redirect) {
  KQStringBuffer out("previous content");
  redirect.getClusterID(out);
  return out.toStringConst();
}

// Same idea as clusterIdOf: a cleared or unset list must come back as "" and not as the buffer's
// earlier text.
std::string ipListOf(KQRedirectPacket& redirect) {
  KQStringBuffer out("previous content");
  redirect.getIpList(out);
  return out.toStringConst();
}

}  // namespace

TEST(KQRedirectPacketTest, NullArgumentsKeepTheirText) {
  KQRedirectPacket redirect;
  EXPECT_TRUE(redirect.isEmpty());
  EXPECT_EQ("", clusterIdOf(redirect));

  redirect.setClusterIdAndOrIpList(nullptr, "10.0.0.1,10.0.0.2");
  EXPECT_FALSE(redirect.isIdSet());
  EXPECT_TRUE(redirect.isIpListSet());
  EXPECT_FALSE(redirect.isEmpty());
  EXPECT_EQ("10.0.0.1,10.0.0.2", ipListOf(redirect));

  redirect.setClusterIdAndOrIpList("cluster-2", nullptr);
  EXPECT_TRUE(redirect.isIdSet());
  EXPECT_EQ("cluster-2", clusterIdOf(redirect));
  EXPECT_EQ("10.0.0.1,10.0.0.2", ipListOf(redirect));

  // Empty strings, unlike nulls, unset both parts, which brings isEmpty back to true.
  redirect.setClusterIdAndOrIpList("", "");
  EXPECT_FALSE(redirect.isIdSet());
  EXPECT_FALSE(redirect.isIpListSet());
  EXPECT_TRUE(redirect.isEmpty());
}

TEST(KQRedirectPacketTest, CopiesAreIndependentAndClearEmptiesBoth) {
  KQRedirectPacket original;
  original.setClusterIdAndOrIpList("cluster-2", "10.0.0.1");
  KQRedirectPacket copy(original);
  KQRedirectPacket assigned;
  assigned = original;
  // Self-assignment must leave assigned holding the copied text, which the loop below checks after
  // the original is cleared.
  testsupport::assignToItself(assigned);
  original.clear();
  EXPECT_TRUE(original.isEmpty());
  EXPECT_EQ("", ipListOf(original));
  for (KQRedirectPacket* other : {&copy, &assigned}) {
    EXPECT_EQ("cluster-2", clusterIdOf(*other));
    EXPECT_EQ("10.0.0.1", ipListOf(*other));
  }
}

TEST(KQRedirectPacketTest, SettersAndGettersMayRunFromSeveralThreads) {
  KQRedirectPacket redirect;
  const std::string first = "cluster-first";
  const std::string second = "cluster-second-with-a-longer-id";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Threads 0 and 2 alternate between two ids of different lengths while threads 1 and 3 read. A
    // reader must see the empty id or one of the two whole ids, never a mix of them.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          redirect.setClusterIdAndOrIpList((i % 2 ? first : second).c_str(), nullptr);
        } else {
          const std::string seen = clusterIdOf(redirect);
          EXPECT_TRUE(seen.empty() || seen == first || seen == second) << seen;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}
