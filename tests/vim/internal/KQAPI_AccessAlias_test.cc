// What alias clips need of the call layer and of the peers: the pool lists
// of the capabilities "read" and "delete" as both peers offer them.
#include <gtest/gtest.h>

#include <string>

#include "KQAPI_Access.h"
#include "KQStringBuffer.h"
#include "VIM_Exceptions.h"
#include "VIM_TestStatus.h"
#include "../support/XSetStoreFixture.h"

namespace {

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

}  // namespace
