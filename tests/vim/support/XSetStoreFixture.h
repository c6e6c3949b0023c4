// An XSet on a connected XSystem, with the peer's store readable by the
// test: the embedded cluster (its store a directory of the test's own) or a
// test cluster over TCP. What a write put into the store is read back with
// the peer's own reader of descriptors (testcluster::StoredDescriptor), never
// with the client's, so that an item written to the wrong section or a tag in
// the wrong place shows.
//
// Each case runs in a process of its own: the embedded cluster takes its
// store location from the environment when it first starts in the process.
#ifndef XSETSTOREFIXTURE_H
#define XSETSTOREFIXTURE_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KQAPI_Access.h"
#include "KQMD5_Router.h"
#include "KVL_CRC.h"
#include "KVL_XSet.h"
#include "KVL_XSetMaker.h"
#include "KVL_XSystem.h"
#include "StCriticalSection.h"
#include "StKQHandle.h"
#include "TestFiles.h"
#include "testcluster/Capabilities.h"
#include "testcluster/ClipChangeableItems.h"
#include "testcluster/ClipIndex.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Store.h"
#include "testcluster/TestCluster.h"

enum class XSetPeer { kEmbedded, kTestCluster };

inline void PrintTo(XSetPeer peer, std::ostream* out) {
  *out << (peer == XSetPeer::kEmbedded ? "embedded cluster" : "test cluster");
}

inline std::string xsetPeerName(const testing::TestParamInfo<XSetPeer>& info) {
  return info.param == XSetPeer::kEmbedded ? "Embedded" : "TestCluster";
}

// What a peer offers for retention and the pools it reads and deletes in:
// its capability document (on the embedded cluster through
// QDN_CLUSTER_COMPLIANCE), its retention classes,
// and whether its clock is set, to XSetStorePeer::kClockStart: the test
// cluster's then moves when the test moves it, the embedded cluster's stands
// at the start.
struct PeerSwitches {
  testcluster::Capabilities caps;
  std::vector<testcluster::RetentionClass> classes;
  bool clock = false;
};

// A peer that supports and allows retention holds; every other offer as
// the default document.
inline PeerSwitches holdingPeerSwitches() {
  PeerSwitches switches;
  switches.caps.holdSupported(true).holdAllowed(true);
  return switches;
}

// The peer and its store.
class XSetStorePeer {
public:
  static constexpr const char* kProfile = "xsetuser";
  static constexpr const char* kSecret = "XS3tSecret";
  // Where a switched clock starts: 2023-11-14 22:13:20 UTC.
  static constexpr int64_t kClockStart = 1700000000000;

  // clipCreate: a test cluster that answers the clip-create exchange, so
  // that each new clip carries a return packet of its own.
  explicit XSetStorePeer(XSetPeer kind, bool clipCreate = false) : XSetStorePeer(kind, nullptr, clipCreate) {}
  // A peer with the switches' offer, classes and clock.
  XSetStorePeer(XSetPeer kind, const PeerSwitches& switches, bool clipCreate = false)
      : XSetStorePeer(kind, &switches, clipCreate) {}

  XSetPeer kind() const { return mKind; }

  // The test cluster's clock; the client learns it from the next answer
  // (XSetStoreCase::setClock and advanceClock ask for one).
  void setClock(int64_t millis) {
    if (clockMoves()) mCluster->engine().setClusterTime(millis);
  }
  void advanceClock(int64_t millis) {
    if (clockMoves()) mCluster->engine().advanceClusterTime(millis);
  }

  // What an XSystem connects with.
  std::string connection() const {
    const std::string credentials = std::string("?name=") + kProfile + "&secret=" + kSecret;
    return (mKind == XSetPeer::kEmbedded ? mName : mCluster->connectionString()) + credentials;
  }

  // The stored descriptor of the clip id; "" when the store has none.
  std::string descriptor(const std::string& id) {
    if (mKind == XSetPeer::kEmbedded) {
      const std::string path = mStore->path() + "/" + mName + "/descriptors/" + id;
      return testsupport::fileExists(path) ? testsupport::readFile(path) : std::string();
    }
    try {
      return mCluster->engine().store().get(testcluster::ObjectKind::kDescriptor, id);
    } catch (const testcluster::StoreError&) {
      return std::string();
    }
  }

