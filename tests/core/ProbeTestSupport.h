// A transaction factory whose probes record the time-out they were given and
// may play a silent node without waiting, for the tests of the probe loop;
// and a fixture that restores the process-wide probe settings.
#ifndef CORE_TESTS_PROBETESTSUPPORT_H
#define CORE_TESTS_PROBETESTSUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "ClusterCloud.h"
#include "ConnectionManager.h"
#include "KQConnection.h"
#include "KQCore.h"
#include "KQException.h"
#include "TransactionFactory.h"
#include "ZADProbeTransaction.h"

namespace clustertest {

class ProbeRecordingFactory : public TransactionFactory {
public:
  // Called instead of the exchange when set (a silent node throws from it);
  // the real exchange runs otherwise.
  std::function<void()> instead;

  ZADProbeTransaction* createProbeTransaction(Cluster* cluster, KQTransactionContext& context, AccessNode* node,
                                              KQBasicStringBuffer* transactionId, unsigned char lockCluster) override {
    return new Recording(this, cluster, context, transactionId, node, lockCluster);
  }

  std::vector<int> timeouts() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mTimeouts;
  }

private:
  class Recording : public ZADProbeTransaction {
  public:
    Recording(ProbeRecordingFactory* factory, Cluster* cluster, KQTransactionContext& context,
              KQBasicStringBuffer* transactionId, AccessNode* node, unsigned char lockCluster)
        : ZADProbeTransaction(cluster, context, transactionId, node, lockCluster), mFactory(factory) {}
    void run() override {
      {
        std::lock_guard<std::mutex> guard(mFactory->mMutex);
        mFactory->mTimeouts.push_back(getConnection()->GetTimeout());
      }
      if (mFactory->instead) {
        mFactory->instead();
      } else {
        ZADProbeTransaction::run();
      }
    }

  private:
    ProbeRecordingFactory* mFactory;
  };

  std::mutex mMutex;
  std::vector<int> mTimeouts;
};

// What a node that never answers does to a probe, at once.
inline void silentNode() {
  KQSocketException failure(0);
  failure.SetMessage("no answer");
  throw failure;
}

// Restores the probe settings, the transaction factory and the connection
// manager that a test changes.
class ProbeSettingsTest : public testing::Test {
protected:
  ~ProbeSettingsTest() override {
    KQCore::SetUDPTimeoutInMilliseconds(KQCore::kDefaultUDPTimeoutInMilliseconds);
    KQCore::SetUDPRetries(KQCore::kDefaultUDPRetries);
    KQCore::SetUDPRetryTimeoutInMilliseconds(KQCore::kDefaultUDPRetryTimeoutInMilliseconds);
    ClusterCloud::SetProbeTimeLimit(ClusterCloud::kDefaultProbeTimeLimit);
    ClusterCloud::SetNodeSelection(ClusterCloud::kDefaultNodeSelection);
    ClusterCloud::SetClusterNonAvailTime(ClusterCloud::kDefaultClusterNonAvailTime);
    TransactionFactory::SetInstance(nullptr);
    ConnectionManager::SetInstance(nullptr);
  }
  // Short waits for probes that go to real, silent sockets.
  // For a silent node next to nodes that answer: still quick, but long
  // enough that a node answering on a loaded machine (a sanitizer tree at
  // full parallelism) is never taken for a silent one.
  static void mixedProbeWaits() {
    KQCore::SetUDPTimeoutInMilliseconds(kMixedProbeWaitMillis);
    KQCore::SetUDPRetryTimeoutInMilliseconds(kMixedProbeWaitMillis);
  }
  static constexpr int kMixedProbeWaitMillis = 250;
  static void shortProbeWaits() {
    KQCore::SetUDPTimeoutInMilliseconds(20);
    KQCore::SetUDPRetryTimeoutInMilliseconds(30);
  }
  // Installs a recording factory and returns it (the installation owns it).
  static ProbeRecordingFactory* recordProbes() {
    ProbeRecordingFactory* factory = new ProbeRecordingFactory();
    TransactionFactory::SetInstance(nullptr);
    TransactionFactory::SetInstance(factory);
    return factory;
  }
};

}  // namespace clustertest

#endif
