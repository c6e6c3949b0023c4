// The description items of a clip: setting, reading, listing and clearing
// them, the pool's profile items with their expansion, the required-metadata
// and registered-application entries, and what a flat clip refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ClipTestSupport.h"
#include "CloudTestSupport.h"
#include "KQClip.h"
#include "KQClipDescriptor.h"
#include "KQHashMap.h"
#include "NetworkPacket.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/TestCluster.h"

namespace {

using cliptest::codeOf;
using cliptest::item;
using cliptest::OpenClip;

// Each test gets its own test cluster, a pool opened on the cluster's first node, and a fresh clip
// created in that pool; the clip starts with some standard items, including one named "name".
class ClipMetadataTest : public clustertest::CloudSettingsTest {
protected:
  ClipMetadataTest()
      : pool(cliptest::openPool(testCluster.node(0).address())), clip(KQClip::Create(pool.get(), nullptr)) {}

  // The names of the description items, in order.
  std::string listed() {
    std::string names;
    for (int i = 0; i < clip->GetNumMetaData(); ++i) {
      KQStringBuffer name, value;
      clip->GetMetaData(i, name, value);
      // The comma goes before every name but the first, so items "a" and "b" list as "a,b" with no
      // trailing separator.
      names += std::string(names.empty() ? "" : ",") + name.toStringConst();
    }
    return names;
  }

