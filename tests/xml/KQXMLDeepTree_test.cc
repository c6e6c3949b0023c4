// Trees far deeper than any call stack could follow: release, search, level
// and writing must all work without recursion.
#include <gtest/gtest.h>

#include <climits>

#include "KQStreams.h"
#include "KQXMLTag.h"
#include "KQXMLWriter.h"

namespace {

const int kDepth = 1000000;

// A chain root -> t -> t -> ... of kDepth tags below the root; returns the
// deepest tag.
KQXMLTag* buildChain(KQXMLTagPtr& root) {
  KQXMLTag* parent = root.get();
  for (int i = 0; i < kDepth; ++i) {
    KQXMLTagPtr child(KQXMLTag::createKQXMLTag("t", 0, i));
    parent->addChild(child, 0);
    parent = child.get();
  }
  return parent;
}

}  // namespace

TEST(KQXMLDeepTreeTest, MillionLevelsAreSearchedWrittenAndReleased) {
  KQXMLTagPtr root(KQXMLTag::createKQXMLTag("r", 0, 0));
  KQXMLTag* deepest = buildChain(root);
  deepest->SetAttributeValue("id", "bottom");
  KQXMLTagPtr sibling(KQXMLTag::createKQXMLTag("s", 1, 0));
  deepest->GetParent()->addChild(sibling, 0);

  EXPECT_EQ(deepest, root->searchTag("T", "id", "bottom").get());
  EXPECT_TRUE(root->searchTag("missing", nullptr, nullptr).isNull());
  EXPECT_EQ(SHRT_MAX, deepest->GetLevel());

  KQBasicGenericStream* sink = KQStreams::createNullStream();
  sink->init();
  KQXMLWriter writer(sink);
  writer.writeTagTree(root, 0);
  // Declaration; kDepth - 1 "<t>\n" and "</t>\n" pairs, the deepest
  // '<t id="bottom"/>\n' and its sibling "<s/>\n".
  const KQLong declaration = 55;
  const KQLong expected = declaration + (kDepth - 1) * (4 + 5) + 17 + 5;
  EXPECT_EQ(expected, sink->GetStreamPos());
  sink->close();

  sibling = nullptr;
  root = nullptr;  // frees the chain; a recursive release would overflow the stack
}

TEST(KQXMLDeepTreeTest, ReleasingAClonedSpineKeepsTheSharedChain) {
  KQXMLTagPtr root(KQXMLTag::createKQXMLTag("r", 0, 0));
  buildChain(root);
  KQXMLTagPtr copy = root;
  copy.makeUnique();
  root = nullptr;
  // The chain now hangs only from the copy.
  EXPECT_STREQ("t", copy->GetFirstChild()->GetName());
  copy = nullptr;
}
