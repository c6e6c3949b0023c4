/*
 * Tests of AccessNode, driven only through its public calls: how availability moves between
 * unknown, available and unavailable with or without a time window, why the access role matters,
 * how load adds a reported value to local increments, what copying and printing carry, and that an
 * owning node array deletes its nodes. Tests that depend on time install a fake clock for their
 * scope, so windows from setUnavailable can be stepped second by second. Table-driven cases tag
 * each failed expectation with the case name and step number.
 */
#include "AccessNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "KQException.h"

namespace {

class AccessNodeTest : public testing::Test {
protected:
  KQAddress mAddress{"127.0.0.1:3218"};
};

// A fresh node is kUnknown: isAvailable is false, yet isTransientlyAvailable is true, so it can
// still be tried before any report arrives.
TEST_F(AccessNodeTest, NewNodeIsUnknownButTransientlyAvailable) {
  AccessNode node(mAddress);
  EXPECT_FALSE(node.isAvailable());
  EXPECT_TRUE(node.isTransientlyAvailable());
  EXPECT_TRUE(node.hasAccessRole());
  EXPECT_EQ(AccessNode::kUnknown, node.getAvailability());
  EXPECT_STREQ(mAddress.toStringConst(), node.getAddress().toStringConst());
  EXPECT_FALSE(node.isArbitraryMMDSupported());
}

TEST_F(AccessNodeTest, EmptyAddressIsAnInternalError) {
  KQAddress empty;
  // An empty KQAddress is rejected in the constructor itself, so no node is ever built.
  EXPECT_THROW(AccessNode node(empty), KQSDKInternalException);
}

// Each step moves the fake clock by the given seconds, then does one thing
// to the node, which must then be in the given state.
TEST_F(AccessNodeTest, AvailabilityAcrossItsTimeWindows) {
  enum Action { kSetAvailable, kSetUnavailable, kUpdate };
  // seconds is used only by kSetUnavailable; available and transient are the expected results
  // after the step.
  struct Step {
    int advanceSeconds;
    Action action;
    int seconds;
    bool available;
    bool transient;
  };
  // The window ends strictly after its length: with 30 s, a report at 29 s and at 30 s finds the
  // node down, and one at 31 s brings it back. With 600 s it is still down at 599 s and back at
  // 601 s. A second failure at 20 s restarts the count, so the node is down at 40 s and back only
  // at 51 s.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"unknown becomes available on the first report", {{0, kUpdate, 0, true, true}}},
      {"down without limit: transient, back on the next report",
       {{0, kSetAvailable, 0, true, true}, {0, kSetUnavailable, 0, false, true}, {0, kUpdate, 0, true, true}}},
      {"down for 30 s: a report inside the window changes nothing",
       {{0, kSetAvailable, 0, true, true},
        {0, kSetUnavailable, 30, false, false},
        {29, kUpdate, 0, false, false},
        {1, kUpdate, 0, false, false},
        {1, kUpdate, 0, true, true}}},
      {"down for 600 s: back only after the whole window",
       {{0, kSetUnavailable, 600, false, false}, {599, kUpdate, 0, false, false}, {2, kUpdate, 0, true, true}}},
      {"a later failure restarts the window",
       {{0, kSetUnavailable, 30, false, false},
        {20, kSetUnavailable, 30, false, false},
        {20, kUpdate, 0, false, false},
        {11, kUpdate, 0, true, true}}},
      {"setAvailable ends any window", {{0, kSetUnavailable, 30, false, false}, {0, kSetAvailable, 0, true, true}}},
  };
  for (const Case& c : cases) {
    // A new fake clock for each case, so every case starts at the same time and none sees
    // another's advances.
    StInstallFakeClock fake;
    AccessNode node(mAddress);
    int stepNumber = 0;
    for (const Step& step : c.steps) {
      fake.clock().advanceSeconds(step.advanceSeconds);
      switch (step.action) {
        case kSetAvailable:
          node.setAvailable();
          break;
        case kSetUnavailable:
          node.setUnavailable(step.seconds);
          break;
        case kUpdate:
          node.updateAvailability();
          break;
      }
      EXPECT_EQ(step.available, node.isAvailable()) << c.name << ", step " << stepNumber;
      EXPECT_EQ(step.transient, node.isTransientlyAvailable()) << c.name << ", step " << stepNumber;
      ++stepNumber;
    }
  }
}

// The window is stored as an absolute time in seconds: the fake start in milliseconds divided by
// 1000, plus 45. A window of 0 stores kUnavailable instead.
TEST_F(AccessNodeTest, TimedUnavailabilityIsAnAbsoluteTime) {
  StInstallFakeClock fake;
  AccessNode node(mAddress);
  node.setUnavailable(45);
  EXPECT_EQ(FakeClock::kStartMillis / 1000 + 45, node.getAvailability());
  node.setUnavailable(0);
  EXPECT_EQ(AccessNode::kUnavailable, node.getAvailability());
}

