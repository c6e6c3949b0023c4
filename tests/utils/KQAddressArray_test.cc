/*
 * Checks KQAddressArray, a queue of KQAddress entries that each carry a long reference, plus a
 * record of pushed (address, reference) pairs that decides whether a later push is refused.
 * Connection texts are comma-separated items, each optionally keyed "primary=" or "secondary=" in
 * any letter case. The static helpers count these items or build resolved address arrays from
 * them, while the store and push calls fill the queue itself. Entries leave the queue from the
 * front through popAddressAndLongRef, and toString lists the record.
 */
#include "KQAddressArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KQException.h"
#include "KQStringBuffer.h"
#include "SelfAssignment.h"
#include "TakenText.h"
#include "kqos.h"

namespace {

using takentext::takeText;

std::vector<std::string> texts(const ArrayTemplate<KQAddress>& nodes) {
  std::vector<std::string> result;
  // Each address's normalised text, in table order.
  for (int i = 0; i < nodes.size(); ++i) result.push_back(nodes[i]->toStringConst());
  return result;
}

std::vector<std::string> texts(const KQAddressArray& array) {
  std::vector<std::string> result;
  // getConstAddress reads the text at index i without popping.
  for (int i = 0; i < array.getSize(); ++i) result.push_back(array.getConstAddress(i));
  return result;
}

// Pops everything: each address text with its reference.
std::vector<std::pair<std::string, long>> drain(KQAddressArray& array) {
  std::vector<std::pair<std::string, long>> result;
  KQAddress address;
  long reference = -1;
  // Stops at the first pop that returns false, which happens once the queue is empty.
  while (array.popAddressAndLongRef(address, reference)) {
    result.emplace_back(address.toStringConst(), reference);
  }
  return result;
}

// Typedefs for the expected texts in queue order and the expected (text, reference) pairs in pop
// order.
typedef std::vector<std::string> Texts;
typedef std::vector<std::pair<std::string, long>> Popped;

// One row per connection text: the expected counts of all items, of primary items and of secondary
// items.
struct CountCase {
  const char* text;
  int all;
  int primary;
  int secondary;
};

// One row per connection text: the addresses expected in the all, primary and secondary arrays, in
// order.
struct NodeListCase {
  const char* text;
  Texts all;
  Texts primary;
  Texts secondary;
};

}  // namespace

TEST(KQAddressArrayTest, CountsConnectionTextItems) {
  // Counting looks only at the text: "a,,b" counts 3 because the empty item is counted, while
  // parsing later skips it. Unkeyed items and primary= items both count as primary, and keys match
  // in any case.
  const CountCase cases[] = {
      {nullptr, 0, 0, 0},
      {"", 0, 0, 0},
      {"a", 1, 1, 0},
      {"a,b", 2, 2, 0},
      {"a,,b", 3, 3, 0},
      {"a,secondary=b,primary=c", 3, 2, 1},
      {"SECONDARY=b,Secondary=c", 2, 0, 2},
      // Exactly "secondary=" is not a secondary item.
      {"secondary=", 1, 1, 0},
      {"x=y", 1, 1, 0},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(c.all, KQAddressArray::getNumAllNodes(c.text));
    EXPECT_EQ(c.primary, KQAddressArray::getNumPotentialPrimaryNodes(c.text));
    EXPECT_EQ(c.secondary, KQAddressArray::getNumPotentialSecondaryNodes(c.text));
  }
}

TEST(KQAddressArrayTest, ParsesNodeLists) {
  const NodeListCase cases[] = {
      {"127.0.0.1,secondary=127.0.0.2,primary=127.0.0.3:4000",
       {"127.0.0.1"},
       {"127.0.0.1", "127.0.0.3:4000"},
       {"127.0.0.2"}},
      {" zad://127.0.0.1:3218 ,PRIMARY=127.0.0.2, ,SECONDARY=127.0.0.3; load = 5",
       {"127.0.0.1"},
       {"127.0.0.1", "127.0.0.2"},
       {"127.0.0.3"}},
      // Unresolvable hosts and other keys are dropped; empty items are skipped.
      {"no-such-host.invalid,,other=127.0.0.1,0.0.0.0,127.0.0.4", {"127.0.0.4"}, {"127.0.0.4"}, {}},
      {"", {}, {}, {}},
  };
  for (const NodeListCase& c : cases) {
    SCOPED_TRACE(c.text);
    ArrayTemplate<KQAddress> all, primary, secondary;
    KQAddressArray::createAllNodeArrayFrom(c.text, all);
    KQAddressArray::createPrimaryNodeArrayFrom(c.text, primary);
    KQAddressArray::createSecondaryNodeArrayFrom(c.text, secondary);
    EXPECT_EQ(c.all, texts(all));
    EXPECT_EQ(c.primary, texts(primary));
    EXPECT_EQ(c.secondary, texts(secondary));
  }
}

