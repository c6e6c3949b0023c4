// Walking the tags of a clip in both forms: the fetch order over a table of
// shapes, the restart by GetTopTag, the end of a walk, the internal walk, the
// totals, and loading a tag's blob children in the flat form.
#include <gtest/gtest.h>

#include <string>

#include "ClipTestSupport.h"
#include "KQClip.h"
#include "KQException.h"
#include "KQTag.h"
#include "KQXMLTag.h"
#include "testcluster/TestCluster.h"

namespace {

using cliptest::codeOf;
using cliptest::nameOf;
using cliptest::OpenClip;
using cliptest::OpenPool;

// The names handed out by fetch (after first, when given), closing each tag.
std::string fetchAll(KQClip* clip, KQTag* first, bool internal = false) {
  // Names are joined by single spaces, and each tag is closed once its name is taken, so the
  // clip's use count falls back. With internal set, the walk advances by InternalFetchNext instead
  // of FetchNext.
  std::string names;
  for (KQTag* tag = first; tag != nullptr; tag = internal ? clip->InternalFetchNext() : clip->FetchNext()) {
    names += (names.empty() ? "" : " ") + nameOf(tag);
    tag->Close(1, 1);
  }
  return names;
}

class ClipFetchTest : public ::testing::Test {
protected:
  // cluster is declared before pool, so it is built first and node 0's address exists when the
  // pool opens.
  ClipFetchTest() : pool(cliptest::openPool(cluster.node(0).address())) {}

  OpenClip stored(const std::string& contents, KQClip::ClipOpenMode mode, const std::string& items = "") {
    // Every stored descriptor carries a refid item, and extra description items come in through
    // items. The bytes are stored on the cluster before Open reads them by id.
    const std::string bytes = "<vcml version=\"3.0\"><vclipdescription><meta name=\"refid\" value=\"R\"/>" + items +
                              "</vclipdescription><vclipcontents>" + contents + "</vclipcontents></vcml>";
    KQClipGuid id = cliptest::storeDescriptor(cluster, bytes);
    return OpenClip(KQClip::Open(pool.get(), id, mode));
  }

