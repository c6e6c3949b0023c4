// A pool of the client on the emulated cluster (FuzzCluster.h), opened as
// an application opens one, through the internal API, and closed at the end
// of its scope; and what the harnesses read of a pool that opened.
#ifndef FUZZPOOL_H
#define FUZZPOOL_H

#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "FuzzCluster.h"
#include "KQAPITypes.h"
#include "KQAddressArray.h"
#include "KQPool.h"
#include "KQPoolAPI.h"
#include "Refusals.h"

namespace fuzz {

// The fetch time-out the harnesses give queries: a cluster in process has
// answered before it is asked, or will not answer.
constexpr int kFetchTimeoutMillis = 1000;
// Buffer of the texts read of a pool; a longer text comes back cut.
constexpr int kPoolTextSize = 256;

class StPool {
public:
  // Refused: get() is null.
  StPool() : mPool(nullptr) {
    embeddedCluster();
    tolerant([&] { mPool = _KQPool_Open(kConnection); });
  }
  ~StPool() {
    tolerant([&] { _KQPool_Close(mPool); });
  }
  StPool(const StPool&) = delete;
  StPool& operator=(const StPool&) = delete;

  KQPool* get() const { return mPool; }

private:
  KQPool* mPool;
};

// What the probe and the pool information reported, as callers read it:
// each cluster's information (the whole pool's first), its replicas and
// time, and the capabilities the client asks for by name.
inline void readPool(KQPool* pool) {
  int clusters = 0;
  int members = 0;
  tolerant([&] { pool->GetClusterCloud()->GetNumClusters(0, clusters, members); });
  for (int i = -1; i < clusters; ++i) {
    // A pool whose information cannot be had fails every read below the same
    // way, each after a retry.
    const bool read = tolerant([&] {
      ClusterInformation info = pool->GetPoolInfo(i);
      info.getClusterID().strlen();
      info.getClusterName().strlen();
      info.getPoolVersion().strlen();
      KQAddressArray& replicas = info.getReplicaAddresses();
      for (int r = 0; r < replicas.getSize(); ++r) {
        replicas.getConstAddress(r);
      }
    });
    if (!read && i < 0) {
      return;
    }
  }
  char text[kPoolTextSize];
  int length = sizeof text;
  tolerant([&] { _KQPool_GetClusterTime(pool, sizeof text, text, &length, KQ_RETURN_UTF8); });
  static const char* const kCapabilities[][2] = {{"read", "allowed"},
                                                 {"write", "duplicate-detection"},
                                                 {"blobnaming", "supported-schemes"},
                                                 {"retention", "default"},
                                                 {"compliance", "ebr"},
                                                 {"retention-hold", "allowed"},
                                                 {"profile-metadata", "allowed"},
                                                 {"monitor", "allowed"},
                                                 {"deletionlogging", "supported"}};
  for (const auto& capability : kCapabilities) {
    length = sizeof text;
    tolerant([&] { _KQPool_GetCapability(pool, capability[0], capability[1], text, &length); });
  }
  tolerant([&] { supports_pdm(pool); });
}

}  // namespace fuzz

#endif