TEST(KQAddressArrayTest, ParsedNodesAreResolvedCopies) {
  ArrayTemplate<KQAddress> nodes;
  // Parsed entries are already resolved and keep the load and port that the text gave them.
  KQAddressArray::createAllNodeArrayFrom("127.0.0.9:4000 ; load = 3", nodes);
  ASSERT_EQ(1, nodes.size());
  EXPECT_TRUE(nodes[0]->HasBinaryInternetAddress());
  EXPECT_EQ(3, nodes[0]->GetLoad());
  EXPECT_EQ(4000, nodes[0]->GetPort());
  // A text that does not parse is an error of the caller, not a silent drop.
  ArrayTemplate<KQAddress> bad;
  // An unreadable port throws KQParameterException instead of skipping the item.
  EXPECT_THROW(KQAddressArray::createAllNodeArrayFrom("127.0.0.1:abc", bad), KQParameterException);
}

TEST(KQAddressArrayTest, StoreReplacesNodesWithOneReference) {
  const KQStringBuffer text("127.0.0.1,secondary=127.0.0.2,primary=127.0.0.3");
  KQAddressArray array;
  // The third argument is the record flag. The reference 7 goes to the first node only.
  array.storePrimaryAddresses(text, 7, true);
  EXPECT_EQ((Texts{"127.0.0.1", "127.0.0.3"}), texts(array));
  EXPECT_EQ("127.0.0.1,127.0.0.3", takeText(array.toString()));
  // One reference for the whole list: the second node pops with 0.
  EXPECT_EQ((Popped{{"127.0.0.1", 7}, {"127.0.0.3", 0}}), drain(array));

  // A store replaces the whole queue: only the secondary item is left.
  array.storeSecondaryAddresses(text, 8, false);
  EXPECT_EQ((Texts{"127.0.0.2"}), texts(array));
  // The only item fails to resolve, so the queue ends up empty and a pop finds nothing.
  array.storeAllAddresses(KQStringBuffer("no-such-host.invalid"), 9, false);
  EXPECT_EQ(0, array.getSize());
  EXPECT_EQ((Popped{}), drain(array));
}

TEST(KQAddressArrayTest, PopTakesFromTheFrontAndLeavesTheCallerAloneWhenEmpty) {
  KQAddressArray array;
  KQAddress a("127.0.0.1"), b("127.0.0.2:4000");
  b.setSupportedFlag(1);
  EXPECT_EQ(1, array.pushAddress(a, 11, false, KQAddress::kInternetAddress));
  EXPECT_EQ(1, array.pushAddress(b, 12, false, KQAddress::kInternetAddress));

  KQAddress out;
  // out is given a text beforehand to show that a pop overwrites it completely.
  out.strcpy("127.0.0.50");
  long reference = -1;
  ASSERT_TRUE(array.popAddressAndLongRef(out, reference));
  EXPECT_STREQ("127.0.0.1", out.toStringConst());
  EXPECT_EQ(11, reference);
  // The supported flag travels with the queued copy: a had 0, and b was set to 1.
  EXPECT_EQ(0, out.getSupportedFlag());
  ASSERT_TRUE(array.popAddressAndLongRef(out, reference));
  EXPECT_STREQ("127.0.0.2:4000", out.toStringConst());
  EXPECT_EQ(12, reference);
  EXPECT_EQ(1, out.getSupportedFlag());
  EXPECT_EQ(4000, out.GetPort());

  // A pop from the empty queue returns false and leaves out and reference as the last pop set
  // them.
  EXPECT_FALSE(array.popAddressAndLongRef(out, reference));
  EXPECT_STREQ("127.0.0.2:4000", out.toStringConst());
  EXPECT_EQ(12, reference);
}

TEST(KQAddressArrayTest, RecordDecidesWhatMayBeAddedAgain) {
  KQAddressArray array;
  KQAddress address("127.0.0.1");
  EXPECT_EQ(1, array.pushAddress(address, 5, true, KQAddress::kInternetAddress));
  // Same address from the same reference: refused; from another: taken.
  EXPECT_FALSE(array.isAllowedTobeAdded(address, 5));
  // A refused push returns 0 and does not grow the queue.
  EXPECT_EQ(0, array.pushAddress(address, 5, true, KQAddress::kInternetAddress));
  KQAddress upper("LOCALHOST");
  EXPECT_TRUE(array.isAllowedTobeAdded(upper, 5));
  EXPECT_EQ(1, array.pushAddress(address, 6, true, KQAddress::kInternetAddress));
  EXPECT_EQ(2, array.getSize());

  KQAddress unknown("no-such-host.invalid");
  // An address that does not resolve is refused even though the record has never seen it.
  EXPECT_EQ(0, array.pushAddress(unknown, 1, true, KQAddress::kInternetAddress));

  // Without a record, every supported address is accepted.
  KQAddressArray plain(0);
  EXPECT_EQ(1, plain.pushAddress(address, 5, true, KQAddress::kInternetAddress));
  EXPECT_EQ(1, plain.pushAddress(address, 5, true, KQAddress::kInternetAddress));
  EXPECT_EQ("", takeText(plain.toString()));

  // Pushes without the record flag leave the record shorter than the queue.
  KQAddressArray partial;
  KQAddress other("127.0.0.2");
  partial.pushAddress(other, 1, false, KQAddress::kInternetAddress);
  partial.pushAddress(other, 1, false, KQAddress::kInternetAddress);
  // Neither push was recorded, so the same pair is still allowed.
  EXPECT_TRUE(partial.isAllowedTobeAdded(other, 1));
}

