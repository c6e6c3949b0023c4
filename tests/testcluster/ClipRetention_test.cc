// The retention a stored descriptor asks for, as the test cluster reads it,
// and the refusal of deleting a retained or held clip.
#include "testcluster/ClipRetention.h"

#include <gtest/gtest.h>

#include <string>

#include "testcluster/ClipChangeableItems.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/WirePacket.h"

namespace testcluster {
namespace {

std::string standardDescriptorWith(const std::string& items) {
  return "<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n<vcml version=\"3.0\">\n<vclipdescription>\n"
         "<meta name=\"type\" value=\"Standard\"/>\n" +
         items + "</vclipdescription>\n<vclipcontents/>\n</vcml>\n";
}

// Records the clip's event as the client does: the event time among the
// changeable items its descriptor export sets.
void triggerEvent(ClusterEngine& cluster, const std::string& address) {
  const WirePacket exportRequest{textArrayField(kFieldExportSetNames, {kEventTimeItem}),
                                 textArrayField(kFieldExportSetValues, {"1700000000"})};
  ASSERT_TRUE(applyChangeableItems(cluster, address, exportRequest, 1700000000000));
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

}  // namespace
}  // namespace testcluster
