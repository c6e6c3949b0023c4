// Clouds over the test clusters for the cloud and factory tests: a fixture
// that puts every class-wide setting back, a cloud that records the clusters
// it makes, and readers of what a cloud holds.
#ifndef CORE_TESTS_CLOUDTESTSUPPORT_H
#define CORE_TESTS_CLOUDTESTSUPPORT_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "KQAddress.h"
#include "ProbeTestSupport.h"
#include "StClusterLock.h"

namespace clustertest {

// The pool a cloud belongs to is only carried along by the cloud.
inline const KQPool* somePool() {
  static char pool;
  return reinterpret_cast<const KQPool*>(&pool);
}

// The cluster id the cluster reported, "" while none.
inline std::string idOf(ClusterInterface* cluster) {
  StClusterLock guard(cluster, 1);
  return cluster->getClusterInfo()->getClusterID().toStringConst();
}

// The ids of the listed clusters, in list order.
inline std::vector<std::string> listedIds(ClusterCloud& cloud) {
  std::vector<std::string> ids;
  int clusters = 0;
  int members = 0;
  cloud.GetNumClusters(0, clusters, members);
  for (int i = 0; i < clusters; ++i) {
    ids.push_back(idOf(cloud.selectClusterByIndex(i)));
  }
  return ids;
}

inline std::vector<unsigned int> listedStates(ClusterCloud& cloud) {
  std::vector<unsigned int> states;
  int clusters = 0;
  int members = 0;
  cloud.GetNumClusters(0, clusters, members);
  for (int i = 0; i < clusters; ++i) {
    states.push_back(cloud.selectClusterByIndex(i)->getClusterState());
  }
  return states;
}

inline bool availableAt(ClusterCloud& cloud, int index) {
  ClusterInterface* cluster = cloud.selectClusterByIndex(index);
  StClusterLock guard(cluster, 1);
  return cluster->getAvailability();
}

// Puts back every setting the cloud reads.
class CloudSettingsTest : public ProbeSettingsTest {
protected:
  ~CloudSettingsTest() override {
    ClusterCloud::SetOpenStrategy(ClusterCloud::kDefaultOpenStrategy);
    ClusterCloud::SetNumberOfRetries(ClusterCloud::kDefaultRetryCount);
    ClusterCloud::SetRetryInterval(ClusterCloud::kGrowingRetrySleep);
    ClusterCloud::SetMulticlusterReadStrategy(ClusterCloud::kReplicationStrategy);
    ClusterCloud::SetMulticlusterWriteStrategy(ClusterCloud::kPrimaryOnlyStrategy);
    ClusterCloud::SetMulticlusterDeleteStrategy(ClusterCloud::kPrimaryOnlyStrategy);
    ClusterCloud::SetMulticlusterExistsStrategy(ClusterCloud::kFailoverStrategy);
    ClusterCloud::SetMulticlusterQueryStrategy(ClusterCloud::kFailoverStrategy);
    ClusterCloud::SetMulticlusterReadClusters(ClusterCloud::kAllClusters);
    ClusterCloud::SetMulticlusterWriteClusters(ClusterCloud::kPrimaryClusterOnly);
    ClusterCloud::SetMulticlusterDeleteClusters(ClusterCloud::kPrimaryClusterOnly);
    ClusterCloud::SetMulticlusterExistsClusters(ClusterCloud::kAllClusters);
    ClusterCloud::SetMulticlusterQueryClusters(ClusterCloud::kAllClusters);
  }
  // Adds a cluster for the address text, probing it.
  static int add(ClusterCloud& cloud, const std::string& address, long reference = 0) {
    KQAddress node(address.c_str());
    return cloud.addCluster(&node, reference, 1, 1, 0);
  }
};

// A cloud whose clusters the test can follow: each one made is recorded,
// and destructions are counted. A cluster told to federate answers a
// federation update with a stand-in federation that owns it.
class TrackingCloud : public ClusterCloud {
public:
  class Tracked;

  // Stands for a federation: holds its first member and deletes it.
  class StandInFederation : public Cluster {
  public:
    explicit StandInFederation(Cluster* first) : Cluster(0), mFirst(first) {}
    Cluster* first() const { return mFirst.get(); }

  private:
    std::unique_ptr<Cluster> mFirst;
  };

  class Tracked : public Cluster {
  public:
    Tracked(TrackingCloud& cloud, unsigned char xamMode)
        : Cluster(xamMode), mCloud(cloud), mDestroyed(cloud.destroyed) {}
    ~Tracked() override { ++*mDestroyed; }
    // Answered without the cloud mutex, or the update throws.
    ClusterInterface* updateFederationVersion(KQTransactionContext&, ArrayTemplate<ClusterInterface>&) override {
      mCloud.getCloudMutex()->assertUnlocked();
      if (federate) {
        return new StandInFederation(this);
      }
      return this;
    }
    bool federate = false;

  private:
    TrackingCloud& mCloud;
    std::shared_ptr<std::atomic<int>> mDestroyed;
  };

  // The cloud closes the references with the credential module.
  explicit TrackingCloud(const long* refs = nullptr, int count = 0) : ClusterCloud(refs, count, somePool(), 0) {}
  ~TrackingCloud() override = default;

  std::vector<Tracked*> made() {
    std::lock_guard<std::mutex> guard(mMadeMutex);
    return mMade;
  }

  // Outlives the cloud: its clusters go after the tracking part of it.
  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);

protected:
  Cluster* makeCluster(unsigned char xamMode) override {
    Tracked* cluster = new Tracked(*this, xamMode);
    std::lock_guard<std::mutex> guard(mMadeMutex);
    mMade.push_back(cluster);
    return cluster;
  }

private:
  std::mutex mMadeMutex;
  std::vector<Tracked*> mMade;
};

}  // namespace clustertest

#endif