  testcluster::TestCluster testCluster;
  cliptest::OpenPool pool;
  OpenClip clip;
};

TEST_F(ClipMetadataTest, AnItemIsReplacedInPlaceRemovedAndMatchedInAnyCase) {
  // The listing taken now is the reference for both the in-place replacement and the later
  // removal.
  const std::string before = listed();
  // Replacing an existing item keeps its position, so the listing stays the same even though the
  // name and kind are given in other cases.
  clip->SetMetaAttribute("NAME", "renamed", "META");
  EXPECT_EQ(before, listed()) << "replaced in place";
  EXPECT_EQ("renamed", item(*clip, "name"));
  clip->SetMetaAttribute("Name", nullptr, "meta");
  EXPECT_EQ("<none>", item(*clip, "name"));
  // Removing "name" shortens the listing by exactly the five characters of "name,", one name and
  // one separator.
  EXPECT_EQ(before.size() - std::string("name,").size(), listed().size());

  // mModified is reset so the next step shows whether removing a missing item marks the clip.
  clip->mModified = 0;
  clip->SetMetaAttribute("absent", nullptr, "meta");
  EXPECT_EQ(0, clip->mModified) << "removing a missing item changes nothing";
  clip->SetMetaAttribute("absent", "now", "meta");
  EXPECT_EQ(1, clip->mModified);
  EXPECT_EQ("absent", listed().substr(0, 6)) << "a new standard item goes before the stored ones";

  // Each bad call is made through codeOf, which yields the code of the exception it raises; an
  // empty or null name, a null buffer and index -1 are refused outright.
  EXPECT_EQ(-10006, codeOf([&] { clip->SetMetaAttribute("", "x", "meta"); }));
  EXPECT_EQ(-10006, codeOf([&] { clip->GetMetaAttribute(nullptr, 0, "meta"); }));
  EXPECT_EQ(-10205, codeOf([&] { clip->SetMetaAttribute(nullptr, static_cast<KQBasicStringBuffer*>(nullptr)); }));
  EXPECT_EQ(-10018, codeOf([&] { clip->GetMetaAttribute("absent", 1, "custom-meta"); }));
  EXPECT_EQ(-10205, codeOf([&] { clip->GetMetaAttribute(-1, nullptr, 0); }));
  // An index past the end returns nullptr rather than raising, unlike index -1 above.
  EXPECT_EQ(nullptr, clip->GetMetaAttribute(1000, nullptr, 0));
}

// The copying reads copy under the clip's lock: a thread that rewrites the
// item meanwhile never frees the text being copied (the sanitizer trees
// see any such use).
TEST_F(ClipMetadataTest, ItemsAreCopiedWhileAnotherThreadRewritesThem) {
  constexpr int kRewrites = 2000;
  const std::string shortText = "s";
  // The writer alternates a 1-character and a 300-character value, so every rewrite changes the
  // size of the stored text.
  const std::string longText(300, 'l');
  clip->SetMetaData("owner", shortText.c_str());
  std::atomic<bool> done(false);
  std::thread writer([&] {
    for (int i = 0; i < kRewrites; ++i) {
      clip->SetMetaAttribute("owner", (i % 2 == 0 ? longText : shortText).c_str(), "custom-meta");
    }
    done = true;
  });
  KQStringBuffer name("owner");
  int reads = 0;
  // Reading continues until the writer has finished, and at least once, so the check runs even if
  // the writer finishes before the first read.
  while (!done || reads == 0) {
    KQStringBuffer value;
    clip->GetMetaData(name, value);
    const std::string text = value.toStringConst();
    // Each read must see one whole value and never a mixture of the two.
    EXPECT_TRUE(text == shortText || text == longText) << text.size();
    KQStringBuffer itemName;
    // The read by index is the second copying path and is exercised under the same contention.
    clip->GetMetaData(0, itemName, value);
    ++reads;
  }
  writer.join();
}

TEST_F(ClipMetadataTest, ByNameCustomItemsComeFirstThenStandardThenProfileItems) {
  KQStringBuffer name("owner");
  KQStringBuffer value;
  clip->SetMetaAttribute("owner", "standard", "meta");
  // The custom item, set under an upper-case name, shadows the standard one of the same name,
  // because names match in any case.
  clip->SetMetaData("OWNER", "custom");
  clip->GetMetaData(name, value);
  EXPECT_STREQ("custom", value.toStringConst());
  KQStringBuffer profileOnly("site");
  KQStringBuffer site("north");
  // "site" exists only as a profile item, so the by-name read falls through to the profile items.
  clip->SetPoolMetadata(profileOnly, site);
  clip->GetMetaData(profileOnly, value);
  EXPECT_STREQ("north", value.toStringConst());
  KQStringBuffer nowhere("nowhere");
  EXPECT_EQ(-10018, codeOf([&] { clip->GetMetaData(nowhere, value); }));
  // Find looks in the same order, and answers a missing item with false,
  // raising nothing and leaving the value as it was.
  const struct {
    const char* name;
    bool found;
    const char* value;
  } finds[] = {{"owner", true, "custom"}, {"site", true, "north"}, {"nowhere", false, "kept"}};
  for (const auto& find : finds) {
    // The buffer is preloaded with "kept" so a miss can be seen to leave it untouched.
    KQStringBuffer found("kept");
    EXPECT_EQ(find.found, clip->FindMetaData(find.name, found)) << find.name;
    EXPECT_STREQ(find.value, found.toStringConst()) << find.name;
  }
  EXPECT_NE(0, codeOf([&] { clip->FindMetaData(nullptr, value); }));

  KQHashMap custom;
  // The map receives only the custom items, so the standard "owner" item is not counted and the
  // size is 1.
  clip->cacheCustomMetadata(&custom);
  ASSERT_EQ(1, custom.size());
  EXPECT_STREQ("custom", custom.getValue("owner"));
  clip->cacheCustomMetadata(nullptr);
}

TEST_F(ClipMetadataTest, PoolMetadataValuesAreExpanded) {
  KQStringBuffer name("origin");
  // The expected result traces the value: %h becomes the host name, %p becomes "anonymous", %%
  // becomes one "%", and both %x and the final lone "%" become empty, giving "host/anonymous/%//".
  KQStringBuffer value("%h/%p/%%/%x/%");
  clip->SetPoolMetadata(name, value);
  EXPECT_EQ(std::string(NetworkPacket::GetHostName()) + "/anonymous/%//", item(*clip, "origin", "profile-meta"));
  KQStringBuffer again("second");
  // Setting the same name again replaces the value, and text without "%" is stored unchanged.
  clip->SetPoolMetadata(name, again);
  EXPECT_EQ("second", item(*clip, "origin", "profile-meta"));
}

TEST_F(ClipMetadataTest, RequiredMetadataEntriesReachThePool) {
  KQStringBuffer dataName("dept");
  KQStringBuffer first("a");
  KQStringBuffer second("b");
  clip->SetProfileMetadata(dataName, first);
  KQStringBuffer otherCase("DEPT");
  // "DEPT" matches "dept" in any case, so it replaces that entry's value with "b" but keeps the
  // first spelling of the name; with "cost", the pool ends with two entries.
  clip->SetProfileMetadata(otherCase, second);
  KQStringBuffer other("cost");
  clip->SetProfileMetadata(other, first);
  clip->GetPoolMetadata(pool.get());
  ASSERT_EQ(2, pool->GetProfileMetadataCount());
  KQStringBuffer name, value;
  pool->GetProfileMetadataByIndex(0, name, value);
  EXPECT_STREQ("dept", name.toStringConst());
  EXPECT_STREQ("b", value.toStringConst());
  // Listed as items without a value.
  KQStringBuffer listedName, listedValue;
  const int count = clip->GetNumMetaData();
  // The last listed item is the required-metadata entry, and it lists with an empty value.
  clip->GetMetaData(count - 1, listedName, listedValue);
  EXPECT_STREQ("sdk.required_metadata", listedName.toStringConst());
  EXPECT_STREQ("", listedValue.toStringConst());
  clip->DeleteProfileMetadata(dataName);
  // The second delete finds nothing, so the listing loses exactly one item in all.
  clip->DeleteProfileMetadata(dataName);
  EXPECT_EQ(count - 1, clip->GetNumMetaData());
}

TEST_F(ClipMetadataTest, ARegisteredApplicationIsCountedOnce) {
  KQStringBuffer application("app"), profile("p"), platform("linux"), api("4.0"), vardonel("1"), first("t1"),
      second("t2");
  KQStringBuffer out[7];
  // With nothing registered, the read returns false.
  EXPECT_FALSE(clip->GetRegisteredApplicationMetadata(out[0], out[1], out[2], out[3], out[4], out[5], out[6]));
  clip->SetRegisteredApplicationMetadata(application, profile, platform, api, vardonel, first);
  KQStringBuffer upper("APP");
  // "APP" matches "app", so this call updates the one entry: the name stays "app", the last value
  // becomes "t2" and the count in the seventh output becomes "2".
  clip->SetRegisteredApplicationMetadata(upper, profile, platform, api, vardonel, second);
  ASSERT_TRUE(clip->GetRegisteredApplicationMetadata(out[0], out[1], out[2], out[3], out[4], out[5], out[6]));
  EXPECT_STREQ("app", out[0].toStringConst());
  EXPECT_STREQ("t2", out[5].toStringConst());
  EXPECT_STREQ("2", out[6].toStringConst());
  EXPECT_EQ(std::string::npos, listed().find("sdk.information,sdk.information")) << "one entry";
}

TEST_F(ClipMetadataTest, ClearingRemovesEveryItemWithoutMarkingTheClip) {
  clip->mModified = 0;
  // Clearing empties the list but leaves mModified at 0.
  clip->clearMetaData();
  EXPECT_EQ(0, clip->GetNumMetaData());
  EXPECT_EQ(0, clip->mModified);
  KQStringBuffer text("unchanged");
  // The buffer keeps its text because this clip has never been read from or written to a cluster.
  clip->getResidencyTimeString(text);
  EXPECT_STREQ("unchanged", text.toStringConst()) << "never read from or written to a cluster";
}

TEST_F(ClipMetadataTest, ACustomItemGrowsTheSizeEstimateAndRespectsTheLimit) {
  const long long before = clip->GetSizeEstimate();
  clip->SetMetaData("k", "vv");
  // One custom item "k" = "vv" raises the estimate by 35 in all, the sum of the three terms
  // asserted.
  EXPECT_EQ(before + 24 + 5 + 6, clip->GetSizeEstimate());
  // Removing the item leaves the estimate where it was.
  clip->SetMetaData("k", nullptr);
  EXPECT_EQ(before + 24 + 5 + 6, clip->GetSizeEstimate()) << "a removal leaves the estimate";

  // A stale estimate is recomputed before the check and the growth.
  clip->NewSizeEstimate();
  clip->SetMetaData("k", "vv");
  EXPECT_NE(KQClipDescriptor::kStaleSizeEstimate, clip->GetSizeEstimate());

  // The increment is kMaxSizeEstimate minus the current estimate plus 1, which leaves the estimate
  // exactly one above the limit.
  clip->IncSizeEstimate(static_cast<long>(KQClipDescriptor::kMaxSizeEstimate - clip->GetSizeEstimate() + 1));
  EXPECT_EQ(-10026, codeOf([&] { clip->SetMetaData("other", "x"); }));
  // The refused item is not stored.
  EXPECT_EQ("<none>", item(*clip, "other", "custom-meta"));
}

TEST_F(ClipMetadataTest, AFlatClipRefusesCustomItemsAndItsNameButTakesOtherItems) {
  KQClipGuid id = cliptest::storeDescriptor(testCluster, KQClipDescriptor::kTemplate);
  // The flat clip is opened from a descriptor stored directly on the cluster.
  OpenClip flat(KQClip::Open(pool.get(), id, KQClip::kFlatMode));
  EXPECT_EQ(-10012, codeOf([&] { flat->SetMetaData("k", "v"); }));
  KQStringBuffer name("n");
  EXPECT_EQ(-10012, codeOf([&] { flat->SetName(name); }));
  // A standard item is still accepted on the flat clip and reads back.
  flat->SetMetaAttribute("k", "v", "meta");
  EXPECT_EQ("v", item(*flat, "k"));
}

}  // namespace
