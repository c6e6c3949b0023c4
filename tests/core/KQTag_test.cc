// Tags of clips on the test cluster: creation with its refusals, navigation
// over tree shapes, copy (top tag, into its own subtree, between two clips
// from two threads), delete, close and the use count, the write lock, and the
// typed attributes with their texts, refusals and size accounting.
#include "KQTag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "BlobStreamSupport.h"
#include "ClipTestSupport.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQClipDescriptor.h"
#include "KQException.h"
#include "KQStreams.h"
#include "KQTagContext.h"
#include "KQXMLTag.h"
#include "KQXMLTagWithContext.h"
#include "testcluster/TestCluster.h"

namespace {

using cliptest::codeOf;
using cliptest::OpenClip;
using cliptest::OpenPool;

using cliptest::nameOf;
using cliptest::OpenTag;

// The names below the element in document order, nested in brackets:
// "a(b c)". Blob elements are written as "#".
std::string shape(KQXMLTag* node) {
  // Builds the text by depth-first recursion over the raw XML children, so blob elements appear
  // too; for example `<a><b/><c/></a>` under the node gives "a(b c)".
  std::string text;
  for (KQXMLTag* child = node->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    // The space goes only between siblings, so a single child gives no leading or trailing blank.
    if (!text.empty()) {
      text += " ";
    }
    // Every blob element shows as "#", so an expected shape does not depend on which blob name was
    // stored.
    text += KQTag::isaBlobTagName(child->GetName()) ? "#" : child->GetName();
    // Only a child that has children of its own gets a bracketed group, so a leaf reads "a" and
    // never "a()".
    if (child->GetFirstChild() != nullptr) {
      text += "(" + shape(child) + ")";
    }
  }
  return text;
}

// The user tags reached by GetFirstChild and GetSibling, in the same form.
std::string walk(KQTag* tag) {
  std::string text;
  // The loop ends when GetSibling returns null and leaves the OpenTag empty. Each reset hands the
  // walked tag back, so a walk leaves no extra tag objects alive.
  for (OpenTag child(tag->GetFirstChild()); child;) {
    if (!text.empty()) {
      text += " ";
    }
    text += nameOf(child.get());
    // Unlike shape, this reaches only what the tag navigation returns. Blob elements are skipped,
    // so `<a><vclipblob/></a>` walks as "a", while shape would give "a(#)".
    const std::string below = walk(child.get());
    if (!below.empty()) {
      text += "(" + below + ")";
    }
    child.reset(child->GetSibling());
  }
  return text;
}

// The pool is built in the initializer from cluster.node(0). It works only because cluster is
// declared above pool and so is constructed first.
class TagTest : public ::testing::Test {
protected:
  TagTest() : pool(cliptest::openPool(cluster.node(0).address())) {}

  // A new tree clip and a tag object on its contents element.
  OpenClip newClip() { return OpenClip(KQClip::Create(pool.get(), nullptr)); }
  static OpenTag topOf(KQClip* clip) {
    // The contents section element becomes the top tag. The test cases count it as one use of its
    // clip while the OpenTag lives.
    KQXMLTagPtr node = clip->GetSectionTag("vclipcontents");
    return OpenTag(new KQTag(node, clip, "tx/1", -1));
  }
  static OpenTag add(KQTag* parent, const char* name) {
    // Create appends the new element after any existing children. The remaining parameters are
    // passed as null or zero.
    return OpenTag(KQTag::Create(parent, name, nullptr, -1, 0, nullptr, 0));
  }
  OpenClip storedClip(const std::string& contents, KQClip::ClipOpenMode mode) {
    // The stored descriptor has one meta entry and the given contents placed inside the contents
    // section.
    const std::string bytes =
        "<vcml version=\"3.0\"><vclipdescription><meta name=\"refid\" value=\"R\"/></vclipdescription>"
        "<vclipcontents>" +
        contents + "</vclipcontents></vcml>";
    KQClipGuid id = cliptest::storeDescriptor(cluster, bytes);
    // The same bytes can be opened in tree or flat mode, which lets the refusal tests compare the
    // two.
    return OpenClip(KQClip::Open(pool.get(), id, mode));
  }

