// Clips written in an XSet clip role on the test cluster: the cluster names
// them (content address, its own discriminator with the raw-write marker
// and the role digit), they are read back and verified under that id, and
// a clip given that discriminator by the client is written under it with
// its own role digit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ClipTestSupport.h"
#include "CloudTestSupport.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "KQTag.h"
#include "testcluster/ClipDiscriminator.h"
#include "testcluster/Digest.h"
#include "testcluster/TestCluster.h"

namespace {

using cliptest::OpenClip;
using cliptest::OpenPool;

constexpr size_t kRoleIdLength = 64;

// A new clip with one tag carrying `text`, in the role ("" for none).
KQClip* roleClipWith(KQPool* pool, const char* role, const char* text) {
  KQClip* clip = KQClip::Create(pool, nullptr);
  clip->GetContext()->mXSetClipRole.strcpy(role);
  KQTag* top = clip->GetTopTag();
  KQTag* field = KQTag::Create(top, "field", nullptr, -1, 0, nullptr, 0);
  field->SetAttribute("value", text, 0);
  field->Close(1, 1);
  top->Close(1, 1);
  return clip;
}

std::string roleClipText(KQClip* clip) {
  KQTag* top = clip->GetTopTag();
  KQTag* field = clip->FetchNext();
  std::string text = "<no tag>";
  if (field != nullptr) {
    KQStringBuffer value;
    field->GetStringAttribute("value", value);
    text = value.toStringConst();
    field->Close(1, 1);
  }
  top->Close(1, 1);
  return text;
}

class ClipRoleIdsTest : public clustertest::CloudSettingsTest {
protected:
  ClipRoleIdsTest() : pool(cliptest::openPool(cluster.node(0).address())) { ClusterCloud::SetNumberOfRetries(0); }

  testcluster::TestCluster cluster;
  OpenPool pool;
};

TEST_F(ClipRoleIdsTest, TheClusterNamesAClipByItsRoleAndItIsReadBackAndVerifiedUnderThatId) {
  struct Case {
    const char* role;
    size_t length;
  } cases[] = {{"", KQObjectGuid::kCALength}, {"1", kRoleIdLength}, {"2", kRoleIdLength}, {"3", kRoleIdLength}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("role '") + c.role + "'");
    OpenClip clip(roleClipWith(pool.get(), c.role, c.role));
    KQClipGuid id = clip->Write(nullptr, 0);
    const std::string text = id.toString();
    ASSERT_EQ(text.size(), c.length);
    if (c.length == kRoleIdLength) {
      EXPECT_EQ(text[testcluster::kClipRoleDigitIndex], c.role[0]);
      EXPECT_EQ(text[testcluster::kRawWriteMarkerIndex] & testcluster::kRawWriteMarkerBit, 0);
    }
    const std::string stored = cluster.engine().store().get(testcluster::ObjectKind::kDescriptor, text);
    EXPECT_EQ(testcluster::contentAddress(stored, testcluster::kClipKind), text.substr(0, KQObjectGuid::kCALength));

    OpenClip reopened(KQClip::Open(pool.get(), id, KQClip::kTreeMode));
    EXPECT_EQ(c.role, roleClipText(reopened.get()));
    EXPECT_STREQ(text.c_str(), reopened->Write(nullptr, 0).toString()) << "an unchanged clip keeps its id";
  }
}

TEST_F(ClipRoleIdsTest, AChangedClipWrittenAgainInItsRoleGetsANewId) {
  OpenClip clip(roleClipWith(pool.get(), "2", "same"));
  const std::string first = clip->Write(nullptr, 0).toString();
  OpenClip twin(roleClipWith(pool.get(), "2", "same"));
  const std::string second = twin->Write(nullptr, 0).toString();
  ASSERT_EQ(second.size(), kRoleIdLength);
  EXPECT_NE(first, second) << "equal bytes, two clips";
}

// How an XSet names its second clip: the discriminator of the first
// cluster-named id, with this clip's own role digit, written raw.
TEST_F(ClipRoleIdsTest, AClipGivenTheDiscriminatorOfAnotherIsWrittenUnderItWithItsOwnRoleDigit) {
  OpenClip nonbinding(roleClipWith(pool.get(), "2", "nonbinding"));
  const std::string guid = nonbinding->Write(nullptr, 0).toString();
  ASSERT_EQ(guid.size(), kRoleIdLength);

  char special[KQClip::kMaxDiscriminatorLength + 1] = {0};
  std::strcpy(special, guid.c_str());
  special[testcluster::kClipRoleDigitIndex] = '1';
  OpenClip binding(roleClipWith(pool.get(), "1", "binding"));
  binding->setSpecialDiscriminator(special);
  KQClipGuid id = binding->Write(nullptr, 0);
  const std::string text = id.toString();
  ASSERT_EQ(text.size(), kRoleIdLength);
  EXPECT_EQ(text.substr(KQObjectGuid::kCALength), std::string(special + KQObjectGuid::kCALength));
  EXPECT_EQ(text[testcluster::kClipRoleDigitIndex], '1');
  OpenClip reopened(KQClip::Open(pool.get(), id, KQClip::kTreeMode));
  EXPECT_EQ("binding", roleClipText(reopened.get()));
}

}  // namespace
