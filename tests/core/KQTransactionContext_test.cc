/*
 * Exercises KQTransactionContext and KQProfileRoundTripPacketContainer through their public calls.
 * Small helpers build KQBasicStringBuffer arrays and read string arrays or comma-split lists back
 * as std::string vectors, so expectations compare plain vectors. The tests pin down first-wins
 * origin setting, even under a thread race, and the kept parse of the redirect IP list. They also
 * fix which members copy construction, assignment and clearAll carry or keep, and that a profile
 * container holds only its first packet.
 */
#include "KQTransactionContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KQProfileRoundTripPacketContainer.h"

namespace {

// Clusters are only compared by identity here; distinct addresses suffice.
char sClusterA;
char sClusterB;
const ClusterInterface* const kClusterA = reinterpret_cast<const ClusterInterface*>(&sClusterA);
const ClusterInterface* const kClusterB = reinterpret_cast<const ClusterInterface*>(&sClusterB);

// Allocates a string array with createArray and fills it in order. The array goes to the caller,
// which hands it to a context setter that the tests treat as taking ownership.
KQBasicStringBuffer* strings(std::vector<const char*> texts) {
  KQBasicStringBuffer* array = KQBasicStringBuffer::createArray(static_cast<int>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) {
    array[i].strcpy(texts[i]);
  }
  return array;
}

// A null array yields an empty vector whatever the count, so getters that return null can be
// compared directly.
std::vector<std::string> texts(const KQBasicStringBuffer* array, int count) {
  std::vector<std::string> result;
  for (int i = 0; array != nullptr && i < count; ++i) {
    result.push_back(array[i].toStringConst());
  }
  return result;
}

// One of the context's string arrays, read through its getter.
typedef KQBasicStringBuffer* (KQTransactionContext::*ArrayGetter)(int&) const;
// Calls a count-returning getter through a member pointer, so one helper serves all three
// string-array getters.
std::vector<std::string> texts(const KQTransactionContext& context, ArrayGetter getter) {
  int count = 0;
  KQBasicStringBuffer* array = (context.*getter)(count);
  return texts(array, count);
}

// Reads a comma-split list element by element; a null list gives an empty vector.
std::vector<std::string> texts(const ArrayTemplate<char>* list) {
  std::vector<std::string> result;
  for (int i = 0; list != nullptr && i < list->size(); ++i) {
    result.push_back((*list)[i]);
  }
  return result;
}

TEST(KQTransactionContext, NewContextStartsEmpty) {
  KQTransactionContext context("DummyID");
  // Starting the count at -1 makes the later check prove that the getter writes 0 into it rather
  // than leaving it alone.
  int count = -1;

  EXPECT_STREQ("DummyID", context.getTransactionID().toStringConst());
  // Unset sizes, residency time and round-trip reason start at -1, while counts and the affinity
  // level start at 0.
  EXPECT_EQ(-1, context.getServerBlockSize());
  EXPECT_EQ(-1, context.getSegmentSizeOverride());
  EXPECT_EQ(-1, context.getResidencyTime());
  EXPECT_EQ(-1, context.getRoundTripDataReason());
  EXPECT_EQ(0, context.getAccessNodeAffinityLevel());
  EXPECT_EQ(0, context.getNumCachedClipsDelOrPurged());
  EXPECT_EQ(nullptr, context.getOrigClusterPtr());
  EXPECT_EQ(nullptr, context.getCurrentClusterPtr());
  EXPECT_EQ(nullptr, context.getPreviousQueriedCluster());
  EXPECT_EQ(nullptr, context.getFedMemberAccessNodeArray(count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(nullptr, context.getMutableMetadataNames(count));
  EXPECT_EQ(nullptr, context.getRedirectedIPList());
  EXPECT_FALSE(context.hasRedirectData());
  EXPECT_FALSE(context.hasSPOFRoundTripData());
  EXPECT_FALSE(context.hasExistsRoundTripData());
  EXPECT_FALSE(context.isFedUpdateRequired());
  EXPECT_FALSE(context.isUpdateForFedOnly());
  EXPECT_FALSE(context.wasRedirected(kClusterA));
}

// Setting the origin also sets the current cluster. Once an origin is held, a later origin call
// changes neither of them, so current stays null here after being cleared.
TEST(KQTransactionContext, FirstOriginClusterWinsAndBecomesCurrent) {
  KQTransactionContext context("DummyID");

  context.setOrigClusterPtr(kClusterA);
  EXPECT_EQ(kClusterA, context.getOrigClusterPtr());
  EXPECT_EQ(kClusterA, context.getCurrentClusterPtr());

  context.setCurrentClusterPtr(nullptr);
  context.setOrigClusterPtr(kClusterB);
  EXPECT_EQ(kClusterA, context.getOrigClusterPtr());
  EXPECT_EQ(nullptr, context.getCurrentClusterPtr());
}

// Many threads race to record the origin: exactly one wins, and origin and
// current cluster name the same winner.
TEST(KQTransactionContext, ConcurrentOriginSettersAgreeOnOneWinner) {
  const int kThreads = 8;
  const int kRounds = 50;
  // Each thread's element of this vector gives it a distinct address to offer as its cluster.
  std::vector<char> clusters(kThreads);
  for (int round = 0; round < kRounds; ++round) {
    KQTransactionContext context("race");
    // Every thread counts itself in and spins until all have done so, so the setter calls start as
    // close together as possible.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads) {
          std::this_thread::yield();
        }
        context.setOrigClusterPtr(reinterpret_cast<const ClusterInterface*>(&clusters[t]));
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    ClusterInterface* origin = context.getOrigClusterPtr();
    ASSERT_NE(nullptr, origin);
    // Origin equal to current shows that the winner set both and that no losing thread overwrote
    // current in between. This is checked across 50 fresh contexts.
    ASSERT_EQ(origin, context.getCurrentClusterPtr());
  }
}

// A trailing comma yields an empty last piece, and an empty list yields one empty piece, so the
// split never drops a field.
TEST(KQTransactionContext, RedirectedIpListSplitsAtCommas) {
  struct Case {
    const char* ipList;
    std::vector<std::string> pieces;
  } cases[] = {
      {"10.0.0.1,10.0.0.2", {"10.0.0.1", "10.0.0.2"}},
      {"10.0.0.1", {"10.0.0.1"}},
      {"10.0.0.1,", {"10.0.0.1", ""}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    KQTransactionContext context("DummyID");
    // The IP list is read from the redirect packet's field under kRedirectIpListCode.
    context.getRedirectPacket().store(KQTransactionContext::kRedirectIpListCode, c.ipList);
    EXPECT_EQ(c.pieces, texts(context.getRedirectedIPList())) << c.ipList;
  }
}

TEST(KQTransactionContext, RedirectedIpListIsKeptUntilCleared) {
  KQTransactionContext context("DummyID");
  EXPECT_EQ(nullptr, context.getRedirectedIPList());

  context.getRedirectPacket().store(KQTransactionContext::kRedirectIpListCode, "10.0.0.1,10.0.0.2");
  // The first read parses the packet and keeps the result. Changing the packet afterwards still
  // returns the same list object with the old pieces.
  ArrayTemplate<char>* first = context.getRedirectedIPList();
  context.getRedirectPacket().Set(KQTransactionContext::kRedirectIpListCode, "10.0.0.9");
  EXPECT_EQ(first, context.getRedirectedIPList());
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), texts(context.getRedirectedIPList()));

  // Clearing the kept list makes the next read parse the packet again, which now gives the newer
  // value.
  context.clearRedirectedIPList();
  EXPECT_EQ((std::vector<std::string>{"10.0.0.9"}), texts(context.getRedirectedIPList()));

  // Clearing the redirect packet leaves nothing to parse, so the list read returns null.
  context.clearRedirectPacket();
  EXPECT_FALSE(context.hasRedirectData());
  EXPECT_EQ(nullptr, context.getRedirectedIPList());
}

TEST(KQTransactionContext, RedirectedClusterIdIsEmptyWithoutTheField) {
  KQTransactionContext context("DummyID");
  // The caller owns the returned KQStringBuffer, as the unique_ptr shows. Without the field it
  // holds empty text rather than being null.
  std::unique_ptr<KQStringBuffer> none(context.getRedirectedClusterID());
  EXPECT_STREQ("", none->toStringConst());

  context.getRedirectPacket().store(KQTransactionContext::kRedirectClusterIdCode, "cluster-7");
  std::unique_ptr<KQStringBuffer> id(context.getRedirectedClusterID());
  EXPECT_STREQ("cluster-7", id->toStringConst());
  // The cluster ID field alone is enough for hasRedirectData.
  EXPECT_TRUE(context.hasRedirectData());
}

TEST(KQTransactionContext, RedirectedClustersAreComparedByIdentity) {
  KQTransactionContext context("DummyID");
  // The return value counts entries including duplicates, so adding the same cluster twice gives 1
  // and then 2.
  EXPECT_EQ(1, context.addToRedirectedList(kClusterA));
  EXPECT_EQ(2, context.addToRedirectedList(kClusterA));
  EXPECT_TRUE(context.wasRedirected(kClusterA));
  EXPECT_FALSE(context.wasRedirected(kClusterB));
}

TEST(KQTransactionContext, DeletedOrPurgedCountAdds) {
  KQTransactionContext context("DummyID");
  // Each call adds to the count rather than replacing it: 2 plus 2 gives 4.
  context.setDelPurgedCache(2);
  context.setDelPurgedCache(2);
  EXPECT_EQ(4, context.getNumCachedClipsDelOrPurged());
}

TEST(KQTransactionContext, SettersTakeOwnershipOfStringArrays) {
  KQTransactionContext context("DummyID");
  int count = 0;
  // The second names array replaces the first, so only c remains. None of these arrays is freed by
  // the test, because the context takes them.
  context.setMutableMetadataNames(strings({"a", "b"}), 2);
  context.setMutableMetadataNames(strings({"c"}), 1);
  context.setMutableMetadataValues(strings({"1"}), 1);
  context.setFedMemberAccessNodeArray(strings({"10.0.0.1", "10.0.0.2"}), 2);

  EXPECT_EQ(std::vector<std::string>{"c"}, texts(context, &KQTransactionContext::getMutableMetadataNames));
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}),
            texts(context, &KQTransactionContext::getFedMemberAccessNodeArray));

  // clearAll drops all three arrays and reports a count of 0.
  context.clearAll();
  EXPECT_EQ(nullptr, context.getMutableMetadataNames(count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(nullptr, context.getMutableMetadataValues(count));
  EXPECT_EQ(nullptr, context.getFedMemberAccessNodeArray(count));
}

// A context with every member away from its initial value.
void fill(KQTransactionContext& context) {
  // These packet field codes serve only as keys for storing text and finding it again; 165 is read
  // back in the assignment test.
  context.getSPOFRoundTripPacket().store(178, "spof");
  context.getExistsRoundTripPacket().store(158, "exists");
  context.getRedirectPacket().store(KQTransactionContext::kRedirectIpListCode, "10.0.0.1");
  context.getClipRoundTripPacket().store(165, "clip");
  context.getBlobRoundTripPacket().store(163, "blob");
  context.setRoundTripDataReason(1);
  context.setFedMemberAccessNodeArray(strings({"10.0.0.1"}), 1);
  context.setMutableMetadataNames(strings({"name"}), 1);
  context.setMutableMetadataValues(strings({"value"}), 1);
  context.setServerBlockSize(4096);
  context.setSegmentSizeOverride(1000);
  context.setFedUpdateRequiredState(1);
  context.setOrigClusterPtr(kClusterA);
  context.setCurrentClusterPtr(kClusterB);
  context.setUpdateClusterForFedOnly(1);
  context.setAccessNodeAffinityLevel(3);
  context.addToRedirectedList(kClusterA);
  // Reading the IP list here makes the context keep its parsed list, so copying and
  // self-assignment are tested with a kept list present.
  context.getRedirectedIPList();
  context.setDelPurgedCache(5);
  context.setResidencyTime(1234);
  // The setter takes a non-const pointer, hence the const_cast.
  context.setPreviousQueriedCluster(const_cast<ClusterInterface*>(kClusterB));
}

// Lists the members that both copy construction and assignment carry from the source, including
// the transaction ID.
void expectCopiedMembers(KQTransactionContext& copy) {
  EXPECT_STREQ("original", copy.getTransactionID().toStringConst());
  EXPECT_TRUE(copy.hasSPOFRoundTripData());
  EXPECT_TRUE(copy.hasExistsRoundTripData());
  EXPECT_TRUE(copy.hasRedirectData());
  EXPECT_EQ(1, copy.getRoundTripDataReason());
  EXPECT_EQ(std::vector<std::string>{"10.0.0.1"}, texts(copy, &KQTransactionContext::getFedMemberAccessNodeArray));
  EXPECT_EQ(std::vector<std::string>{"name"}, texts(copy, &KQTransactionContext::getMutableMetadataNames));
  EXPECT_EQ(std::vector<std::string>{"value"}, texts(copy, &KQTransactionContext::getMutableMetadataValues));
  EXPECT_EQ(4096, copy.getServerBlockSize());
  EXPECT_EQ(1000, copy.getSegmentSizeOverride());
  EXPECT_TRUE(copy.isFedUpdateRequired());
  EXPECT_EQ(kClusterA, copy.getOrigClusterPtr());
  EXPECT_EQ(kClusterB, copy.getCurrentClusterPtr());
  EXPECT_TRUE(copy.isUpdateForFedOnly());
  EXPECT_EQ(3, copy.getAccessNodeAffinityLevel());
}

// Besides the carried members, a copy starts fresh in several ways. It has its own empty
// redirected list, a zero deleted-or-purged count, residency time -1, no previous queried cluster,
// and empty clip and blob packets.
TEST(KQTransactionContext, CopyConstructionLeavesTheOperationsOwnRecordsBehind) {
  KQTransactionContext original("original");
  fill(original);
  KQTransactionContext copy(original);

  expectCopiedMembers(copy);
  EXPECT_FALSE(copy.wasRedirected(kClusterA));
  EXPECT_EQ(0, copy.getNumCachedClipsDelOrPurged());
  EXPECT_EQ(-1, copy.getResidencyTime());
  EXPECT_EQ(nullptr, copy.getPreviousQueriedCluster());
  EXPECT_TRUE(copy.getClipRoundTripPacket().IsEmpty());
  EXPECT_TRUE(copy.getBlobRoundTripPacket().IsEmpty());
  // The copies are the copy's own: changing the original leaves them.
  original.clearAll();
  EXPECT_EQ(std::vector<std::string>{"name"}, texts(copy, &KQTransactionContext::getMutableMetadataNames));
}

// Assignment carries the same members, but the target keeps its own residency time,
// deleted-or-purged count, redirected list and clip packet instead of resetting them as a copy
// would.
TEST(KQTransactionContext, AssignmentKeepsTheTargetsOwnRecords) {
  KQTransactionContext original("original");
  fill(original);
  KQTransactionContext target("target");
  target.setResidencyTime(77);
  target.setDelPurgedCache(1);
  target.getClipRoundTripPacket().store(165, "target clip");
  target.addToRedirectedList(kClusterB);

  target = original;

  expectCopiedMembers(target);
  EXPECT_EQ(77, target.getResidencyTime());
  EXPECT_EQ(1, target.getNumCachedClipsDelOrPurged());
  EXPECT_TRUE(target.wasRedirected(kClusterB));
  EXPECT_FALSE(target.wasRedirected(kClusterA));
  KQStringBuffer clip;
  // Field 165 still holds the target's text, so assignment left the clip packet alone.
  target.getClipRoundTripPacket().GetString(165, clip);
  EXPECT_STREQ("target clip", clip.toStringConst());
}

TEST(KQTransactionContext, SelfAssignmentChangesNothing) {
  KQTransactionContext context("original");
  fill(context);
  KQTransactionContext& alias = context;
  // Assigning through a reference leaves every carried member and the kept IP list intact.
  context = alias;
  expectCopiedMembers(context);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1"}), texts(context.getRedirectedIPList()));
}

// clearAll empties the SPOF, exists and redirect packets, the fed update flag and the kept IP
// list. It leaves the ID, clip packet, redirected list, round-trip reason, origin cluster and
// deleted-or-purged count as they were.
TEST(KQTransactionContext, ClearAllKeepsIdentityAndCookies) {
  KQTransactionContext context("original");
  fill(context);
  context.clearAll();

  EXPECT_FALSE(context.hasSPOFRoundTripData());
  EXPECT_FALSE(context.hasExistsRoundTripData());
  EXPECT_FALSE(context.hasRedirectData());
  EXPECT_FALSE(context.isFedUpdateRequired());
  EXPECT_EQ(nullptr, context.getRedirectedIPList());
  EXPECT_STREQ("original", context.getTransactionID().toStringConst());
  EXPECT_FALSE(context.getClipRoundTripPacket().IsEmpty());
  EXPECT_TRUE(context.wasRedirected(kClusterA));
  EXPECT_EQ(1, context.getRoundTripDataReason());
  EXPECT_EQ(kClusterA, context.getOrigClusterPtr());
  EXPECT_EQ(5, context.getNumCachedClipsDelOrPurged());
}

TEST(KQTransactionContext, SetTransactionIdReplacesTheText) {
  KQTransactionContext context("query-ID-UpdatedLater");
  KQStringBuffer id("host/12/QUERY");
  // The ID is replaced by the buffer's text rather than kept from construction.
  context.setTransactionID(id);
  EXPECT_STREQ("host/12/QUERY", context.getTransactionID().toStringConst());
}

// A second set is ignored while a packet is already held.
TEST(KQProfileRoundTripPacketContainer, FirstPacketStays) {
  KQProfileRoundTripPacketContainer container;
  EXPECT_TRUE(container.getProfileRoundTripData().IsEmpty());

  KQSmartPacket first;
  first.store(1, "first");
  KQSmartPacket second;
  second.store(1, "second");
  container.setProfileRoundTripData(first);
  container.setProfileRoundTripData(second);

  // The held packet wraps the stored one under kProfileRoundTripCode, so the text has to be read
  // one level down.
  KQSmartPacket held = container.getProfileRoundTripData();
  KQSmartPacket nested;
  held.GetSmartPacket(KQProfileRoundTripPacketContainer::kProfileRoundTripCode, nested);
  KQStringBuffer text;
  nested.GetString(1, text);
  EXPECT_STREQ("first", text.toStringConst());
}

}  // namespace
