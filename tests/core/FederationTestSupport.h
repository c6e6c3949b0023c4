// Federations of the client over the clusters of a test-cluster set on
// loopback: every member is probed when it is built, so each becomes an
// active member when its cluster reports a federation version. The fixture
// restores the process-wide settings the federation reads.
#ifndef CORE_TESTS_FEDERATIONTESTSUPPORT_H
#define CORE_TESTS_FEDERATIONTESTSUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Cluster.h"
#include "ClusterTestSupport.h"
#include "KQFederatedCluster.h"
#include "KQStringBuffer.h"
#include "KQTransactionContext.h"
#include "ProbeTestSupport.h"
#include "ThreadWaits.h"
#include "testcluster/ClusterSet.h"

namespace federationtest {

// A federation whose member list and collocation tests can reach.
class TestFederation : public KQFederatedCluster {
public:
  using KQFederatedCluster::KQFederatedCluster;

  // The member at a position of the published list.
  ClusterInterface* member(int position) const { return (*mMemberList.load())[position]; }
  int memberCount() const { return mMemberList.load()->size(); }
  // Replaces the collocation of a clip's tags; empty: none is needed.
  std::function<void(const ClusterInterface* member)> collocation;

protected:
  void collocateTags(KQClipContext& clipContext, const ClusterInterface* target,
                     const MigrateTagInterface* migrator) override {
    if (collocation) {
      collocation(target);
    } else {
      KQFederatedCluster::collocateTags(clipContext, target, migrator);
    }
  }
};

// The federation of the set's clusters at the given indexes, the first the
// primary member, as a discovery of that first cluster would list them.
inline std::unique_ptr<TestFederation> federationOf(testcluster::ClusterSet& set, const std::vector<size_t>& indexes) {
  std::unique_ptr<Cluster> first = clustertest::probedCluster(set.cluster(indexes.at(0)));
  std::vector<KQStringBuffer> lists;
  for (size_t index : indexes) {
    lists.emplace_back(set.cluster(index).connectionString().c_str());
  }
  return std::unique_ptr<TestFederation>(
      new TestFederation(first.release(), lists.data(), static_cast<int>(lists.size())));
}

// The requests of a family and type (testcluster::kAny: any) a test
// cluster received, in order.
inline std::vector<testcluster::RecordedPacket> requests(testcluster::TestCluster& testCluster, int32_t family,
                                                         int32_t type) {
  std::vector<testcluster::RecordedPacket> out;
  for (const testcluster::RecordedPacket& packet : testCluster.received()) {
    if (packet.messageId() == family && (type == testcluster::kAny || packet.requestType() == type)) {
      out.push_back(packet);
    }
  }
  return out;
}

// Holds the next request of a family and type at a test cluster, on the
// connection's thread, until the test releases it (or the gate ends), so
// that a test acts while a client waits for the answer.
class StRequestGate {
public:
  StRequestGate(testcluster::TestCluster& cluster, int32_t family, int32_t type)
      : mArrivedFuture(mArrived.get_future()), mReleased(mRelease.get_future().share()) {
    std::shared_future<void> released = mReleased;
    std::promise<void>* arrived = &mArrived;
    cluster.addRule(testcluster::Rule::on(family, type).alter([arrived, released](testcluster::WirePacket&) {
      arrived->set_value();
      released.wait();
    }));
  }
  ~StRequestGate() { release(); }
  // True once the request is held.
  bool waitArrived() { return mArrivedFuture.wait_for(testsupport::kHangLimit) == std::future_status::ready; }
  void release() {
    if (!mReleasedOnce) {
      mReleasedOnce = true;
      mRelease.set_value();
    }
  }

  StRequestGate(const StRequestGate&) = delete;
  StRequestGate& operator=(const StRequestGate&) = delete;

private:
  std::promise<void> mArrived;
  std::future<void> mArrivedFuture;
  std::promise<void> mRelease;
  std::shared_future<void> mReleased;
  bool mReleasedOnce = false;
};

class FederationTest : public clustertest::ProbeSettingsTest {
protected:
  ~FederationTest() override { ClusterCloud::SetOpenStrategy(ClusterCloud::kDefaultOpenStrategy); }
};

}  // namespace federationtest

#endif
