/*
 * Builds and owns up to kMaxClusters TestCluster instances and sets up federations among them. The
 * count-based constructor makes identical configs and passes them to the vector constructor, which
 * checks the limit and numbers each cluster. federate builds one Federation from the chosen
 * members and gives it to those members only, while every other cluster gets an empty one.
 */
#include "testcluster/ClusterSet.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace testcluster {

namespace {

std::vector<ClusterConfig> alike(int clusterCount, int nodesPerCluster, uint16_t port) {
  if (clusterCount < 0) throw std::invalid_argument("negative cluster count");
  std::vector<ClusterConfig> configs(static_cast<size_t>(clusterCount));
  for (ClusterConfig& c : configs) {
    c.nodeCount = nodesPerCluster;
    c.port = port;
  }
  return configs;
}

}  // namespace

ClusterSet::ClusterSet(std::vector<ClusterConfig> configs) {
  if (configs.size() > static_cast<size_t>(kMaxClusters)) {
    throw std::invalid_argument(std::to_string(configs.size()) + " clusters, at most " + std::to_string(kMaxClusters));
  }
  for (size_t i = 0; i < configs.size(); ++i) {
    // The position overwrites any index in the config, so cluster(i) is always the cluster made
    // from configs[i].
    configs[i].index = static_cast<int>(i);
    mClusters.push_back(std::make_unique<TestCluster>(std::move(configs[i])));
  }
}

ClusterSet::ClusterSet(int clusterCount, int nodesPerCluster, uint16_t port)
    : ClusterSet(alike(clusterCount, nodesPerCluster, port)) {}

TestCluster& ClusterSet::cluster(size_t index) {
  if (index >= mClusters.size()) throw std::out_of_range("no cluster " + std::to_string(index));
  return *mClusters[index];
}

void ClusterSet::federate(int32_t version, const std::vector<size_t>& members) {
  Federation federation{version, {}};
  for (size_t index : members) {
    // An out-of-range index throws here, before any engine is changed. A duplicate index adds that
    // member twice.
    TestCluster& member = cluster(index);
    federation.members.push_back(FederationMember{member.clusterId(), member.connectionString()});
  }
  for (size_t c = 0; c < mClusters.size(); ++c) {
    const bool in = std::find(members.begin(), members.end(), c) != members.end();
    // A cluster left out loses any earlier federation. For example, federate(3, {0,2}) on three
    // clusters gives clusters 0 and 2 version 3 with two members, and cluster 1 gets an empty
    // Federation.
    mClusters[c]->engine().setFederation(in ? federation : Federation{});
  }
}

void ClusterSet::stop() {
  for (auto& c : mClusters) c->stop();
}

}  // namespace testcluster