  testcluster::TestCluster cluster;
  OpenPool pool;
};

// In tree form GetTopTag hands out the top tag, and FetchNext then starts at the first user tag.
// In flat form GetTopTag already is the first user tag. Per the rows, vclip elements are never
// handed out while children inside them are, and empty contents give an empty walk in both forms.
TEST_F(ClipFetchTest, BothFormsHandOutTheUserTagsInDocumentOrder) {
  struct Case {
    const char* contents;
    const char* fetched;
  } cases[] = {
      {"", ""},
      {"<A><A1/></A><B/>", "A A1 B"},
      {"<a><b><c/></b><d/></a><e/>", "a b c d e"},
      {"<a><vclipblob md5=\"X\"/><vclipdata data=\"\"/><b/></a>", "a b"},
      {"<vclipx><a/></vclipx><b/>", "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    OpenClip tree = stored(c.contents, KQClip::kTreeMode);
    KQTag* top = tree->GetTopTag();
    EXPECT_TRUE(top->isTopTag());
    top->Close(1, 1);
    EXPECT_EQ(c.fetched, fetchAll(tree.get(), tree->FetchNext()));
    EXPECT_EQ(nullptr, tree->FetchNext()) << "the walk stays at its end";
    OpenClip flat = stored(c.contents, KQClip::kFlatMode);
    EXPECT_EQ(c.fetched, fetchAll(flat.get(), flat->GetTopTag())) << "flat";
    EXPECT_EQ(nullptr, flat->FetchNext());
  }
}

TEST_F(ClipFetchTest, GetTopTagRestartsTheWalk) {
  for (KQClip::ClipOpenMode mode : {KQClip::kTreeMode, KQClip::kFlatMode}) {
    SCOPED_TRACE(mode);
    OpenClip clip = stored("<A><A1/></A><B/>", mode);
    KQTag* first = clip->GetTopTag();
    // Tree form needs the extra FetchNext to move past the top tag, so that both forms start the
    // comparison at A.
    if (mode == KQClip::kTreeMode) {
      first->Close(1, 1);
      first = clip->FetchNext();
    }
    EXPECT_EQ("A A1 B", fetchAll(clip.get(), first));
    first = clip->GetTopTag();
    if (mode == KQClip::kTreeMode) {
      first->Close(1, 1);
      first = clip->FetchNext();
    }
    EXPECT_EQ("A A1 B", fetchAll(clip.get(), first)) << "again from A";
    // fetchAll closed every tag it handed out, so the count is back at 0.
    EXPECT_EQ(0, clip->getUseCount());
  }
}

TEST_F(ClipFetchTest, TheInternalWalkIsIndependent) {
  OpenClip tree = stored("<a/><b/>", KQClip::kTreeMode);
  // a stays open across both internal walks, and the user walk afterwards still resumes after a.
  KQTag* a = tree->FetchNext();
  // Open itself walked the tags for their blobs: every user of the
  // internal walk starts it afresh.
  tree->resetInternalFetchNext();
  EXPECT_EQ("a b", fetchAll(tree.get(), tree->InternalFetchNext(), true));
  tree->resetInternalFetchNext();
  EXPECT_EQ("a b", fetchAll(tree.get(), tree->InternalFetchNext(), true));
  EXPECT_EQ("b", fetchAll(tree.get(), tree->FetchNext()));
  a->Close(1, 1);
  OpenClip flat = stored("<a/>", KQClip::kFlatMode);
  // A flat clip gives no internal walk at all.
  EXPECT_EQ(nullptr, flat->InternalFetchNext());
}

TEST_F(ClipFetchTest, FirstAndRootTags) {
  OpenClip tree = stored("<a/>", KQClip::kTreeMode);
  KQTag* first = tree->GetFirstTag();
  EXPECT_EQ("a", nameOf(first));
  first->Close(1, 1);
  KQTag* root = tree->GetRootTag();
  EXPECT_TRUE(root->isTopTag());
  root->Close(1, 1);
  OpenClip flat = stored("<a/>", KQClip::kFlatMode);
  // A flat clip has no root tag to hand out and raises -10012.
  EXPECT_EQ(-10012, codeOf([&] { flat->GetRootTag(); }));
  first = flat->GetFirstTag();
  EXPECT_EQ("a", nameOf(first));
  first->Close(1, 1);
}

TEST_F(ClipFetchTest, TotalsAreReadOrCounted) {
  const std::string contents = "<a><vclipblob md5=\"X\" size=\"7\"/></a><b/>";
  OpenClip tree = stored(contents, KQClip::kTreeMode);
  // With no numtags item, tree form counts for itself: a and b make 2, with one blob of size 7.
  EXPECT_EQ(2, tree->GetNumTags()) << "counted: the item is missing";
  EXPECT_EQ(1, tree->GetNumBlobs());
  EXPECT_EQ(7, tree->GetTotalSize());
  OpenClip flat = stored(contents, KQClip::kFlatMode);
  // Flat form cannot count, so without the item GetNumTags raises -10018.
  EXPECT_EQ(-10018, codeOf([&] { flat->GetNumTags(); }));
  OpenClip withItems = stored(contents, KQClip::kTreeMode, "<meta name=\"numtags\" value=\"9\"/>");
  EXPECT_EQ(9, withItems->GetNumTags()) << "an unchanged clip believes its item";
  // Once mModified is set, the clip ignores the stored numtags item and counts again, giving 2.
  withItems->mModified = 1;
  EXPECT_EQ(2, withItems->GetNumTags());
}

TEST_F(ClipFetchTest, AFlatClipLoadsTheBlobChildrenOfATagOnRequest) {
  OpenClip flat =
      stored("<a><vclipblob md5=\"X\" size=\"1\"/><vclipblob md5=\"Y\" size=\"2\"/></a><b/>", KQClip::kFlatMode);
  KQTag* a = flat->GetTopTag();
  // LoadBlobTags attaches both blob children under a's node and returns 1, and the walk then
  // continues with b.
  EXPECT_EQ(1, flat->LoadBlobTags(a));
  int blobs = 0;
  for (KQXMLTag* child = a->getNode()->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    ++blobs;
  }
  EXPECT_EQ(2, blobs);
  EXPECT_EQ("b", fetchAll(flat.get(), flat->FetchNext())) << "the walk goes on after the loaded tag";
  a->Close(1, 1);
}

}  // namespace