  // The clip's changeable items as the cluster keeps them, without their
  // time stamps.
  std::map<std::string, std::string> changeable(const std::string& id) {
    std::map<std::string, std::string> items;
    const std::string prefix = testcluster::kChangeableAttributePrefix;
    const std::string stamp = testcluster::kStampSuffix;
    auto keep = [&](const std::string& name, const std::string& value) {
      if (name.size() >= stamp.size() && name.compare(name.size() - stamp.size(), stamp.size(), stamp) == 0) {
        return;
      }
      items[name] = value;
    };
    if (mKind == XSetPeer::kEmbedded) {
      // Read only, after the write returned, and closed at once: the
      // cluster keeps its own connection to the same index.
      testcluster::ClipIndex index(mStore->path() + "/" + mName + "/index.sqlite");
      if (const std::optional<testcluster::ClipRecord> record = index.find(id)) {
        for (const auto& [name, value] : record->attributes) {
          if (name.rfind(prefix, 0) == 0) {
            keep(name.substr(prefix.size()), value);
          }
        }
      }
    } else {
      for (const auto& [name, value] : testcluster::changeableItems(mCluster->engine(), id)) {
        keep(name, value);
      }
    }
    return items;
  }

  // Puts bytes into the store as the descriptor of id (test cluster only).
  void plant(const std::string& id, const std::string& bytes) {
    ASSERT_EQ(XSetPeer::kTestCluster, mKind) << "the embedded cluster's store is not planted into";
    mCluster->engine().store().put(testcluster::ObjectKind::kDescriptor, id, bytes);
  }

  testcluster::TestCluster* cluster() { return mCluster.get(); }

private:
  XSetStorePeer(XSetPeer kind, const PeerSwitches* switches, bool clipCreate) : mKind(kind) {
    if (kind == XSetPeer::kEmbedded) {
      mStore.reset(new testsupport::TempDir("kqxsetstore"));
      mName = "xset";
      for (char c : mStore->leaf()) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
          mName += c;
        }
      }
      mStoreVariable.reset(new testsupport::ScopedEnv("QDN_CLUSTER_STORE", mStore->path().c_str()));
      mNameVariable.reset(new testsupport::ScopedEnv("QDN_CLUSTER_NAME", mName.c_str()));
      mProfiles.reset(
          new testsupport::ScopedEnv("QDN_CLUSTER_PROFILES", (std::string(kProfile) + ":" + kSecret).c_str()));
      if (switches != nullptr) {
        std::string classes;
        for (const testcluster::RetentionClass& c : switches->classes) {
          classes += (classes.empty() ? "" : ";") + c.name + ":" + std::to_string(c.periodSeconds);
        }
        const std::string start = std::to_string(kClockStart);
        mSwitchVariables.emplace_back(
            new testsupport::ScopedEnv("QDN_CLUSTER_COMPLIANCE", switches->caps.environmentText().c_str()));
        mSwitchVariables.emplace_back(new testsupport::ScopedEnv("QDN_CLUSTER_RETENTION_CLASSES", classes.c_str()));
        mSwitchVariables.emplace_back(
            new testsupport::ScopedEnv("QDN_CLUSTER_TIME", switches->clock ? start.c_str() : nullptr));
      }
    } else {
      testcluster::ClusterConfig config;
      config.clusterId = "xset-store";
      config.report.metadataVersion = "1.0";
      config.report.clipCreate = clipCreate;
      config.profiles = {testcluster::Profile{kProfile, kSecret}};
      if (switches != nullptr) {
        config.capabilities = switches->caps.document();
        config.retentionClasses = switches->classes;
        // The report's time is where the cluster's clock starts.
        config.report.clusterTimeMillis = switches->clock ? kClockStart : 0;
      }
      mCluster.reset(new testcluster::TestCluster(config));
    }
  }
  bool clockMoves() const {
    EXPECT_EQ(XSetPeer::kTestCluster, mKind) << "only the test cluster's clock is moved while it runs";
    return mKind == XSetPeer::kTestCluster;
  }

  XSetPeer mKind;
  std::unique_ptr<testsupport::TempDir> mStore;
  std::string mName;
  std::unique_ptr<testsupport::ScopedEnv> mStoreVariable;
  std::unique_ptr<testsupport::ScopedEnv> mNameVariable;
  std::unique_ptr<testsupport::ScopedEnv> mProfiles;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> mSwitchVariables;
  std::unique_ptr<testcluster::TestCluster> mCluster;
};

