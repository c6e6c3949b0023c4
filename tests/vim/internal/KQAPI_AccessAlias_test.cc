// What alias clips need of the call layer and of the peers: the pool lists
// of the capabilities "read" and "delete" as both peers offer them; a clip
// raw-opened from a descriptor under an alias id that the cluster stores
// under exactly that id with exactly those bytes; and the call layer's rows
// for the content address of a stream, the pool a write goes to and the
// test-mode exemption, each with its start and end lines and its failures
// converted.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AccessQdnPool.h"
#include "AliasDescriptor.h"
#include "KQAPI_Access.h"
#include "KQClip.h"
#include "KQClipIDAPI.h"
#include "KQCore.h"
#include "KQError.h"
#include "KQStringBuffer.h"
#include "LogCapture.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"
#include "VIM_TestStatus.h"
#include "../support/XSetStoreFixture.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/TestCluster.h"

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

// The address of a stream's bytes computed as a clip's is the address the
// core stores a clip with those descriptor bytes under (and the peer's own
// digest of them); the stream is where it was, and a shorter length covers
// fewer bytes.
TEST(AccessAliasTest, TheClipAddressOfAStreamIsTheAddressOfAClipWithItsBytes) {
  XSetStoreCase store(XSetPeer::kTestCluster);
  store.open();
  std::string id;
  {
    StKQClip clip(KQAPI_Access::KQClip_Create(store.mXSystem->getPool(), "addressed"));
    KQAPI_Access::KQClip_SetDescriptionAttribute(clip.get(), "purpose", "the address of its bytes");
    char written[kContentAddressTextSize] = {};
    KQAPI_Access::KQClip_Write(clip.get(), written, 1);
    id = written;
  }
  const std::string descriptor = store.mPeer.descriptor(id);
  ASSERT_FALSE(descriptor.empty());
  std::vector<char> bytes(descriptor.begin(), descriptor.end());
  AccessQdnStream stream(KQAPI_Access::KQStream_CreateBufferForInput(bytes.data(), bytes.size()));
  for (const long long length : {static_cast<long long>(bytes.size()), -1LL}) {
    SCOPED_TRACE(length);
    LogCapture log(KQLogging::LEVEL_LOG, KQLogging::API);
    char address[kContentAddressTextSize] = {};
    KQAPI_Access::KQStream_CalcClipID(stream.get(), length, address);
    EXPECT_EQ(id.substr(0, testcluster::kContentAddressLength), address);
    EXPECT_EQ(testcluster::contentAddress(descriptor, testcluster::kClipKind), address);
    EXPECT_EQ(0, KQAPI_Access::KQStream_GetInfo(stream.get())->mStreamPos) << "the stream is where it was";
    EXPECT_TRUE(log.contains("[KQAPI_Access] Start KQStream_CalcClipID("));
    EXPECT_TRUE(log.contains(std::string("[KQAPI_Access] End KQStream_CalcClipID -> (\"") + address + "\")"));
  }
  char part[kContentAddressTextSize] = {};
  KQAPI_Access::KQStream_CalcClipID(stream.get(), 10, part);
  EXPECT_EQ(testcluster::contentAddress(descriptor.substr(0, 10), testcluster::kClipKind), part);
  store.close();
}

// The pool id of the cloud's write: the one a cluster reports, the default
// pool's (empty) where none is reported.
TEST(AccessAliasTest, ThePoolIDForWriteIsTheOneTheClusterReports) {
  testcluster::ClusterConfig config;
  config.clusterId = "alias-write-pool";
  config.report.metadataVersion = "1.0";
  config.report.poolId = "P1";
  testcluster::TestCluster cluster(config);
  KQPool* reporting = KQAPI_Access::KQPool_Open(cluster.connectionString().c_str());
  ASSERT_NE(nullptr, reporting);
  KQPool* embedded = KQAPI_Access::KQPool_Open("qdn");
  ASSERT_NE(nullptr, embedded);
  for (const auto& [pool, expected] : {std::make_pair(reporting, "P1"), std::make_pair(embedded, "")}) {
    SCOPED_TRACE(expected);
    LogCapture log(KQLogging::LEVEL_LOG, KQLogging::API);
    KQStringBuffer poolID("stale");
    KQAPI_Access::KQPool_GetPoolIDForWrite(pool, poolID);
    EXPECT_STREQ(expected, poolID.toStringConst());
    EXPECT_TRUE(log.contains("[KQAPI_Access] Start KQPool_GetPoolIDForWrite("));
    EXPECT_TRUE(log.contains(std::string("[KQAPI_Access] End KQPool_GetPoolIDForWrite -> (\"") + expected + "\")"));
  }
  KQAPI_Access::KQPool_Close(embedded);
  KQAPI_Access::KQPool_Close(reporting);
}