TEST(KQAddressArrayTest, PushesItemsByKey) {
  KQAddressArray array;
  array.pushPrimaryAddress(KQStringBuffer("secondary=127.0.0.1"), 1, true);
  array.pushPrimaryAddress(KQStringBuffer("other=127.0.0.1"), 1, true);
  array.pushPrimaryAddress(KQStringBuffer("PRIMARY=127.0.0.2"), 1, true);
  array.pushPrimaryAddress(KQStringBuffer("127.0.0.3:4000"), 1, true);
  array.pushSecondaryAddress(KQStringBuffer("127.0.0.4"), 1, true);
  array.pushSecondaryAddress(KQStringBuffer("primary=127.0.0.4"), 1, true);
  array.pushSecondaryAddress(KQStringBuffer("Secondary=127.0.0.5"), 1, true);
  EXPECT_EQ((Texts{"127.0.0.2", "127.0.0.3:4000", "127.0.0.5"}), texts(array));
  // All three accepted pushes carried the record flag, so the record lists them in push order.
  EXPECT_EQ("127.0.0.2,127.0.0.3:4000,127.0.0.5", takeText(array.toString()));
}

TEST(KQAddressArrayTest, ToStringShowsTheRecordUpToTheQueueSize) {
  KQAddressArray array;
  array.storeAllAddresses(KQStringBuffer("127.0.0.1,127.0.0.2"), 1, true);
  EXPECT_EQ("127.0.0.1,127.0.0.2", takeText(array.toString()));
  // Draining leaves the record in place but brings the queue size to 0, so toString shows nothing.
  drain(array);
  EXPECT_EQ("", takeText(array.toString()));
  array.storeAllAddresses(KQStringBuffer("127.0.0.3"), 1, false);
  EXPECT_EQ("127.0.0.1", takeText(array.toString()));
}

TEST(KQAddressArrayTest, ReadsByIndex) {
  KQAddressArray array;
  array.storeAllAddresses(KQStringBuffer("127.0.0.1:4000"), 1, false);
  EXPECT_STREQ("127.0.0.1:4000", array.getConstAddress(0));
  // An index outside the queue gives null, not an exception.
  EXPECT_EQ(nullptr, array.getConstAddress(1));
  EXPECT_EQ(nullptr, array.getConstAddress(-1));
  KQAddress out;
  EXPECT_TRUE(array.getAddress(out, 0));
  EXPECT_STREQ("127.0.0.1:4000", out.toStringConst());
  out.strcpy("127.0.0.9");
  EXPECT_FALSE(array.getAddress(out, 1));
  EXPECT_FALSE(array.getAddress(out, -1));
  EXPECT_STREQ("127.0.0.9", out.toStringConst());
}

TEST(KQAddressArrayTest, CopiesAreDeep) {
  KQAddressArray original;
  original.storeAllAddresses(KQStringBuffer("127.0.0.1,127.0.0.2"), 4, true);

  // The copy's queue and record are its own: draining the copy leaves the original with two
  // entries.
  KQAddressArray copy(original);
  EXPECT_EQ(texts(original), texts(copy));
  EXPECT_EQ("127.0.0.1,127.0.0.2", takeText(copy.toString()));
  EXPECT_EQ((Popped{{"127.0.0.1", 4}, {"127.0.0.2", 0}}), drain(copy));
  EXPECT_EQ(2, original.getSize());

  KQAddressArray assigned;
  assigned.storeAllAddresses(KQStringBuffer("127.0.0.7"), 9, true);
  // Assignment replaces the queue and record that assigned held before.
  assigned = original;
  EXPECT_EQ((Texts{"127.0.0.1", "127.0.0.2"}), texts(assigned));
  EXPECT_EQ("127.0.0.1,127.0.0.2", takeText(assigned.toString()));
  testsupport::assignToItself(assigned);
  EXPECT_EQ(2, assigned.getSize());
  // The copied references still pair with the copied record's nodes.
  KQAddress first("127.0.0.1");
  EXPECT_FALSE(assigned.isAllowedTobeAdded(first, 4));
}