// The XSet with its insides reachable.
class XSetUnderTest : public KVL_XSet {
public:
  using KVL_XSet::KVL_XSet;
  // findTag as the XSet's own operations call it: under the container
  // mutex, so that threads walking the clips' tags never meet.
  KQTag* findTagLocked(const char* name, bool* binding) {
    Lock lock(mMutex);
    return findTag(name, binding);
  }
  using KVL_XSet::mAutoDeletePolicyValueInvalid;
  using KVL_XSet::mBindingClipID;
  using KVL_XSet::mContext;
  using KVL_XSet::mImportedXUID;
  using KVL_XSet::mJob;
  using KVL_XSet::mMappingClipID;
  using KVL_XSet::mNonbindingClipID;
  using KVL_XSet::mPolicyManager;
  using KVL_XSet::mRetentionPolicyValueInvalid;
  using KVL_XSet::mShredPolicyValueInvalid;
  using KVL_XSet::mSyntheticFieldMap;
  using KVL_XSet::mXUID;
  using KVL_XSet::writeClip;

  // The clip writes as the commit makes them: under the commit mutex.
  void writeBinding() {
    StCriticalSection writes(getCommitMutexPtr());
    writeClip(getClipByBinding(true), mBindingClipID, KVL_ClipType::kBindingClip, true);
  }
  void writeNonbinding(bool recordPrevious) {
    StCriticalSection writes(getCommitMutexPtr());
    writeClip(getClipByBinding(false), mNonbindingClipID, KVL_ClipType::kNonbindingClip, recordPrevious);
  }
  void writeNonbindingClipUpdate() {
    StCriticalSection writes(getCommitMutexPtr());
    KVL_XSet::writeNonbindingClipUpdate();
  }
  // The commit's policy step (event state, base-enabled flag, state read
  // back), then both clips written as a dirty commit writes them; the XSet
  // is then resident and clean.
  void commitPolicies() {
    mPolicyManager->applyEventRetentionState();
    mPolicyManager->writeBindingBaseRetentionEnabledFlag();
    mPolicyManager->readRetentionState(getClipByBinding(true));
    if (hasNonBindingClip()) {
      writeNonbinding(false);
    }
    writeBinding();
    mContext->notResident = false;
    mContext->resetDirtyState();
  }
  // The XUID of this system that names the binding clip as last written.
  KVL_XUID bindingXUID() const { return KVL_XUID(mBindingClipID, true); }
  // A valid XUID of another vendor (01 02 03) with payload.
  static KVL_XUID foreignXUID(const std::string& payload) {
    unsigned char bytes[KVL_XUID::kXUIDSize] = {0, 1, 2, 3, 0};
    const int length = KVL_XUID::kHeaderSize + static_cast<int>(payload.size());
    bytes[5] = static_cast<unsigned char>(length);
    std::memcpy(bytes + KVL_XUID::kHeaderSize, payload.data(), payload.size());
    const uint16_t crc = crcFast(bytes, length);
    bytes[6] = static_cast<unsigned char>(crc >> 8);
    bytes[7] = static_cast<unsigned char>(crc & 0xFF);
    return KVL_XUID(reinterpret_cast<const char*>(bytes), false);
  }
  // As an open: the stored binding clip afresh, read by a new manager.
  void reopen() {
    adoptBindingClip(std::string(mBindingClipID));
    mPolicyManager.reset(new KVL_XSet_PolicyManager(this));
    mPolicyManager->readRetentionState(getClipByBinding(true));
  }
  // Replaces the binding clip by the stored clip id, opened afresh.
  void adoptBindingClip(const std::string& id) {
    StKQClip opened(KQAPI_Access::KQClip_Open(getPool(), id.c_str()));
    // The index's handles keep the old clip in use.
    mFieldTags.forget();
    KQAPI_Access::KQClip_Close(mBindingClip);
    mBindingClip = opened.release();
    strncpy(mBindingClipID, id.c_str(), kClipIDSize - 1);
    mBindingClipID[kClipIDSize - 1] = '\0';
  }
};