  testcluster::TestCluster cluster;
  OpenPool pool;
};

// ---- Nodes and names ------------------------------------------------------------------------------

TEST_F(TagTest, EveryNodeOfAClipCarriesItsOwnContext) {
  OpenClip clip = storedClip("<a><b/></a>", KQClip::kTreeMode);
  OpenTag top = topOf(clip.get());
  OpenTag a(top->GetFirstChild());
  OpenTag b(a->GetFirstChild());
  ASSERT_NE(nullptr, dynamic_cast<KQXMLTagWithContext*>(a->getNode().get()));
  ASSERT_NE(nullptr, a->GetContext());
  // Each of a and b gets its own context object, even though both come from one clip.
  EXPECT_NE(a->GetContext(), b->GetContext());
  EXPECT_EQ(1, a->GetContext()->getNextMajorSeqID()) << "a fresh context";
}

TEST(TagNames, ReservedAndBlobNames) {
  struct Case {
    const char* name;
    bool reserved, linked, embedded;
  } cases[] = {
      {"vclipblob", true, true, false},   {"vclipdata", true, false, true}, {"vclip", true, false, false},
      {"vclipx", true, false, false},     {"VCLIPblob", false, false, false}, {"vcli", false, false, false},
      {"avclipblob", false, false, false}, {nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name == nullptr ? "null" : c.name);
    // The cases show a case-sensitive prefix test anchored at the start of the name. "VCLIPblob"
    // and "avclipblob" are not reserved, "vcli" is too short to match, and a null name yields
    // false from every check without throwing.
    EXPECT_EQ(c.reserved, KQTag::isaReservedTagName(c.name));
    EXPECT_EQ(c.linked, KQTag::isaLinkedBlobTagName(c.name));
    EXPECT_EQ(c.embedded, KQTag::isaEmbeddedBlobTagName(c.name));
    // A blob name is exactly one that is either linked or embedded.
    EXPECT_EQ(c.linked || c.embedded, KQTag::isaBlobTagName(c.name));
  }
}

// ---- Create ----------------------------------------------------------------------------------------

TEST_F(TagTest, CreateAddsAChildAndCountsIt) {
  OpenClip clip = newClip();
  OpenTag top = topOf(clip.get());
  // The flag is cleared first, so the 1 expected below can only have been set by Create.
  clip->mModified = 0;
  const long long before = clip->GetSizeEstimate();
  OpenTag a = add(top.get(), "abcd");
  EXPECT_EQ("abcd", shape(top->getNode().get()));
  EXPECT_EQ(1, clip->mModified);
  // The estimate grows by exactly 11 for the four-letter name "abcd".
  EXPECT_EQ(before + 4 + 2 + 5, clip->GetSizeEstimate());
  // The new tag's context points at the same XML node that the tag wraps.
  EXPECT_EQ(a->GetContext()->getXMLTag(), a->getNode().get());
}

TEST_F(TagTest, CreateRefusals) {
  OpenClip clip = newClip();
  OpenTag top = topOf(clip.get());
  OpenClip flat = storedClip("<a/>", KQClip::kFlatMode);
  OpenTag flatTop = topOf(flat.get());
  KQStringBuffer* noName = nullptr;
  struct Case {
    const char* what;
    KQTag* parent;
    const char* name;
    int code;
  } cases[] = {
      {"no parent", nullptr, "a", -10006},      {"no name", top.get(), nullptr, -10006},
      {"empty name", top.get(), "", -10001},   {"reserved", top.get(), "vclipx", -10001},
      {"blob name", top.get(), "vclipblob", -10001}, {"not an XML name", top.get(), "1a b", -10001},
      {"flat clip", flatTop.get(), "a", -10012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each Create must throw; codeOf gives the code it threw.
    EXPECT_EQ(c.code, codeOf([&] { KQTag::Create(c.parent, c.name, nullptr, -1, 0, nullptr, 0); }));
  }
  // A null KQStringBuffer pointer selects the other Create overload, which the const char* cases
  // in the table cannot reach.
  EXPECT_EQ(-10006, codeOf([&] { KQTag::Create(top.get(), noName, nullptr, -1, 0, nullptr, 0); }));
  EXPECT_EQ("", shape(top->getNode().get())) << "nothing added";
  // The flat clip is a separate clip, so its top tag does not count here. Failed creations leave
  // no tag object behind.
  EXPECT_EQ(1, clip->getUseCount()) << "only the top tag object lives";
}

// ---- Navigation -------------------------------------------------------------------------------------

TEST_F(TagTest, NavigationWalksTreeShapesInBothForms) {
  struct Case {
    const char* contents;
    const char* walked;
  } cases[] = {
      {"", ""},
      {"<a/>", "a"},
      {"<a/><b/><c/>", "a b c"},
      {"<a><b><c/></b></a>", "a(b(c))"},
      {"<a><vclipblob md5=\"X\"/><b/><vclipdata/><c/></a><d/>", "a(b c) d"},
      {"<a><vclipblob md5=\"X\"/></a>", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    // Each case opens a fresh stored clip, so no case sees another case's changes.
    OpenClip tree = storedClip(c.contents, KQClip::kTreeMode);
    OpenTag top = topOf(tree.get());
    EXPECT_EQ(c.walked, walk(top.get()));
  }
}

TEST_F(TagTest, ParentAndPreviousSibling) {
  OpenClip clip = storedClip("<a/><vclipblob/><b><c/></b>", KQClip::kTreeMode);
  OpenTag top = topOf(clip.get());
  EXPECT_EQ(nullptr, top->GetParent()) << "the top tag has no parent";
  OpenTag a(top->GetFirstChild());
  // GetSibling moves past the blob element to b.
  OpenTag b(a->GetSibling());
  EXPECT_EQ("b", nameOf(b.get())) << "the blob element between is skipped";
  OpenTag prev(b->GetPrevSibling());
  EXPECT_EQ("a", nameOf(prev.get()));
  EXPECT_EQ(nullptr, a->GetPrevSibling());
  OpenTag parent(a->GetParent());
  EXPECT_TRUE(parent->isTopTag());
  OpenTag c(b->GetFirstChild());
  OpenTag cParent(c->GetParent());
  EXPECT_EQ("b", nameOf(cParent.get()));
  // Seven tags are alive: top, a, b, prev, parent, c and cParent. Each navigation call makes a new
  // object even for an element already held, such as prev for a or parent for the top.
  EXPECT_EQ(7, clip->getUseCount());
}

// ---- Copy ----------------------------------------------------------------------------------------------

TEST_F(TagTest, CopyOptionsAndTheTopTag) {
  OpenClip clip = storedClip("<a k=\"v\"><vclipblob md5=\"B1\" size=\"1\"/><b/></a><t/>", KQClip::kTreeMode);
  OpenTag top = topOf(clip.get());
  OpenTag a(top->GetFirstChild());
  OpenTag t(a->GetSibling());
  struct Case {
    int options;
    const char* shape;
  } cases[] = {{0, "a"}, {1, "a(#)"}, {2, "a(b)"}, {3, "a(# b)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    OpenTag copy(a->Copy(t.get(), c.options));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isCopiedTag());
    EXPECT_EQ(c.shape, shape(t->getNode().get()));
    KQStringBuffer value;
    copy->GetStringAttribute("k", value);
    // The attribute k is carried over under every option.
    EXPECT_STREQ("v", value.toStringConst());
    // The copy is deleted each round, so t is empty again and the shape holds only the current
    // copy.
    copy.release()->Delete();
  }
  // Option 4, outside the two bits, is refused.
  EXPECT_EQ(-10006, codeOf([&] { a->Copy(t.get(), 4); }));
  EXPECT_EQ(-10012, codeOf([&] { top->Copy(t.get(), 1); }));
  EXPECT_EQ(nullptr, top->Copy(t.get(), 2)) << "the top tag's children are copied, no tag for it";
  // With the top tag's children a and t, the copy of a brings b but not the blob under option 2.
  // The copy of t brings t as it was, empty, before a's copy was placed in it.
  EXPECT_EQ("a(b) t", shape(t->getNode().get())) << "t itself is copied, its new copy of a is not";
}

TEST_F(TagTest, ACopyRecordsTheBlobsOfItsTargetForTheNextWrite) {
  OpenClip clip = storedClip("<a><vclipblob md5=\"B1\" size=\"1\"/><b><c/></b></a><t/>", KQClip::kTreeMode);
  OpenTag top = topOf(clip.get());
  OpenTag a(top->GetFirstChild());
  OpenTag t(a->GetSibling());
  int count = 0;
  // The ids are read once before the copy, so only the growth that the copy causes is checked.
  ArrayTemplate<char>* ids = clip->GetContext()->getPreAssociatedBlobIDs(count);
  const int before = ids == nullptr ? 0 : ids->size();
  // The top tag's copy yields no tag: the target a is examined, and its
  // first child b below it (walked while the clip's lock is held).
  EXPECT_EQ(nullptr, top->Copy(a.get(), 2));
  ids = clip->GetContext()->getPreAssociatedBlobIDs(count);
  ASSERT_NE(nullptr, ids);
  // Exactly one id is added: the md5 of the blob element inside the target a.
  ASSERT_EQ(before + 1, ids->size());
  EXPECT_STREQ("B1", (*ids)[before]);
  EXPECT_EQ(3, clip->getUseCount()) << "the walk closed what it opened";
}

TEST_F(TagTest, ACopyIntoItsOwnSubtreeCopiesEachChildOnce) {
  OpenClip clip = storedClip("<a><b/><c/></a>", KQClip::kTreeMode);
  OpenTag top = topOf(clip.get());
  OpenTag a(top->GetFirstChild());
  OpenTag b(a->GetFirstChild());
  OpenTag copy(a->Copy(b.get(), 2));
  // The children are taken before the copy is inserted. The new a inside b holds b and c as they
  // were, with b empty, and does not hold itself.
  EXPECT_EQ("a(b(a(b c)) c)", shape(top->getNode().get()));
}

TEST_F(TagTest, ChildrenCopiedEarlierAreCopiedAgain) {
  // b is itself a copy: a later copy of a must still take b and c.
  OpenClip clip = storedClip("<a/><s><b/></s><x/>", KQClip::kTreeMode);
  OpenTag top = topOf(clip.get());
  OpenTag a(top->GetFirstChild());
  OpenTag s(a->GetSibling());
  OpenTag x(s->GetSibling());
  OpenTag b(s->GetFirstChild());
  // This makes the new b a copied tag inside a, and c is added after it.
  OpenTag bCopy(b->Copy(a.get(), 2));
  OpenTag c = add(a.get(), "c");
  OpenTag aCopy(a->Copy(x.get(), 2));
  EXPECT_EQ("a(b c) s(b) x(a(b c))", shape(top->getNode().get()));
}

TEST_F(TagTest, CopiesBetweenTwoClipsInBothDirectionsFromTwoThreads) {
  OpenClip first = storedClip("<a><b/></a>", KQClip::kTreeMode);
  OpenClip second = storedClip("<p><q/></p>", KQClip::kTreeMode);
  OpenTag firstTop = topOf(first.get());
  OpenTag secondTop = topOf(second.get());
  OpenTag a(firstTop->GetFirstChild());
  OpenTag p(secondTop->GetFirstChild());
  constexpr int kRounds = 40;
  auto copyMany = [](KQTag* from, KQTag* to) {
    for (int i = 0; i < kRounds; ++i) {
      // Each copy is closed at once with Close(1, 1), so at the end only the two tops and a and p
      // remain open.
      from->Copy(to, 2)->Close(1, 1);
    }
  };
  // Each thread copies from one clip into the other in the opposite direction, so the test
  // finishes only if neither thread is left waiting on the other for good.
  std::future<void> there = std::async(std::launch::async, copyMany, a.get(), secondTop.get());
  std::future<void> back = std::async(std::launch::async, copyMany, p.get(), firstTop.get());
  there.get();
  back.get();
  OpenTag count(secondTop->GetFirstChild());
  int copies = 0;
  while (count) {
    // Only copies of a directly under the second top are counted. The original p there is not a,
    // so it does not add to the count.
    copies += nameOf(count.get()) == "a" ? 1 : 0;
    count.reset(count->GetSibling());
  }
  EXPECT_EQ(kRounds, copies);
  // The two uses are firstTop and a, and for the second clip secondTop and p; no copy object
  // stayed open.
  EXPECT_EQ(2, first->getUseCount());
  EXPECT_EQ(2, second->getUseCount());
}

// ---- Delete, close and the write lock -----------------------------------------------------------------

TEST_F(TagTest, DeleteRemovesTheSubtreeAndTheObject) {
  OpenClip clip = storedClip("<a><b/></a><vclipblob/><c/>", KQClip::kTreeMode);
  OpenTag top = topOf(clip.get());
  OpenTag a(top->GetFirstChild());
  const long long before = clip->GetSizeEstimate();
  // The least count is taken before the delete, while the node still exists.
  const long long removed = KQClipDescriptor::leastCountedSize(a->getNode().get());
  // release gives the object to Delete, so the OpenTag does not hand it back a second time.
  a.release()->Delete();
  // The blob element between a and c stays in place.
  EXPECT_EQ("# c", shape(top->getNode().get()));
  EXPECT_EQ(1, clip->mModified);
  EXPECT_EQ(before - removed, clip->GetSizeEstimate()) << "the subtree's least count taken off";
  EXPECT_EQ(2 * (1 + 3), removed) << "<a/> and <b/>";
  EXPECT_EQ(1, clip->getUseCount());
  // With mBusy set, GetFirstChild returns the blob element that navigation otherwise skips. The
  // flag is cleared right after, so later calls navigate normally.
  top->mBusy = 1;
  OpenTag blob(top->GetFirstChild());
  top->mBusy = 0;
  EXPECT_EQ(-10025, codeOf([&] { blob->Delete(); })) << "a reserved element is read-only";
}

// Deleting a tag, creating one and copying one to another clip (a move)
// cost the same in a clip of many tags as in one of few: the size estimate is
// never counted again from the whole tree, and it never falls below what
// it counted for what stays, so the limit still holds.
TEST_F(TagTest, ChangesAfterADeleteNeverCountTheWholeTree) {
  const int kFewTags = 3;
  const int kManyTags = 500;
  // Running the same steps with 3 and with 500 tags shows that the cost does not grow with the
  // tree.
  for (const int count : {kFewTags, kManyTags}) {
    SCOPED_TRACE(count);
    OpenClip clip = newClip();
    OpenClip other = newClip();
    OpenTag top = topOf(clip.get());
    OpenTag otherTop = topOf(other.get());
    for (int i = 0; i < count; ++i) {
      const std::string name = "t" + std::to_string(i);
      add(top.get(), name.c_str())->SetAttribute("value", name.c_str(), 0);
    }
    // Both the recount counters and the estimates are taken after setup, so only the moves and
    // re-creations below are measured.
    const long long recounts[] = {clip->GetSizeEstimateRecounts(), other->GetSizeEstimateRecounts()};
    const long long estimates[] = {clip->GetSizeEstimate(), other->GetSizeEstimate()};
    // The first, middle and last tag are tried. For 500 tags these are t0, t250 and t499; for 3
    // tags they are t0, t1 and t2.
    for (const int i : {0, count / 2, count - 1}) {
      const std::string name = "t" + std::to_string(i);
      OpenTag found(top->GetFirstChild());
      // The names are unique, so this search finds the one tag even after earlier rounds
      // re-created tags at the end of the list.
      while (nameOf(found.get()) != name) {
        found.reset(found->GetSibling());
      }
      // Moved to the other clip and back, deleted and made anew.
      OpenTag moved(found->Copy(otherTop.get(), 0));
      found.release()->Delete();
      OpenTag back(moved->Copy(top.get(), 0));
      moved.release()->Delete();
      back.release()->Delete();
      // The tag comes back with the same name and attribute, so the content matches the setup
      // again.
      add(top.get(), name.c_str())->SetAttribute("value", name.c_str(), 0);
    }
    EXPECT_EQ(recounts[0], clip->GetSizeEstimateRecounts());
    EXPECT_EQ(recounts[1], other->GetSizeEstimateRecounts());
    // The clips hold what they held before, so the estimates may not be
    // lower.
    EXPECT_LE(estimates[0], clip->GetSizeEstimate());
    EXPECT_LE(estimates[1], other->GetSizeEstimate());
  }
}

// An estimate that a delete shrank and that stands over the limit is
// counted from the tree before a change is refused; one that stands over it
// by the tree's count too still refuses.
TEST_F(TagTest, AShrunkEstimateOverTheLimitIsCountedBeforeAChangeIsRefused) {
  OpenClip clip = newClip();
  OpenTag top = topOf(clip.get());
  // The create and delete leave an estimate that a delete has shrunk, which is the case tested
  // here.
  add(top.get(), "gone").release()->Delete();
  // This adds max minus the current estimate plus one. An estimate E therefore becomes exactly one
  // over the limit, at max + 1.
  clip->IncSizeEstimate(static_cast<long>(KQClipDescriptor::kMaxSizeEstimate - clip->GetSizeEstimate() + 1));
  const long long recounts = clip->GetSizeEstimateRecounts();
  // The over-limit estimate is recounted from the tree, which now holds nothing, so the change
  // goes through.
  EXPECT_EQ(0, codeOf([&] { add(top.get(), "kept"); }));
  EXPECT_EQ(recounts + 1, clip->GetSizeEstimateRecounts());
  EXPECT_LT(clip->GetSizeEstimate(), KQClipDescriptor::kMaxSizeEstimate);

  clip->IncSizeEstimate(static_cast<long>(KQClipDescriptor::kMaxSizeEstimate - clip->GetSizeEstimate() + 1));
  // No delete has shrunk the estimate since that recount, so being over the limit refuses the
  // change without a new count.
  EXPECT_EQ(-10026, codeOf([&] { add(top.get(), "refused"); })) << "not shrunk since the count";
  EXPECT_EQ("kept", shape(top->getNode().get()));
}

TEST_F(TagTest, ALiveTagKeepsTheClipOpen) {
  OpenClip clip = newClip();
  OpenTag top = topOf(clip.get());
  // Close fails while the top tag object lives, and the count stays 1.
  EXPECT_NE(0, codeOf([&] { clip->Close(1); }));
  EXPECT_EQ(1, clip->getUseCount());
  top.reset();
  EXPECT_EQ(0, clip->getUseCount());
}

TEST_F(TagTest, ASecondWriteLockFromOneThreadFailsAndKeepsTheFirst) {
  OpenClip clip = storedClip("<a/>", KQClip::kTreeMode);
  OpenTag top = topOf(clip.get());
  OpenTag a(top->GetFirstChild());
  a->lockWrite();
  EXPECT_FALSE(KQTag::isTagClosed(a.get()));
  EXPECT_EQ(-10205, codeOf([&] { a->lockWrite(); }));
  EXPECT_EQ(1, a->hasWriteLock());
  // The context is kept before the reset, because the tag object is gone after it.
  KQTagContext* context = a->GetContext();
  a.reset();
  EXPECT_EQ(1, context->isTagClosed()) << "closing released the lock";
  OpenTag again(top->GetFirstChild());
  // A new tag on the same element can take the lock again, which shows the earlier lock was
  // released.
  again->lockWrite();
  again->unlockWrite();
}

// ---- Attributes -----------------------------------------------------------------------------------------

TEST_F(TagTest, TypedAttributesAndTheirTexts) {
  OpenClip clip = newClip();
  OpenTag top = topOf(clip.get());
  OpenTag tag = add(top.get(), "t");
  tag->SetAttribute("long", -5L);
  // Unsigned char values are stored as "true" and "false", while the text "True" keeps its
  // capital.
  tag->SetAttribute("yes", static_cast<unsigned char>(1));
  tag->SetAttribute("no", static_cast<unsigned char>(0));
  tag->SetAttribute("text", "True", 0);
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {{"long", "-5"}, {"yes", "true"}, {"no", "false"}, {"text", "True"}};
  for (const Case& c : cases) {
    KQStringBuffer value;
    tag->GetStringAttribute(c.name, value);
    EXPECT_STREQ(c.text, value.toStringConst()) << c.name;
  }
  EXPECT_EQ(-5, tag->GetLongAttribute("long"));
  EXPECT_TRUE(tag->GetBoolAttribute("yes"));
  EXPECT_FALSE(tag->GetBoolAttribute("no"));
  EXPECT_EQ(-10001, codeOf([&] { tag->GetBoolAttribute("long"); }));
  // Only the exact texts are read as bools, so "True" and a number are both refused.
  EXPECT_EQ(-10001, codeOf([&] { tag->GetBoolAttribute("text"); }));
  EXPECT_EQ(-10006, codeOf([&] { tag->GetLongAttribute("text"); }));
  EXPECT_EQ(-10018, codeOf([&] { tag->GetLongAttribute("absent"); }));
  // The count is four, and index 1 gives "yes", so indices follow the order of setting. Index 4
  // equals the count and is refused with a different code than a negative index.
  EXPECT_EQ(4, tag->GetNumAttributes());
  KQStringBuffer name, value;
  tag->GetIndexAttribute(1, name, value);
  EXPECT_STREQ("yes", name.toStringConst());
  EXPECT_EQ(-10018, codeOf([&] { tag->GetIndexAttribute(4, name, value); }));
  EXPECT_EQ(-10006, codeOf([&] { tag->GetIndexAttribute(-1, name, value); }));
}

TEST_F(TagTest, DoublesAsTextAndBack) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {100, "100.0"},
      {0, "0.0"},
      {0.001, "0.00100000000000000002"},
      {-2, "-2.0000000000000000000e+00"},
      {std::nan(""), "NaN"},
      {HUGE_VAL, "+Inf"},
      {-HUGE_VAL, "-Inf"},
  };
  for (const Case& c : cases) {
    KQStringBuffer text;
    // The expected texts fix the format per value: some whole numbers gain ".0", and -2 comes out
    // in exponent form.
    KQTag::formatDouble(c.value, text);
    EXPECT_STREQ(c.text, text.toStringConst());
  }
  OpenClip clip = newClip();
  OpenTag top = topOf(clip.get());
  OpenTag tag = add(top.get(), "t");
  struct Read {
    const char* text;
    double value;
  } reads[] = {{"-INF", -HUGE_VAL}, {"+inf", HUGE_VAL}, {"abc", 0}, {"2.25", 2.25}};
  for (const Read& r : reads) {
    tag->SetAttribute("d", r.text, 0);
    EXPECT_EQ(r.value, tag->GetDoubleAttribute("d")) << r.text;
  }
  tag->SetAttribute("d", "nan", 0);
  // NaN never compares equal to itself, so it is checked with isnan outside the table.
  EXPECT_TRUE(std::isnan(tag->GetDoubleAttribute("d")));
}

TEST_F(TagTest, AttributeRefusals) {
  OpenClip clip = storedClip("<a/><vclipblob k=\"v\"/>", KQClip::kTreeMode);
  OpenTag top = topOf(clip.get());
  OpenTag a(top->GetFirstChild());
  KQXMLTagPtr blobNode = top->getNode()->GetLastChild();
  // The tag is built straight on the last child node, because navigation never returns the blob
  // element.
  OpenTag reserved(new KQTag(blobNode, clip.get(), "tx", -1));
  OpenClip flat = storedClip("<a/>", KQClip::kFlatMode);
  OpenTag flatTop = topOf(flat.get());
  KQStringBuffer value;
  KQStringBuffer k("k");
  struct Case {
    const char* what;
    // std::function lets lambdas of different types share one table.
    std::function<void()> operation;
    int code;
  } cases[] = {
      {"null name", [&] { a->SetAttribute(nullptr, "v", 0); }, -10006},
      {"empty name", [&] { a->SetAttribute("", "v", 0); }, -10001},
      {"bad name", [&] { a->SetAttribute("a b", "v", 0); }, -10001},
      {"null value", [&] { a->SetAttribute("k", static_cast<const char*>(nullptr), 0); }, -10006},
      {"reserved set", [&] { reserved->SetAttribute("k", "w", 0); }, -10025},
      {"reserved read", [&] { reserved->GetStringAttribute("k", value); }, -10012},
      {"reserved remove", [&] { reserved->RemoveAttribute(&k); }, -10025},
      {"reserved name", [&] { reserved->GetTagName(value); }, -10012},
      {"rename reserved", [&] { a->SetTagName("vclipz"); }, -10012},
      {"rename null", [&] { a->SetTagName(nullptr); }, -10006},
      {"flat set", [&] { flatTop->SetAttribute("k", "v", 0); }, -10012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reserved writes give one code, while reserved reads and name access give another.
    EXPECT_EQ(c.code, codeOf(c.operation));
  }
}

TEST_F(TagTest, ReplacingAndRemovingKeepTheSizeEstimateTrue) {
  OpenClip clip = newClip();
  OpenTag top = topOf(clip.get());
  OpenTag tag = add(top.get(), "t");
  const long long start = clip->GetSizeEstimate();
  tag->SetAttribute("k", "12345", 0);
  // The estimate grows by 10: 1 for the name "k", 4, and 5 for the value "12345".
  EXPECT_EQ(start + 1 + 4 + 5, clip->GetSizeEstimate());
  tag->SetAttribute("k", "12", 0);
  // Replacing the value with "12" gives 1 + 4 + 2 = 7.
  EXPECT_EQ(start + 1 + 4 + 2, clip->GetSizeEstimate()) << "the old value left the estimate";
  KQStringBuffer k("k"), absent("absent");
  tag->RemoveAttribute(&k);
  EXPECT_EQ(start, clip->GetSizeEstimate());
  clip->mModified = 0;
  tag->RemoveAttribute(&absent);
  // Removing an absent attribute still marks the clip modified and leaves the estimate unchanged.
  EXPECT_EQ(1, clip->mModified) << "an absent attribute is no error";
  EXPECT_EQ(start, clip->GetSizeEstimate());
}

TEST_F(TagTest, RenamingATag) {
  OpenClip clip = newClip();
  OpenTag top = topOf(clip.get());
  OpenTag tag = add(top.get(), "t");
  tag->SetTagName("renamed");
  EXPECT_EQ("renamed", nameOf(tag.get()));
  EXPECT_EQ(-10001, codeOf([&] { tag->SetTagName("no spaces"); }));
}

long stalledPrepare(KQStreamInfo* info) {
  // This prepare step reports success with zero bytes to transfer, so the stream never delivers
  // data.
  info->mTransferLen = 0;
  return 0;
}

TEST_F(TagTest, AStreamValueIsReadUpToItsLengthAndAStalledStreamIsRefused) {
  OpenClip clip = newClip();
  OpenTag top = topOf(clip.get());
  OpenTag tag = add(top.get(), "t");
  blobstreams::StSourceStream source("abcdefgh");
  // Only the first 5 of the 8 source bytes are stored.
  tag->SetAttribute("s", source.get(), 5, 0);
  KQStringBuffer value;
  tag->GetStringAttribute("s", value);
  EXPECT_STREQ("abcde", value.toStringConst());
  blobstreams::StSourceStream shortSource("xy");
  tag->SetAttribute("s", shortSource.get(), 5, 0);
  tag->GetStringAttribute("s", value);
  EXPECT_STREQ("xy", value.toStringConst()) << "the stream ended first";
  // The length -1 is refused whatever the stream holds.
  EXPECT_EQ(-10006, codeOf([&] { tag->SetAttribute("s", shortSource.get(), -1, 0); }));
  KQBasicGenericStream* stalled = KQStreams::createCustomStream(stalledPrepare, nullptr, nullptr, nullptr, nullptr,
                                                                nullptr);
  stalled->init();
  // A stream that gives no bytes is refused with a nonzero code. The test itself initializes and
  // closes that stream.
  EXPECT_NE(0, codeOf([&] { tag->SetAttribute("s", stalled, 5, 0); }));
  stalled->close();
  tag->GetStringAttribute("s", value);
  EXPECT_STREQ("xy", value.toStringConst()) << "the value stays";
}

}  // namespace
