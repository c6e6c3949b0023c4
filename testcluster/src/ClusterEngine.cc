#include "testcluster/ClusterEngine.h"

#include <stdexcept>

#include "Recorder.h"

namespace testcluster {

namespace {

const ClusterConfig& checked(const ClusterConfig& config) {
  if (config.index < 0 || config.index >= kMaxClusters) {
    throw std::invalid_argument("cluster index " + std::to_string(config.index) + " out of range");
  }
  if (config.nodeCount < 1 || config.nodeCount > kMaxNodes) {
    throw std::invalid_argument("node count " + std::to_string(config.nodeCount) + " out of range");
  }
  return config;
}

}  // namespace

std::string nodeHost(int cluster, int node) {
  if (cluster < 0 || cluster >= kMaxClusters || node < 0 || node >= kMaxNodes) {
    throw std::out_of_range("no loopback address for node " + std::to_string(node) + " of cluster " +
                            std::to_string(cluster));
  }
  return "127.0." + std::to_string(cluster) + "." + std::to_string(node + 1);
}

ClusterEngine::ClusterEngine(ClusterConfig config)
    : mIndex(checked(config).index),
      mNodeCount(config.nodeCount),
      mClusterId(config.clusterId.empty() ? "testcluster-" + std::to_string(config.index) : config.clusterId),
      mName(config.name.empty() ? "Test cluster " + std::to_string(config.index) : config.name),
      mProfiles(std::move(config.profiles)),
      mCapabilities(std::move(config.capabilities)),
      mReplicas(std::move(config.replicas)),
      mFederation(std::move(config.federation)),
      mStore(config.storeDirectory.empty() ? Store::inMemory() : Store::inDirectory(config.storeDirectory)),
      mRecorder(std::make_unique<Recorder>()) {}

ClusterEngine::~ClusterEngine() = default;

std::vector<Profile> ClusterEngine::profiles() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mProfiles;
}

std::optional<Profile> ClusterEngine::findProfile(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  for (const Profile& p : mProfiles) {
    if (p.name == name) return p;
  }
  return std::nullopt;
}

void ClusterEngine::setProfiles(std::vector<Profile> profiles) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  mProfiles = std::move(profiles);
}

std::string ClusterEngine::capabilities() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mCapabilities;
}

void ClusterEngine::setCapabilities(std::string document) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  mCapabilities = std::move(document);
}

std::vector<std::string> ClusterEngine::replicas() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mReplicas;
}

void ClusterEngine::setReplicas(std::vector<std::string> replicas) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  mReplicas = std::move(replicas);
}

Federation ClusterEngine::federation() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mFederation;
}

void ClusterEngine::setFederation(Federation federation) {
  std::lock_guard<std::mutex> lock(mDataMutex);
  mFederation = std::move(federation);
}

}  // namespace testcluster
