// Several emulated clusters in one process, cluster i on the loopback
// addresses 127.0.i.n, each with its own identity, profiles, store and port
// (one port for all nodes of a cluster). Replica links and federations
// between them are data each cluster carries (ClusterEngine::setReplicas,
// setFederation); connectionString gives what to put there, and federate
// sets a whole federation at once.
// The destructor stops every cluster and joins its threads.
// Thread-safety: thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "testcluster/ClusterConfig.h"
#include "testcluster/TestCluster.h"

namespace testcluster {

class ClusterSet {
public:
  // Starts one cluster per config; config i gets index i whatever it says.
  // Throws std::invalid_argument for more than kMaxClusters, and what a
  // cluster throws when it cannot start.
  explicit ClusterSet(std::vector<ClusterConfig> configs);
  // `clusterCount` clusters of `nodesPerCluster` nodes each; port 0: each
  // cluster picks a free one.
  ClusterSet(int clusterCount, int nodesPerCluster, uint16_t port = 0);
  ClusterSet(const ClusterSet&) = delete;
  ClusterSet& operator=(const ClusterSet&) = delete;

  size_t size() const { return mClusters.size(); }
  TestCluster& cluster(size_t index);

  // Makes the clusters at `members` (indexes into the set) one federation
  // at `version`: each reports the version and every member's cluster id
  // and connection string (a discovery answers with its own nodes first).
  // The set's other clusters are left out of any federation. A member
  // leaves by a second call with a higher version that omits it; a cluster
  // joins likewise. Throws std::out_of_range for an index outside the set.
  void federate(int32_t version, const std::vector<size_t>& members);

  void stop();

private:
  std::vector<std::unique_ptr<TestCluster>> mClusters;
};

}  // namespace testcluster
