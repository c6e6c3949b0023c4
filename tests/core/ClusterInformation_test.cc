/*
 * Checks how ClusterInformation turns a capabilities XML document into permission and feature
 * flags. It also covers what a fresh object reports, how GetCapability finds an attribute or falls
 * back, and what copying keeps. Each test builds its own object, feeds UpdateCapabilities a
 * document and reads the result back through the can/has predicates, which flagsOf gathers into
 * one comparable Flags value. A length of -1 hands over the whole string, while a positive length
 * cuts the document off after that many characters. A lookup that finds nothing and has no
 * fallback throws KQAttrNotFoundException.
 */
#include "ClusterInformation.h"

#include <gtest/gtest.h>

#include <string>

#include "KQException.h"
#include "kqos.h"

namespace {

// Holds the nine capability predicates in one value so a whole expected outcome fits in one table
// entry; the field order matches the braces in kFreshFlags and in the cases below, and flagsOf
// fills it in the same order.
struct Flags {
  bool read, write, enumerate, del, purge, exist, monitor, mgNaming, deletionLogging;
  bool operator==(const Flags& o) const {
    return read == o.read && write == o.write && enumerate == o.enumerate && del == o.del && purge == o.purge &&
           exist == o.exist && monitor == o.monitor && mgNaming == o.mgNaming && deletionLogging == o.deletionLogging;
  }
};

// Lets gtest print both Flags values, field by field, when an EXPECT_EQ on them fails.
std::ostream& operator<<(std::ostream& out, const Flags& f) {
  return out << "read=" << f.read << " write=" << f.write << " enumerate=" << f.enumerate << " delete=" << f.del
             << " purge=" << f.purge << " exist=" << f.exist << " monitor=" << f.monitor << " mg=" << f.mgNaming
             << " deletionlogging=" << f.deletionLogging;
}

Flags flagsOf(const ClusterInformation& info) {
  return Flags{info.canRead(),  info.canWrite(),   info.canEnumerate(), info.canDelete(),         info.canPurge(),
               info.canExist(), info.canMonitor(), info.hasMGNaming(),  info.hasDeletionLogging()};
}

// What a new object, or one given a document that mentions nothing, reports: the six access
// permissions allowed, and monitoring, MG naming and deletion logging off.
const Flags kFreshFlags{true, true, true, true, true, true, false, false, false};

TEST(ClusterInformation, FreshObjectAllowsAllButMonitoring) {
  ClusterInformation info;
  EXPECT_EQ(kFreshFlags, flagsOf(info));
  // Besides the flags, the fresh state has this segment size, zero capacity and free space, an
  // empty cluster id, no owner, and is not marked as a copy.
  EXPECT_EQ(104857600, info.getSegmentSize());
  EXPECT_EQ(0, info.getCapacity());
  EXPECT_EQ(0, info.getFreeSpace());
  EXPECT_TRUE(info.getClusterID().isEmpty());
  EXPECT_FALSE(info.isCopy());
  EXPECT_EQ(nullptr, info.getOwner());
}

// Only the text true, in any case, turns a flag on: "yes" leaves monitoring off. MG naming needs
// MG2 among the supported schemes, so "MD5" alone does not set it.
TEST(ClusterInformation, CapabilityDocumentsBecomeFlags) {
  struct Case {
    const char* document;
    Flags expected;
  } cases[] = {
      // Nothing mentioned: everything but monitoring allowed, nothing announced.
      {"<capabilities></capabilities>", kFreshFlags},
      {"<capabilities><monitor allowed=\"true\"/></capabilities>",
       {true, true, true, true, true, true, true, false, false}},
      // The comparison ignores case.
      {"<capabilities><monitor allowed=\"TRUE\"/></capabilities>",
       {true, true, true, true, true, true, true, false, false}},
      {"<capabilities><monitor allowed=\"yes\"/></capabilities>", kFreshFlags},
      {"<capabilities><blobnaming supported-schemes=\"MD5,MG2\"/></capabilities>",
       {true, true, true, true, true, true, false, true, false}},
      {"<capabilities><blobnaming supported-schemes=\"MD5\"/></capabilities>", kFreshFlags},
      {"<capabilities><deletionlogging supported=\"True\"/></capabilities>",
       {true, true, true, true, true, true, false, false, true}},
      {"<capabilities><read allowed=\"false\"/><write allowed=\"false\"/><clip-enumeration allowed=\"false\"/>"
       "<delete allowed=\"false\"/><purge allowed=\"false\"/><exist allowed=\"false\"/></capabilities>",
       {false, false, false, false, false, false, false, false, false}},
      // An element without the attribute counts as its default.
      {"<capabilities><read/><monitor/></capabilities>", kFreshFlags},
  };
  // Each case uses a new object, so a flag set by one document cannot carry into the next case;
  // streaming the document names the failing case.
  for (const Case& c : cases) {
    ClusterInformation info;
    info.UpdateCapabilities(c.document, -1);
    EXPECT_EQ(c.expected, flagsOf(info)) << c.document;
  }
}

TEST(ClusterInformation, LengthLimitsTheDocument) {
  const char document[] = "<monitor allowed=\"true\"/><deletionlogging supported=\"true\"/>";
  ClusterInformation info;
  // The length counts characters from the start: the first element, <monitor allowed="true"/>, is
  // exactly 25 long, so monitoring is read and the deletionlogging element after it is cut off.
  // The elements are found without a capabilities root around them.
  info.UpdateCapabilities(document, 25);
  EXPECT_TRUE(info.canMonitor());
  EXPECT_FALSE(info.hasDeletionLogging());
}

TEST(ClusterInformation, MissingDocumentEmptiesItAndKeepsTheFlags) {
  ClusterInformation info;
  info.UpdateCapabilities("<monitor allowed=\"true\"/><read allowed=\"false\"/>", -1);
  // A null document leaves nothing stored for lookups but does not reset the flags taken from the
  // earlier one, so the predicates still report monitor on and read off while GetCapability now
  // finds nothing.
  info.UpdateCapabilities(nullptr, -1);

  EXPECT_TRUE(info.canMonitor());
  EXPECT_FALSE(info.canRead());
  KQStringBuffer value;
  EXPECT_THROW(info.GetCapability("monitor", "allowed", nullptr, value, 0), KQAttrNotFoundException);
}

TEST(ClusterInformation, GetCapabilityFallsBackToTheDefaultOrFails) {
  ClusterInformation info;
  info.UpdateCapabilities("<capabilities><read pools=\"default,p1\"/></capabilities>", -1);
  KQStringBuffer value;

  // A present attribute returns true and copies its raw text, commas included, into the buffer.
  EXPECT_TRUE(info.GetCapability("read", "pools", nullptr, value, 0));
  EXPECT_STREQ("default,p1", value.toStringConst());
  // A missing element or attribute with a fallback returns true and hands back the fallback text.
  EXPECT_TRUE(info.GetCapability("write", "duplicate-detection", "false", value, 0));
  EXPECT_STREQ("false", value.toStringConst());

  try {
    // With no fallback the lookup throws; the trace records the element, the attribute and the
    // null fallback as NULL.
    info.GetCapability("write", "duplicate-detection", nullptr, value, 1);
    FAIL() << "no exception";
  } catch (KQAttrNotFoundException& e) {
    EXPECT_EQ(-10018, e.getErrorCode());
    char* trace = e.GetTraceString("|");
    EXPECT_STREQ("ClusterInformation.GetCapability(write,duplicate-detection,NULL,-)", trace);
    kq_free(trace);
  }
}

TEST(ClusterInformation, LongElementNamesAreRefused) {
  ClusterInformation info;
  info.UpdateCapabilities("<capabilities/>", -1);
  KQStringBuffer value;
  std::string name(64, 'x');
  // A 64-character element name is refused with an internal error rather than looked up, even
  // though a fallback is supplied.
  EXPECT_THROW(info.GetCapability(name.c_str(), "allowed", "true", value, 0), KQSDKInternalException);
}

TEST(ClusterInformation, CopiesAreIndependentValues) {
  ClusterInformation source;
  source.setCapacity(1000);
  source.setFreeSpace(400);
  source.setSegmentSize(4096);
  source.getClusterID().strcpy("cluster-1");
  source.getClusterName().strcpy("name");
  source.getPoolVersion().strcpy("3.1");
  source.getDiscoveredFederationVersion().strcpy("fed-1");
  source.setOwner(ClusterInformation::noLockOwner());
  source.getReplicaAddresses().storeAllAddresses(KQStringBuffer("127.0.0.1:3218"), 1, true);
  source.UpdateCapabilities("<monitor allowed=\"true\"/>", -1);

  ClusterInformation target;
  target.getDiscoveredFederationVersion().strcpy("own");
  // Assignment copies the sizes, ids, names, pool version, owner pointer, replica addresses and
  // capabilities, and marks the target as a copy, but leaves the target's own discovered
  // federation version in place.
  target = source;
  // Changing the source afterwards must not reach the target, so the capability document and the
  // id are held by the target itself rather than shared.
  source.UpdateCapabilities("<monitor allowed=\"false\"/><read allowed=\"false\"/>", -1);
  source.getClusterID().strcpy("changed");

  EXPECT_TRUE(target.isCopy());
  EXPECT_EQ(1000, target.getCapacity());
  EXPECT_EQ(400, target.getFreeSpace());
  EXPECT_EQ(4096, target.getSegmentSize());
  EXPECT_STREQ("cluster-1", target.getClusterID().toStringConst());
  EXPECT_STREQ("name", target.getClusterName().toStringConst());
  EXPECT_STREQ("3.1", target.getPoolVersion().toStringConst());
  EXPECT_STREQ("own", target.getDiscoveredFederationVersion().toStringConst());
  EXPECT_EQ(ClusterInformation::noLockOwner(), target.getOwner());
  EXPECT_EQ(1, target.getReplicaAddresses().getSize());
  EXPECT_TRUE(target.canMonitor());
  EXPECT_TRUE(target.canRead());
  KQStringBuffer value;
  target.GetCapability("monitor", "allowed", nullptr, value, 0);
  EXPECT_STREQ("true", value.toStringConst());

  // Copy construction takes the capabilities too, but starts with an empty discovered federation
  // version instead of the source's.
  ClusterInformation copied(target);
  EXPECT_TRUE(copied.canMonitor());
  EXPECT_TRUE(copied.getDiscoveredFederationVersion().isEmpty());
}

}  // namespace
