// What an XSet's field lookups cost in calls of the core, counted by the
// intercept stand-in: once the first lookup has seen the clips, a lookup
// walks no clip and makes as many calls in an XSet of many fields as in one
// of few, whatever change to the fields came before it; so do ContainsField,
// a delete, a create and a move to the other clip.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../internal/KVL_XSet_XStreamSupport.h"
#include "../internal/VIM_TestStatus.h"
#include "../support/XSetStoreFixture.h"
#include "InterceptStandIn.h"
#include "KQAPI_Access.h"
#include "KQClip.h"
#include "KVL_XSet.h"
#include "KVL_XSet_SyntheticStandardFields.h"
#include "KVL_XUID.h"

namespace {

// The core's calls a lookup may make: the walk of a clip, and the steps
// from one tag to another with the name read.
const char* const kLookupEntries[] = {"_IKQClip_GetTopTag", "_IKQClip_FetchNext", "_IKQTag_GetFirstChild",
                                      "_IKQTag_GetSibling", "_IKQTag_GetTagName"};
const char kWalkEntry[] = "_IKQClip_FetchNext";
// The sizes compared, in fields of each clip.
const int kFewFields = 10;
const int kManyFields = 200;

class FieldTagIndexCallsTest : public XSetStoreTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(interceptLoadedFrom(KQTEST_INTERCEPT_FULL));
    ASSERT_TRUE(mStandIn.ready());
    XSetStoreTest::SetUp();
  }

  // The calls of kLookupEntries that looking up names makes, each found
  // or not as expected; the walks among them into *walks.
  long long lookupCalls(XSetUnderTest& xset, const std::vector<std::pair<std::string, bool>>& names, long long* walks) {
    mStandIn.resetCounts();
    for (const auto& [name, present] : names) {
      KQTag* tag = xset.findTagLocked(name.c_str(), nullptr);
      EXPECT_EQ(present, tag != nullptr) << name;
      if (tag != nullptr) {
        KQAPI_Access::KQTag_Close(tag);
      }
    }
    long long calls = 0;
    for (const char* entry : kLookupEntries) {
      calls += mStandIn.calls(entry);
    }
    *walks = mStandIn.calls(kWalkEntry);
    return calls;
  }

  // count string fields "b.<n>" in the binding clip and as many "n.<n>" in
  // the nonbinding clip.
  static void fill(XSetUnderTest& xset, int count) {
    for (int i = 0; i < count; ++i) {
      for (const bool binding : {true, false}) {
        const std::string name = (binding ? "b." : "n.") + std::to_string(i);
        xset.createString(name.c_str(), binding, "v");
      }
    }
  }

  InterceptStandIn mStandIn{KQTEST_INTERCEPT_FULL};
};

