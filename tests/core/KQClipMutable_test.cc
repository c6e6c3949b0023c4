// Holds and changeable attributes of a clip: placing and releasing holds
// with the lists a write sends, the limit of 100, the refusals of the pool
// and of the flat form, attributes set, deleted and read, and the stamps of
// the concurrency check.
#include <gtest/gtest.h>

#include <string>

#include "ClipTestSupport.h"
#include "KQClip.h"
#include "KQException.h"
#include "KQPool.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/TestCluster.h"

namespace {

using cliptest::codeOf;
using cliptest::OpenClip;
using cliptest::OpenPool;

// This item holds the clip's hold ids joined with "|", for example "A|B|C".
const char kHoldItem[] = "vclipdescription.retention.hold";

// A tree clip of the pool, made directly, whose maps the test reads: the
// current, changed and removed items and their hold lists.
class InspectedClip : public KQClipTree {
public:
  // The tree clip is built directly with the fixed pool id, and mPool is set by hand so that hold
  // calls can reach the pool's compliance values.
  explicit InspectedClip(KQPool* pool) : KQClipTree(0, poolId()) { mPool = pool; }
  static KQBasicStringBuffer& poolId() {
    // The id is a function-local static, so the reference passed to the base constructor stays
    // valid for every clip.
    static KQStringBuffer id("inspected");
    return id;
  }
  static std::string holdsOf(const KQHashMap& map) {
    const char* list = map.size() == 0 ? nullptr : map.getValue(kHoldItem);
    return list == nullptr ? "<none>" : list;
  }
  std::string current() const { return holdsOf(mCurrentMutableMetadata); }
  std::string added() const { return holdsOf(mChangedMutableMetadata); }
  std::string released() const { return holdsOf(mRemovedMutableMetadata); }
  const KQHashMap& changed() const { return mChangedMutableMetadata; }
  const KQHashMap& removed() const { return mRemovedMutableMetadata; }
  // seed writes only the current map, as if the items had been read with the clip, so nothing is
  // recorded as changed.
  void seed(const char* name, const char* value) { mCurrentMutableMetadata.replace(name, value); }
};

testcluster::ClusterConfig holdingCluster(bool allowed = true) {
  testcluster::ClusterConfig config;
  // Holds are declared supported, and the allowed flag decides whether the cluster permits them.
  config.capabilities =
      std::string("<capabilities><compliance retention-hold=\"supported\"/><retention-hold allowed=\"") +
      (allowed ? "true" : "false") + "\"/></capabilities>";
  return config;
}

class ClipMutableTest : public ::testing::Test {
protected:
  ClipMutableTest() : cluster(holdingCluster()), pool(cliptest::openPool(cluster.node(0).address())) {
    // The pool's compliance values are loaded here, before any test places a hold.
    pool->initializeComplianceValues();
  }