// The content address the loaded digest gives bytes stored as a
// descriptor: the id a planted descriptor is found under, with the
// discriminator of a written one.
inline std::string xsetStoreAddressOf(const std::string& bytes) {
  void* context = KQMD5_Router::createContext();
  EXPECT_NE(nullptr, context);
  KQMD5_Router::update(context, bytes.data(), static_cast<unsigned int>(bytes.size()), false);
  char text[KVL_XSet::kClipIDSize] = {};
  KQMD5_Router::complete(context, 'e', text, sizeof(text), false);
  KQMD5_Router::deleteContext(context, false);
  return text;
}

struct XSetStoreRetire {
  void operator()(VIM_HandleObject* object) const { object->retire(); }
};
// An XSet a test opened, retired when the test lets it go.
using OpenedXSet = std::unique_ptr<XSetUnderTest, XSetStoreRetire>;

// The deletion switches an XSet takes, each with the hidden stored field its
// value lives in.
struct XSetDeletionSwitch {
  const char* name;
  const char* hidden;
};
inline constexpr XSetDeletionSwitch kXSetDeletionSwitches[] = {
    {".xset.deletion.autodelete", "kvlorvala.hidden.xset.deletion.autodelete"},
    {".xset.deletion.shred", "kvlorvala.hidden.xset.deletion.shred"},
};

// An XSystem connected to the peer (the core gives a lost connection up at
// once) and an XSet in "unrestricted" mode on it; both retired in order.
class XSetStoreCase {
public:
  explicit XSetStoreCase(XSetPeer peer, bool clipCreate = false) : mPeer(peer, clipCreate) {}
  XSetStoreCase(XSetPeer peer, const PeerSwitches& switches, bool clipCreate = false)
      : mPeer(peer, switches, clipCreate) {}

  void open() {
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", 0);
    mXSystem.reset(new KVL_XSystem());
    // As the entry layer makes XSystems: XSets are made by the XSet's maker.
    mXSystem->setXSetFactory(&KVL_XSetMaker::instance());
    mXSystem->connect(mPeer.connection().c_str());
    ASSERT_TRUE(mXSystem->isAuthenticated());
    mXSet.reset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
  }
  // An XSet opened on the case's XSystem as an application's open or copy
  // would; the caller lets it go before close().
  OpenedXSet openXSet(const KVL_XUID& xuid, const char* mode, bool copy = false) {
    return OpenedXSet(new XSetUnderTest(mXSystem.get(), xuid, mode, copy));
  }
  // Sets or moves the test cluster's clock, and lets the client read it
  // from one pool-information answer.
  void setClock(int64_t millis) {
    mPeer.setClock(millis);
    readClusterTime();
  }
  void advanceClock(int64_t millis) {
    mPeer.advanceClock(millis);
    readClusterTime();
  }
  void readClusterTime() {
    KQPoolInfo info{};
    KQAPI_Access::KQPool_GetPoolInfoStructure(mXSystem->getPool(), &info);
  }
  void close() {
    mXSet.reset();
    mXSystem.reset();
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", mRetries);
  }

  const int mRetries = KQAPI_Access::KQPool_GetGlobalOption("retrycount");
  XSetStorePeer mPeer;
  std::unique_ptr<KVL_XSystem, XSetStoreRetire> mXSystem;
  std::unique_ptr<XSetUnderTest, XSetStoreRetire> mXSet;
};

// A case on each peer.
class XSetStoreTest : public testing::TestWithParam<XSetPeer>, protected XSetStoreCase {
protected:
  XSetStoreTest() : XSetStoreCase(GetParam()) {}
  void SetUp() override { open(); }
  void TearDown() override { close(); }
};

#endif
