// One emulated cluster, apart from any socket: its identity and data.
// Thread-safety: thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testcluster/ClusterConfig.h"
#include "testcluster/Store.h"

namespace testcluster {

class Recorder;

class ClusterEngine {
 public:
  // Opens the store (in memory, or the config's directory). Throws
  // std::invalid_argument for an index or node count outside the limits,
  // StoreError when the store directory cannot be used.
  explicit ClusterEngine(ClusterConfig config);
  ~ClusterEngine();
  ClusterEngine(const ClusterEngine&) = delete;
  ClusterEngine& operator=(const ClusterEngine&) = delete;

  // ---- identity ----
  int index() const { return mIndex; }
  int nodeCount() const { return mNodeCount; }
  std::string nodeHost(int node) const { return testcluster::nodeHost(mIndex, node); }
  const std::string& clusterId() const { return mClusterId; }
  const std::string& name() const { return mName; }

  // ---- data later answers report; changeable while traffic runs ----
  std::vector<Profile> profiles() const;
  // The profile of that name, if the cluster has one.
  std::optional<Profile> findProfile(const std::string& name) const;
  void setProfiles(std::vector<Profile> profiles);
  std::string capabilities() const;
  void setCapabilities(std::string document);
  std::vector<std::string> replicas() const;
  void setReplicas(std::vector<std::string> replicas);
  Federation federation() const;
  void setFederation(Federation federation);

  // Blobs, clip descriptors and the clip index, shared by every node.
  Store& store() { return *mStore; }

  // The log of what the cluster received. Internal to the test cluster.
  Recorder& recorder() { return *mRecorder; }

 private:
  const int mIndex;
  const int mNodeCount;
  const std::string mClusterId;
  const std::string mName;

  mutable std::mutex mDataMutex;  // guards the four members below
  std::vector<Profile> mProfiles;
  std::string mCapabilities;
  std::vector<std::string> mReplicas;
  Federation mFederation;

  std::unique_ptr<Store> mStore;
  std::unique_ptr<Recorder> mRecorder;
};

}  // namespace testcluster