  // The cluster is declared before the pool, so it exists when the pool is opened on its first
  // node.
  testcluster::TestCluster cluster;
  OpenPool pool;
};

TEST_F(ClipMutableTest, PlacingAndReleasingHoldsKeepsTheListsAWriteSends) {
  OpenClip clip(new InspectedClip(pool.get()));
  InspectedClip& lists = static_cast<InspectedClip&>(*clip);
  EXPECT_FALSE(clip->GetRetentionHold());
  for (const char* id : {"A", "B", "C"}) {
    clip->SetRetentionHold(1, id);
  }
  EXPECT_EQ("A|B|C", lists.current());
  EXPECT_EQ("A|B|C", lists.added());
  EXPECT_TRUE(clip->GetRetentionHold());
  // Any value other than 1 releases, so B moves from the current and added lists to the released
  // list.
  clip->SetRetentionHold(2, "B");  // any value but 1 releases
  EXPECT_EQ("A|C", lists.current());
  EXPECT_EQ("A|C", lists.added());
  EXPECT_EQ("B", lists.released());
  clip->SetRetentionHold(0, "A");
  clip->SetRetentionHold(0, "C");
  // Once no hold remains, the current map no longer holds the hold item at all.
  EXPECT_EQ("<none>", lists.current()) << "the last release removes the list";
  EXPECT_FALSE(clip->GetRetentionHold());
  EXPECT_EQ(1, clip->IsMutableMetadataModified());
}

TEST_F(ClipMutableTest, AHoldReleasedAndPlacedAgainOnAClipReadWithHolds) {
  OpenClip clip(new InspectedClip(pool.get()));
  InspectedClip& lists = static_cast<InspectedClip&>(*clip);
  // The seeded holds stand in for holds read with the clip, so releasing A appears only in the
  // released list and not in the added list.
  lists.seed(kHoldItem, "A|B");
  clip->SetRetentionHold(0, "A");
  EXPECT_EQ("B", lists.current());
  EXPECT_EQ("<none>", lists.added());
  EXPECT_EQ("A", lists.released());
  clip->SetRetentionHold(1, "A");
  // Placing A again appends it after B, records it as added and cancels its pending release.
  EXPECT_EQ("B|A", lists.current());
  EXPECT_EQ("A", lists.added());
  EXPECT_EQ("<none>", lists.released());
}

TEST_F(ClipMutableTest, TheHundredAndFirstHoldIsRefusedAndChangesNothing) {
  OpenClip clip(new InspectedClip(pool.get()));
  InspectedClip& lists = static_cast<InspectedClip&>(*clip);
  // This fills the clip to exactly 100 holds, h0 through h99.
  for (int i = 0; i < 100; ++i) {
    clip->SetRetentionHold(1, ("h" + std::to_string(i)).c_str());
  }
  const std::string before = lists.current();
  // The 101st hold raises -10163 and leaves both the current and added lists as they were.
  EXPECT_EQ(-10163, codeOf([&] { clip->SetRetentionHold(1, "one-more"); }));
  EXPECT_EQ(before, lists.current());
  EXPECT_EQ(before, lists.added());
  clip->SetRetentionHold(0, "h0");
  // Releasing h0 frees one place, so the new hold is accepted and appended last.
  clip->SetRetentionHold(1, "one-more");
  EXPECT_EQ(0u, lists.current().find("h1|")) << "h0 released, one-more placed last";
  // The last occurrence of "one-more" begins where the list minus its length begins, so the list
  // ends with it.
  EXPECT_EQ(lists.current().size() - std::string("one-more").size(), lists.current().rfind("one-more"));
}

TEST_F(ClipMutableTest, HoldsAreRefusedByThePoolAndByTheFlatForm) {
  // A cluster without the hold capabilities refuses with -10158, and one that disallows holds
  // refuses with -10204.
  testcluster::TestCluster plain;
  OpenPool plainPool = cliptest::openPool(plain.node(0).address());
  OpenClip unsupported(KQClip::Create(plainPool.get(), nullptr));
  EXPECT_EQ(-10158, codeOf([&] { unsupported->SetRetentionHold(1, "A"); }));
  testcluster::TestCluster refusing(holdingCluster(false));
  OpenPool refusingPool = cliptest::openPool(refusing.node(0).address());
  refusingPool->initializeComplianceValues();
  OpenClip notAllowed(KQClip::Create(refusingPool.get(), nullptr));
  EXPECT_EQ(-10204, codeOf([&] { notAllowed->SetRetentionHold(1, "A"); }));
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  // The written clip is reopened in flat form, which refuses holds and attribute changes alike
  // with -10012.
  KQClipGuid id = clip->Write(nullptr, 0);
  OpenClip flat(KQClip::Open(pool.get(), id, KQClip::kFlatMode));
  EXPECT_EQ(-10012, codeOf([&] { flat->SetRetentionHold(1, "A"); }));
  EXPECT_EQ(-10012, codeOf([&] { flat->SetMutableAttribute("x", "1"); }));
  EXPECT_EQ(-10012, codeOf([&] { flat->DeleteMutableAttribute("x"); }));
}

TEST_F(ClipMutableTest, AttributesSetDeletedAndReadLocally) {
  OpenClip clip(new InspectedClip(pool.get()));
  InspectedClip& lists = static_cast<InspectedClip&>(*clip);
  clip->SetMutableAttribute("colour", "red");
  KQStringBuffer value;
  clip->GetMutableAttribute("colour", value);
  EXPECT_STREQ("red", value.toStringConst());
  clip->DeleteMutableAttribute("colour");
  clip->GetMutableAttribute("colour", value);
  EXPECT_STREQ("", value.toStringConst()) << "a missing item reads empty";
  // After a delete, a new set records the item in both maps, so a write carries the removal and
  // the new value together.
  clip->SetMutableAttribute("colour", "blue");
  EXPECT_STREQ("blue", lists.changed().getValue("colour"));
  EXPECT_STREQ("deleted", lists.removed().getValue("colour")) << "the write carries both";
  KQHashMap changed;
  KQHashMap removed;
  clip->getPendingMutableMetadata(changed, removed);
  EXPECT_STREQ("blue", changed.getValue("colour")) << "a caller sees the same pending items";
  EXPECT_STREQ("deleted", removed.getValue("colour"));
  // Removing the pending item clears it from both maps, while the copies the caller took keep
  // their values.
  clip->removeMutableMetadataItem("colour");
  EXPECT_EQ(nullptr, lists.changed().getValue("colour"));
  EXPECT_EQ(nullptr, lists.removed().getValue("colour"));
  EXPECT_STREQ("blue", changed.getValue("colour")) << "the caller's copies are its own";
  clip->getPendingMutableMetadata(changed, removed);
  EXPECT_EQ(0, changed.size());
  EXPECT_EQ(0, removed.size());
}

TEST_F(ClipMutableTest, CurrentItemsCopiedReplaceTheOtherClipsAndMarkItModified) {
  OpenClip source(new InspectedClip(pool.get()));
  OpenClip target(new InspectedClip(pool.get()));
  InspectedClip& from = static_cast<InspectedClip&>(*source);
  InspectedClip& to = static_cast<InspectedClip&>(*target);
  from.seed("colour", "red");
  from.seed("colour.mtime", "T");
  to.seed("shape", "round");
  // The copy replaces the target's current items entirely, stamps included, and marks only the
  // target modified.
  source->copyCurrentMutableMetadata(target.get());
  KQStringBuffer value;
  target->GetMutableAttribute("colour", value);
  EXPECT_STREQ("red", value.toStringConst());
  target->GetMutableAttribute("colour.mtime", value);
  EXPECT_STREQ("T", value.toStringConst()) << "stamps travel with their items";
  target->GetMutableAttribute("shape", value);
  EXPECT_STREQ("", value.toStringConst()) << "what the target held is replaced";
  EXPECT_EQ(1, to.IsMutableMetadataModified());
  EXPECT_EQ(0, from.IsMutableMetadataModified());
  // The copied items enter the target's current map only, so none of them is pending as a change.
  EXPECT_EQ(0, to.changed().size()) << "nothing is recorded as changed";
  EXPECT_EQ(-10006, codeOf([&] { source->copyCurrentMutableMetadata(nullptr); }));
}

TEST(ClipMutableStamps, VerificationStampsForStampedNewShortAndExcludedItems) {
  KQHashMap current;
  current.put("attribute.x", "1");
  current.put("attribute.x.mtime", "T");
  current.put("attribute.y", "2");
  current.put("short", "3");
  current.put("attribute.z", "4");
  KQHashMap stamps;
  KQHashMap exclusions;
  exclusions.put("attribute.z", "");
  // Items under "attribute." gain a ".vtime" stamp holding their ".mtime" value, or empty when
  // they have none, while "short" and the excluded item gain no stamp.
  KQClip::createClientMutableMetadataVerificationTimestamps(current, stamps, exclusions);
  EXPECT_STREQ("T", stamps.getValue("attribute.x.vtime"));
  EXPECT_STREQ("", stamps.getValue("attribute.y.vtime"));
  EXPECT_EQ(nullptr, stamps.getValue("short.vtime"));
  EXPECT_EQ(nullptr, stamps.getValue("attribute.z.vtime"));
  EXPECT_STREQ("T", current.getValue("attribute.x.mtime")) << "the stamp stays until a write succeeds";
}

}  // namespace
