// The retention a stored descriptor asks for, as the test cluster reads it,
// the refusal of deleting a retained or held clip, and of purging a blob
// such a clip links.
#include "testcluster/ClipRetention.h"

#include <gtest/gtest.h>

#include <string>

#include "testcluster/ClipChangeableItems.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"
#include "testcluster/WirePacket.h"

namespace testcluster {
namespace {

std::string descriptorWith(const std::string& items, const std::string& contents) {
  return "<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n<vcml version=\"3.0\">\n<vclipdescription>\n"
         "<meta name=\"type\" value=\"Standard\"/>\n" +
         items + "</vclipdescription>\n<vclipcontents>" + contents + "</vclipcontents>\n</vcml>\n";
}

std::string standardDescriptorWith(const std::string& items) { return descriptorWith(items, ""); }

// A descriptor whose tag links the blob of id (nested one level down, as a
// tag's data may be).
std::string descriptorLinking(const std::string& items, const std::string& id) {
  return descriptorWith(items, "<file><part><vclipblob md5=\"" + id + "\" size=\"5\" offset=\"0\"/></part></file>");
}

// Records the clip's event as the client does: the event time among the
// changeable items its descriptor export sets.
void triggerEvent(ClusterEngine& cluster, const std::string& address) {
  const WirePacket exportRequest{textArrayField(kFieldExportSetNames, {kEventTimeItem}),
                                 textArrayField(kFieldExportSetValues, {"1700000000"})};
  ASSERT_TRUE(applyChangeableItems(cluster, address, exportRequest, 1700000000000).has_value());
}

TEST(ClipRetention, WhatADescriptorAsksFor) {
  const std::vector<RetentionClass> classes = {{"day", 86400}, {"ever", -1}};
  struct Case {
    const char* items;
    int64_t seconds;
    bool eventBased;
  } cases[] = {
      {"", 0, false},
      {"<meta name=\"retention.period\" value=\"3600\"/>", 3600, false},
      {"<meta name=\"retention.period\" value=\"-1\"/>", -1, false},
      {"<meta name=\"retention.period\" value=\"-2\"/>", 0, false},
      {"<meta name=\"retention.period\" value=\"12x\"/>", 0, false},
      {"<meta name=\"retention.period\" value=\"\"/>", 0, false},
      {"<meta name=\"retention.class\" value=\"day\"/><meta name=\"retention.period\" value=\"5\"/>", 86400, false},
      {"<meta name=\"retention.class\" value=\"gone\"/>", -1, false},
      {"<meta name=\"retention.wait_state\" value=\"enabled\"/><meta name=\"retention.period\" value=\"0\"/>", 0,
       true},
      {"<meta name=\"retention.wait_state\" value=\"Enabled\"/>", 0, false},
      {"<custom-meta name=\"retention.period\" value=\"99\"/>", 0, false},
  };
  for (const Case& c : cases) {
    const StoredRetention read = readRetention(standardDescriptorWith(c.items), classes);
    EXPECT_EQ(c.seconds, read.seconds) << c.items;
    EXPECT_EQ(c.eventBased, read.eventBased) << c.items;
  }
}

// Only the description's items ask for retention, read as the client
// wrote them: an application tag of the same form does not, and a value
// comes with its entities unescaped.
TEST(ClipRetention, OnlyTheDescriptionsItemsAskAndTheyAreReadUnescaped) {
  const std::vector<RetentionClass> classes = {{"day&night", 86400}};
  struct Case {
    const char* name;
    std::string descriptor;
    int64_t seconds;
  } cases[] = {
      {"an application tag",
       "<vcml><vclipdescription></vclipdescription><vclipcontents>"
       "<meta name=\"retention.period\" value=\"3600\"/></vclipcontents></vcml>",
       0},
      {"an escaped class name", standardDescriptorWith("<meta name=\"retention.class\" value=\"day&amp;night\"/>"),
       86400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.seconds, readRetention(c.descriptor, classes).seconds) << c.name;
  }
}

TEST(ClipRetention, ADeleteIsRefusedWhileTheClipIsRetainedOrHeld) {
  ClusterConfig config;
  ClusterEngine cluster(config);
  const int64_t now = 1700000000000;
  storeClip(cluster, "retained", standardDescriptorWith("<meta name=\"retention.period\" value=\"3600\"/>"));
  storeClip(cluster, "free", standardDescriptorWith(""));
  storeClip(cluster, "waiting", standardDescriptorWith("<meta name=\"retention.wait_state\" value=\"enabled\"/>"));
  storeClip(cluster, "triggered", standardDescriptorWith("<meta name=\"retention.wait_state\" value=\"enabled\"/>"));
  triggerEvent(cluster, "triggered");
  storeClip(cluster, "held", standardDescriptorWith(""));
  storeClip(cluster, "heldretained", standardDescriptorWith("<meta name=\"retention.period\" value=\"3600\"/>"));
  cluster.store().clips().addHold("held", "court");
  cluster.store().clips().addHold("heldretained", "court");
  const int64_t created = cluster.store().clips().find("retained")->created;
  const int32_t kNoReason = -1;

  struct Case {
    const char* address;
    bool privileged;
    int64_t at;
    int32_t status;
    int32_t vetoReason;
  } cases[] = {
      {"retained", false, created, kVetoedStatus, kRetentionVeto},
      {"retained", false, created + 3600 * 1000, 0, kNoReason},
      {"retained", true, created, 0, kNoReason},
      {"free", false, now, 0, kNoReason},
      {"waiting", false, now, kNoEBREventStatus, kNoReason},
      {"waiting", true, now, kNoEBREventStatus, kNoReason},
      {"triggered", false, now, 0, kNoReason},
      {"held", false, now, kVetoedStatus, kHoldVeto},
      {"held", true, now, kVetoedStatus, kHoldVeto},
      {"heldretained", false, created, kVetoedStatus, kHoldVeto},
      {"heldretained", true, created, kVetoedStatus, kHoldVeto},
      {"unknown", false, now, 0, kNoReason},
  };
  for (const Case& c : cases) {
    const std::optional<DeleteRefusal> refusal = refuseDelete(cluster, c.address, c.privileged, c.at);
    EXPECT_EQ(c.status, refusal ? refusal->status : 0) << c.address << " " << c.privileged;
    EXPECT_EQ(c.vetoReason, refusal ? refusal->vetoReason.value_or(kNoReason) : kNoReason)
        << c.address << " " << c.privileged;
  }
  // Released, the hold no longer keeps the clip.
  cluster.store().clips().removeHold("held", "court");
  EXPECT_FALSE(refuseDelete(cluster, "held", false, now).has_value());
  // Once the event happened, nothing holds the clip any more.
  triggerEvent(cluster, "waiting");
  EXPECT_FALSE(refuseDelete(cluster, "waiting", false, now).has_value());
}

// A blob goes with a purge only while no clip that links it (by its content
// address, whatever follows it in the id) would refuse its own delete; a
// clip marked deleted links nothing any more.
TEST(ClipRetention, ABlobPurgeIsRefusedWhileALinkingClipIsRetainedOrHeld) {
  ClusterConfig config;
  ClusterEngine cluster(config);
  const int64_t now = 1700000000000;
  const std::string retainedBlob = contentAddress("retained", kBlobKind);
  const std::string heldBlob = contentAddress("held", kBlobKind);
  const std::string waitingBlob = contentAddress("waiting", kBlobKind);
  const std::string sharedBlob = contentAddress("shared", kBlobKind);
  const std::string freeBlob = contentAddress("free", kBlobKind);
  const std::string goneBlob = contentAddress("gone", kBlobKind);
  const std::string hour = "<meta name=\"retention.period\" value=\"3600\"/>";
  const std::string wait = "<meta name=\"retention.wait_state\" value=\"enabled\"/>";
  storeClip(cluster, "retained", descriptorLinking(hour, retainedBlob));
  storeClip(cluster, "held", descriptorLinking("", heldBlob + "DISCRIMINATOR"));
  storeClip(cluster, "waiting", descriptorLinking(wait, waitingBlob));
  storeClip(cluster, "sharedfree", descriptorLinking("", sharedBlob));
  storeClip(cluster, "sharedheld", descriptorLinking("", sharedBlob));
  storeClip(cluster, "free", descriptorLinking("", freeBlob));
  storeClip(cluster, "gone", descriptorLinking(hour, goneBlob));
  cluster.store().clips().addHold("held", "court");
  cluster.store().clips().addHold("sharedheld", "court");
  cluster.store().clips().markDeleted("gone", now);
  const int64_t created = cluster.store().clips().find("retained")->created;
  const int32_t kFree = -1;

  struct Case {
    const char* what;
    std::string blob;
    int64_t at;
    int32_t vetoReason;  // kFree: the purge goes ahead
  } cases[] = {
      {"retained", retainedBlob, created, kRetentionVeto},
      {"retained, named with a discriminator", retainedBlob + "ABC", created, kRetentionVeto},
      {"retention ended", retainedBlob, created + 3600 * 1000, kFree},
      {"held, linked with a discriminator", heldBlob, now, kHoldVeto},
      {"waiting for its event", waitingBlob, now, kRetentionVeto},
      {"one of two linking clips held", sharedBlob, now, kHoldVeto},
      {"free", freeBlob, now, kFree},
      {"its retained clip deleted", goneBlob, created, kFree},
      {"linked by no clip", contentAddress("nothing", kBlobKind), now, kFree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<DeleteRefusal> refusal = refuseBlobPurge(cluster, c.blob, c.at);
    EXPECT_EQ(c.vetoReason == kFree ? 0 : kVetoedStatus, refusal ? refusal->status : 0);
    EXPECT_EQ(c.vetoReason, refusal ? refusal->vetoReason.value_or(kFree) : kFree);
  }
  // Released, or the event come, the clips no longer keep their blobs.
  cluster.store().clips().removeHold("held", "court");
  cluster.store().clips().removeHold("sharedheld", "court");
  triggerEvent(cluster, "waiting");
  for (const std::string& blob : {heldBlob, sharedBlob, waitingBlob}) {
    EXPECT_FALSE(refuseBlobPurge(cluster, blob, now).has_value()) << blob;
  }
}

}  // namespace
}  // namespace testcluster