// Active state 0 takes away the access role, which makes isAvailable false even after
// setAvailable, while the transient view stays true.
TEST_F(AccessNodeTest, WithoutTheAccessRoleANodeIsNotAvailable) {
  AccessNode node(mAddress);
  node.setAvailable();
  node.setActiveState(0);
  EXPECT_FALSE(node.hasAccessRole());
  EXPECT_FALSE(node.isAvailable());
  EXPECT_TRUE(node.isTransientlyAvailable());
  node.setActiveState(1);
  EXPECT_TRUE(node.isAvailable());
}

// An unknown load reads as 99, so two local increments give 101. setLoad(10) replaces only the
// reported part, which gives 12. The first two decrements remove the local 2, and the third leaves
// 10, so the local part stops at zero.
TEST_F(AccessNodeTest, LoadIsReportedPlusLocalAndNeverBelowZero) {
  AccessNode node(mAddress);
  EXPECT_EQ(KQAddress::kUnknownLoad, node.getLoad());
  node.increaseLoad(2);
  EXPECT_EQ(101, node.getLoad());
  node.setLoad(10);
  EXPECT_EQ(12, node.getLoad());
  node.decreaseLoad(1);
  node.decreaseLoad(1);
  node.decreaseLoad(1);
  EXPECT_EQ(10, node.getLoad());
}

TEST_F(AccessNodeTest, CopiesTakeIdentityAndState) {
  AccessNode source(mAddress);
  KQStringBuffer profile("profile-a");
  KQStringBuffer version("2");
  source.setProfileName(profile);
  source.setArbitraryMMDVersion(version);
  source.setUnavailable(0);
  source.setActiveState(0);
  source.increaseLoad(3);
  source.setLoad(7);

  // The copy constructor takes the reported load of 7 but not the source's local 3.
  AccessNode built(source);
  EXPECT_STREQ("profile-a", built.getProfileName().toStringConst());
  EXPECT_EQ(AccessNode::kUnavailable, built.getAvailability());
  EXPECT_FALSE(built.hasAccessRole());
  EXPECT_EQ(7, built.getLoad());
  EXPECT_FALSE(built.isArbitraryMMDSupported());

  KQAddress otherAddress("127.0.0.2:3218");
  AccessNode target(otherAddress);
  KQStringBuffer targetVersion("1");
  target.setArbitraryMMDVersion(targetVersion);
  target.increaseLoad(1);
  // copy() takes the source's address and state, but the target keeps its own local 1 on top of
  // the reported 7.
  target.copy(source);
  EXPECT_STREQ(mAddress.toStringConst(), target.toStringConst());
  EXPECT_STREQ("profile-a", target.getProfileName().toStringConst());
  EXPECT_EQ(AccessNode::kUnavailable, target.getAvailability());
  EXPECT_FALSE(target.hasAccessRole());
  EXPECT_EQ(7 + 1, target.getLoad());
  EXPECT_TRUE(target.isArbitraryMMDSupported());
}

TEST_F(AccessNodeTest, PrintNamesTheState) {
  StInstallFakeClock fake;
  struct Case {
    int unavailableSeconds;  // -1: leave unknown, -2: make available
    const char* state;
  } cases[] = {{-1, "unknown"}, {-2, "available"}, {0, "unavailable"}, {30, "??"}};
  for (const Case& c : cases) {
    AccessNode node(mAddress);
    if (c.unavailableSeconds == -2) {
      node.setAvailable();
    } else if (c.unavailableSeconds >= 0) {
      node.setUnavailable(c.unavailableSeconds);
    }
    testing::internal::CaptureStdout();
    node.print();
    // Flushes stdout so that everything print wrote is in the captured text before it is read
    // back.
    fflush(stdout);
    std::string line = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string("   access node ") + c.state + " load=99 addr=" + mAddress.toStringConst() + "\n", line);
  }
}

// A node whose deletion can be counted.
class CountedNode : public AccessNode {
public:
  // Counts destructor runs; the test resets it first because it is static.
  static int sDeleted;
  explicit CountedNode(KQAddress& address) : AccessNode(address) {}
  ~CountedNode() override { ++sDeleted; }
};
int CountedNode::sDeleted = 0;

TEST_F(AccessNodeTest, OwningNodeListDeletesItsNodes) {
  CountedNode::sDeleted = 0;
  CountedNode kept(mAddress);
  {
    KQAccessNodeArray owning;
    owning.push_back(new CountedNode(mAddress));
    owning.push_back(new CountedNode(mAddress));
    // Built with 0, the array does not own its entries, so the stack node is never deleted by it.
    // The count of 2 covers only the two heap nodes, checked before kept is destroyed at the end
    // of the test.
    KQAccessNodeArray viewing(0);
    viewing.push_back(&kept);
  }
  EXPECT_EQ(2, CountedNode::sDeleted);
}

}  // namespace