// Each row changes the fields of two XSets alike, one of kFewFields and one
// of kManyFields fields in each clip, then looks up in both a field the
// change made or moved, the first and last fields of each clip, and a name
// no field has.
TEST_P(FieldTagIndexCallsTest, ALookupCostsTheSameInAnXSetOfManyFieldsAsInOneOfFew) {
  XSetUnderTest* few = mXSet.get();
  OpenedXSet manyOwned(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
  XSetUnderTest* many = manyOwned.get();
  for (XSetUnderTest* x : {few, many}) {
    fill(*x, x == few ? kFewFields : kManyFields);
    x->createXStreamTagHelper("stream", true, "application/octet-stream", true);
    writeXSetXStreamAnew(*x, "stream", "first bytes");
  }
  char xuid[KVL_XUID::kXUIDSize] = {};
  const struct {
    const char* what;
    std::function<void(XSetUnderTest&)> change;
    const char* field;  // the field the row made or moved
    bool present;
  } rows[] = {
      {"the first lookups are behind", [](XSetUnderTest&) {}, "stream", true},
      {"made", [](XSetUnderTest& x) { x.createString("made", false, "v"); }, "made", true},
      {"deleted", [](XSetUnderTest& x) { x.deleteField("b.5"); }, "b.5", false},
      {"moved", [](XSetUnderTest& x) { x.setFieldAsNonbinding("b.1"); }, "b.1", true},
      {"moved back", [](XSetUnderTest& x) { x.setFieldAsBinding("b.1"); }, "b.1", true},
      {"an XStream written anew", [](XSetUnderTest& x) { writeXSetXStreamAnew(x, "stream", "second"); }, "stream",
       true},
      {"committed", [&](XSetUnderTest& x) { x.commit(xuid); }, "n.0", true},
  };
  // The first lookups see the clips.
  long long walks = 0;
  for (XSetUnderTest* x : {few, many}) {
    lookupCalls(*x, {{"b.0", true}}, &walks);
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    long long calls[2] = {};
    for (XSetUnderTest* x : {few, many}) {
      ASSERT_EQ(0, vimStatusOf([&] { row.change(*x); }));
      const int last = (x == few ? kFewFields : kManyFields) - 1;
      calls[x == many] = lookupCalls(*x,
                                     {{row.field, row.present},
                                      {"b.0", true},
                                      {"n.0", true},
                                      {"b." + std::to_string(last), true},
                                      {"n." + std::to_string(last), true},
                                      {"nothing", false}},
                                     &walks);
      EXPECT_EQ(0, walks) << (x == few ? "few" : "many");
    }
    EXPECT_EQ(calls[0], calls[1]);
  }
}

// ContainsField, a delete and a create again, and a move to the other clip
// and back make as many calls of the core in an XSet of many fields as in
// one of few, and walk no clip: none lists the XSet's fields. Nor does the
// core count either clip's descriptor size again from its whole tree.
TEST_P(FieldTagIndexCallsTest, ContainsFieldDeleteCreateAndMoveCostTheSameInAnXSetOfManyFieldsAsInOneOfFew) {
  XSetUnderTest* few = mXSet.get();
  OpenedXSet manyOwned(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
  XSetUnderTest* many = manyOwned.get();
  for (XSetUnderTest* x : {few, many}) {
    fill(*x, x == few ? kFewFields : kManyFields);
    // The first lookup sees the clips.
    x->containsField("b.0");
  }
  const struct {
    const char* what;
    std::function<void(XSetUnderTest&)> operation;
  } rows[] = {
      {"contains a stored field",
       [](XSetUnderTest& x) {
         EXPECT_TRUE(x.containsField("b.3"));
         EXPECT_TRUE(x.containsField("n.3"));
       }},
      {"contains no such field", [](XSetUnderTest& x) { EXPECT_FALSE(x.containsField("nothing")); }},
      {"contains a computed field",
       [](XSetUnderTest& x) { EXPECT_TRUE(x.containsField(KVL_XSet_SyntheticStandardFields::kCreationTimeField)); }},
      {"delete and create again",
       [](XSetUnderTest& x) {
         x.deleteField("b.4");
         x.createString("b.4", true, "v");
         x.deleteField("n.4");
         x.createString("n.4", false, "v");
       }},
      {"move and move back",
       [](XSetUnderTest& x) {
         x.setFieldAsNonbinding("b.5");
         x.setFieldAsBinding("b.5");
         x.setFieldAsBinding("n.5");
         x.setFieldAsNonbinding("n.5");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    long long calls[2] = {};
    for (XSetUnderTest* x : {few, many}) {
      const long long recounts[] = {x->getClipByBinding(true)->GetSizeEstimateRecounts(),
                                    x->getClipByBinding(false)->GetSizeEstimateRecounts()};
      mStandIn.resetCounts();
      ASSERT_EQ(0, vimStatusOf([&] { row.operation(*x); }));
      for (const char* entry : kLookupEntries) {
        calls[x == many] += mStandIn.calls(entry);
      }
      EXPECT_EQ(0, mStandIn.calls(kWalkEntry)) << (x == few ? "few" : "many");
      EXPECT_EQ(recounts[0], x->getClipByBinding(true)->GetSizeEstimateRecounts());
      EXPECT_EQ(recounts[1], x->getClipByBinding(false)->GetSizeEstimateRecounts());
    }
    EXPECT_EQ(calls[0], calls[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, FieldTagIndexCallsTest, testing::Values(XSetPeer::kTestCluster), xsetPeerName);

}  // namespace