// In test mode the writer adds its marker item to a descriptor, which then
// is no longer the one raw-opened: an exempt clip is stored with its bytes
// under its own id.
TEST(AccessAliasTest, AnExemptClipIsWrittenWithoutTheTestModeMarker) {
  struct TestMode {
    TestMode() { KQCore::setTestMode(1); }
    ~TestMode() { KQCore::setTestMode(mWas); }
    const unsigned char mWas = KQCore::isTestModeEnabled();
  };
  const std::string descriptor = expectedAliasDescriptor("", kAliasKey);
  const std::string aliasID = expectedAliasID(descriptor);
  XSetStoreCase store(XSetPeer::kTestCluster);
  store.open();
  TestMode testMode;
  for (const bool exempt : {false, true}) {
    SCOPED_TRACE(exempt ? "exempt" : "not exempt");
    std::vector<char> bytes(descriptor.begin(), descriptor.end());
    AccessQdnStream stream(KQAPI_Access::KQStream_CreateBufferForInput(bytes.data(), bytes.size()));
    StKQClip clip(KQAPI_Access::KQClip_RawOpen(store.mXSystem->getPool(), aliasID.c_str(), stream.get()));
    LogCapture log(KQLogging::LEVEL_LOG, KQLogging::API);
    KQAPI_Access::KQClip_SetTestModeExempt(clip.get(), exempt);
    EXPECT_EQ(exempt, clip.get()->mSuppressTestModeItem != 0);
    EXPECT_TRUE(log.contains(std::string("[KQAPI_Access] Start KQClip_SetTestModeExempt(")));
    EXPECT_TRUE(log.contains(std::string(", ") + (exempt ? "true" : "false") + ")"));
    EXPECT_TRUE(log.contains("[KQAPI_Access] End KQClip_SetTestModeExempt"));
    KQAPI_Access::KQClip_SetMutableAttribute(clip.get(), "xam.alias.xuid", kAliasKey);
    char written[kContentAddressTextSize] = {};
    KQAPI_Access::KQClip_Write(clip.get(), written, 1);
    const std::string stored = store.mPeer.descriptor(written);
    if (exempt) {
      EXPECT_EQ(aliasID, written);
      EXPECT_EQ(descriptor, stored);
    } else {
      EXPECT_NE(aliasID, written);
      EXPECT_NE(std::string::npos, stored.find("test.mode")) << stored;
    }
  }
  store.close();
}

// Null handles are refused as the core's API refuses them, and a stream the
// address cannot be read from fails converted; nothing leaves unconverted.
TEST(AccessAliasTest, CoreFailuresArriveConverted) {
  char address[kContentAddressTextSize] = {};
  char out[16] = {};
  AccessQdnStream output(KQAPI_Access::KQStream_CreateBufferForOutput(out, sizeof out));
  KQStringBuffer poolID;
  const struct {
    const char* what;
    std::function<void()> call;
    int status;
  } cases[] = {
      {"CalcClipID without a stream", [&] { KQAPI_Access::KQStream_CalcClipID(nullptr, -1, address); },
       KQ_WRONG_REFERENCE_ERR},
      {"CalcClipID of an output stream", [&] { KQAPI_Access::KQStream_CalcClipID(output.get(), -1, address); },
       KQ_SDK_INTERNAL_ERR},
      {"GetPoolIDForWrite without a pool", [&] { KQAPI_Access::KQPool_GetPoolIDForWrite(nullptr, poolID); },
       KQ_WRONG_REFERENCE_ERR},
      {"SetTestModeExempt without a clip", [] { KQAPI_Access::KQClip_SetTestModeExempt(nullptr, true); },
       KQ_WRONG_REFERENCE_ERR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status, vimStatusOf(c.call));
  }
}

}  // namespace
