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
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "KQAPI_Access.h"
#include "KVL_XSet.h"
#include "KVL_XSystem.h"
#include "StKQHandle.h"
#include "TestFiles.h"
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

// The peer and its store.
class XSetStorePeer {
public:
  static constexpr const char* kProfile = "xsetuser";
  static constexpr const char* kSecret = "XS3tSecret";

  // clipCreate: a test cluster that answers the clip-create exchange, so
  // that each new clip carries a return packet of its own.
  explicit XSetStorePeer(XSetPeer kind, bool clipCreate = false) : mKind(kind) {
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
    } else {
      testcluster::ClusterConfig config;
      config.clusterId = "xset-store";
      config.report.metadataVersion = "1.0";
      config.report.clipCreate = clipCreate;
      config.profiles = {testcluster::Profile{kProfile, kSecret}};
      mCluster.reset(new testcluster::TestCluster(config));
    }
  }

  XSetPeer kind() const { return mKind; }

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
  XSetPeer mKind;
  std::unique_ptr<testsupport::TempDir> mStore;
  std::string mName;
  std::unique_ptr<testsupport::ScopedEnv> mStoreVariable;
  std::unique_ptr<testsupport::ScopedEnv> mNameVariable;
  std::unique_ptr<testsupport::ScopedEnv> mProfiles;
  std::unique_ptr<testcluster::TestCluster> mCluster;
};

// The XSet with its insides reachable.
class XSetUnderTest : public KVL_XSet {
public:
  using KVL_XSet::KVL_XSet;
  using KVL_XSet::mBindingClipID;
  using KVL_XSet::mContext;
  using KVL_XSet::mNonbindingClipID;
  using KVL_XSet::mSyntheticFieldMap;
  using KVL_XSet::mXUID;
  using KVL_XSet::writeClip;

  void writeBinding() { writeClip(getClipByBinding(true), mBindingClipID, KVL_ClipType::kBindingClip, true); }
  void writeNonbinding(bool recordPrevious) {
    writeClip(getClipByBinding(false), mNonbindingClipID, KVL_ClipType::kNonbindingClip, recordPrevious);
  }
  // Replaces the binding clip by the stored clip id, opened afresh.
  void adoptBindingClip(const std::string& id) {
    StKQClip opened(KQAPI_Access::KQClip_Open(getPool(), id.c_str()));
    KQAPI_Access::KQClip_Close(mBindingClip);
    mBindingClip = opened.release();
    strncpy(mBindingClipID, id.c_str(), kClipIDSize - 1);
    mBindingClipID[kClipIDSize - 1] = '\0';
  }
};

struct XSetStoreRetire {
  void operator()(VIM_HandleObject* object) const { object->retire(); }
};

// An XSystem connected to the peer (the core gives a lost connection up at
// once) and an XSet in "unrestricted" mode on it; both retired in order.
class XSetStoreCase {
public:
  explicit XSetStoreCase(XSetPeer peer, bool clipCreate = false) : mPeer(peer, clipCreate) {}

  void open() {
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", 0);
    mXSystem.reset(new KVL_XSystem());
    mXSystem->connect(mPeer.connection().c_str());
    ASSERT_TRUE(mXSystem->isAuthenticated());
    mXSet.reset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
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
