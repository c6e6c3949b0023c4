// A descriptor the core writes, read back by the test cluster's own reader
// (testcluster/StoredDescriptor.h): items by section, the tags under the
// content root with their attributes, and their blob elements.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BlobStreamSupport.h"
#include "ClipTestSupport.h"
#include "CloudTestSupport.h"
#include "KQClip.h"
#include "KQPool.h"
#include "KQTag.h"
#include "testcluster/StoredDescriptor.h"
#include "testcluster/TestCluster.h"

namespace {

using cliptest::OpenClip;
using cliptest::OpenPool;

class StoredDescriptorOfCoreClipTest : public clustertest::CloudSettingsTest {
protected:
  // cluster is declared before pool, so it is built first, and its first node's address exists
  // when the pool opens. With retries at 0, each operation is tried once.
  StoredDescriptorOfCoreClipTest() : pool(cliptest::openPool(cluster.node(0).address())) {
    ClusterCloud::SetNumberOfRetries(0);
  }

  testcluster::TestCluster cluster;
  OpenPool pool;
};

TEST_F(StoredDescriptorOfCoreClipTest, TheClusterReadsItemsTagsAndBlobElementsAsTheCoreWroteThem) {
  // It holds every XML-special character, so it must be escaped when written and read back
  // unchanged, both as an item and as an attribute.
  const char kAwkward[] = "a<b>&\"c\"'d'";
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  clip->SetMetaAttribute("type", "xam.binding", "meta");
  clip->SetMetaData("colour", kAwkward);
  KQTag* top = clip->GetTopTag();
  KQTag* field = KQTag::Create(top, "field", nullptr, -1, 0, nullptr, 0);
  // The unsigned char 0 must read back as "false", and 8L as "8".
  field->SetAttribute("read-only", static_cast<unsigned char>(0));
  field->SetAttribute("size", 8L);
  field->SetAttribute("value", kAwkward, 0);
  KQTag* inner = KQTag::Create(field, "inner", nullptr, -1, 0, nullptr, 0);
  KQTag* stream = KQTag::Create(top, "stream", nullptr, -1, 0, nullptr, 0);
  {
    blobstreams::StSourceStream data(std::string("small blob"));
    stream->BlobWrite(*data.get(), 0, -1, -1, 0);
  }
  // Children are closed before their parents, and the top tag last.
  for (KQTag* tag : {stream, inner, field, top}) tag->Close(1, 1);
  const std::string id = clip->Write(nullptr, 0).toString();

  const testcluster::StoredDescriptor stored(cluster.engine().store().get(testcluster::ObjectKind::kDescriptor, id));
  EXPECT_EQ(stored.standardItem("type"), "xam.binding");
  // The meta attribute lands only in the standard section, and the metadata only in custom-meta.
  EXPECT_EQ(stored.item("custom-meta", "type"), std::nullopt);
  EXPECT_EQ(stored.item("custom-meta", "colour"), kAwkward);
  EXPECT_EQ(stored.standardItem("colour"), std::nullopt);
  EXPECT_EQ(stored.standardItem("prev.clip"), "");
  EXPECT_EQ(stored.standardItem("numfiles"), "1");

  const std::vector<testcluster::StoredTag> tags = stored.topLevelTags();
  ASSERT_EQ(tags.size(), 2u) << "the nested tag is not top-level";
  EXPECT_EQ(tags[0].name, "field");
  EXPECT_EQ(tags[0].attributes,
            (std::map<std::string, std::string>{{"read-only", "false"}, {"size", "8"}, {"value", kAwkward}}));
  EXPECT_EQ(tags[0].blobChildren, 0);
  EXPECT_EQ(tags[1].name, "stream");
  EXPECT_EQ(tags[1].blobChildren, 1);
}

}  // namespace
