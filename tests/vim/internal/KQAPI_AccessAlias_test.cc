// What alias clips need of the call layer and of the peers: the pool lists
// of the capabilities "read" and "delete" as both peers offer them, and a
// clip raw-opened from a descriptor under an alias id that the cluster
// stores under exactly that id with exactly those bytes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AliasDescriptor.h"
#include "KQAPI_Access.h"
#include "KQStringBuffer.h"
#include "VIM_Exceptions.h"
#include "VIM_TestStatus.h"
#include "../support/XSetStoreFixture.h"

namespace {

const char kAliasKey[] = "XUID-OF-ANOTHER-SYSTEM-0123456789";
// Where an alias id has its fixed digits.
const size_t kAliasIDLength = 53;
const size_t kRawWriteDigitAt = 28;
const size_t kTypeDigitAt = 38;

std::string aliasCapabilityOf(KQPool* pool, const char* name, const char* attribute) {
  KQStringBuffer capability(name);
  KQStringBuffer attributeName(attribute);
  KQStringBuffer value;
  KQAPI_Access::KQPool_GetCapability(pool, capability, attributeName, value);
  return value.toStringConst();
}

// Switched, each peer hands the lists out as written; without the switch the
// attribute is not there, which the call layer reports as a missing field.
TEST(AccessAliasPeerTest, BothPeersOfferThePoolListsTheSwitchesSet) {
  PeerSwitches switches;
  switches.caps.readPools("default,P1").deletePools("P1");
  for (const XSetPeer peer : {XSetPeer::kTestCluster, XSetPeer::kEmbedded}) {
    SCOPED_TRACE(peer == XSetPeer::kEmbedded ? "embedded" : "test cluster");
    {
      XSetStoreCase store(peer, switches);
      store.open();
      KQPool* pool = store.mXSystem->getPool();
      EXPECT_EQ("default,P1", aliasCapabilityOf(pool, "read", "pools"));
      EXPECT_EQ("P1", aliasCapabilityOf(pool, "delete", "pools"));
      store.close();
    }
    XSetStoreCase plain(peer, PeerSwitches{});
    plain.open();
    for (const char* capability : {"read", "delete"}) {
      EXPECT_EQ(VIMFieldNotFoundException::kStatus,
                vimStatusOf([&] { aliasCapabilityOf(plain.mXSystem->getPool(), capability, "pools"); }))
          << capability;
      EXPECT_EQ("true", aliasCapabilityOf(plain.mXSystem->getPool(), capability, "allowed")) << capability;
    }
    plain.close();
  }
}

// The mutable items set on the raw-opened clip before its write come with
// it; nothing else is stored.
TEST(AccessAliasPeerTest, ARawOpenedClipIsStoredUnderItsAliasIDWithTheDescriptorsBytes) {
  const std::string descriptor = expectedAliasDescriptor("", kAliasKey);
  ASSERT_EQ(786u + sizeof kAliasKey - 1, descriptor.size());
  const std::string aliasID = expectedAliasID(descriptor);
  ASSERT_EQ(kAliasIDLength, aliasID.size());
  ASSERT_EQ('4', aliasID[kRawWriteDigitAt]);
  ASSERT_EQ('3', aliasID[kTypeDigitAt]);

  XSetStoreCase store(XSetPeer::kTestCluster);
  store.open();
  EXPECT_EQ(aliasID, plantAliasClip(store.mXSystem->getPool(), "", kAliasKey,
                                    {{"xam.alias.clipid", "X1"}, {"xam.alias.xuid", kAliasKey}}));
  EXPECT_EQ(descriptor, store.mPeer.descriptor(aliasID));
  EXPECT_EQ((std::vector<std::string>{aliasID}),
            store.mPeer.cluster()->engine().store().objects().list(testcluster::ObjectKind::kDescriptor));
  const std::map<std::string, std::string> items = store.mPeer.changeable(aliasID);
  EXPECT_EQ("X1", items.at("xam.alias.clipid"));
  EXPECT_EQ(kAliasKey, items.at("xam.alias.xuid"));
  store.close();
}

}  // namespace
