/*
 * Process-wide settings shared by every ClusterCloud, kept as atomics so any thread can read or
 * change one without a lock. Each starts from its class default. For read, delete, exists and
 * query, the strategy and cluster-set pairs are read by the selection code on every call, so a
 * change takes effect on the next selection. Write and delete strategies reject failover. The
 * attribute limit is clamped at zero. The embedding size is the smaller of two settings. Every
 * other setter stores its value unchecked.
 */
#include "ClusterCloud.h"

#include "ClusterInterface.h"
#include "KQException.h"

std::atomic<int> ClusterCloud::sRetryCount{ClusterCloud::kDefaultRetryCount};
std::atomic<int> ClusterCloud::sRetrySleep{ClusterCloud::kGrowingRetrySleep};
std::atomic<int> ClusterCloud::sClusterNonAvailTime{ClusterCloud::kDefaultClusterNonAvailTime};
std::atomic<int> ClusterCloud::sProbeTimeLimit{ClusterCloud::kDefaultProbeTimeLimit};
std::atomic<int> ClusterCloud::sNodeSelectionAlgo{ClusterCloud::kDefaultNodeSelection};
std::atomic<int> ClusterCloud::sOpenStrategy{ClusterCloud::kDefaultOpenStrategy};
// Defaults: reads use replication over all clusters; writes and deletes use the primary only;
// exists and query fail over across all clusters.
std::atomic<int> ClusterCloud::sMulticlusterReadStrategy{ClusterCloud::kReplicationStrategy};
std::atomic<int> ClusterCloud::sMulticlusterWriteStrategy{ClusterCloud::kPrimaryOnlyStrategy};
std::atomic<int> ClusterCloud::sMulticlusterDeleteStrategy{ClusterCloud::kPrimaryOnlyStrategy};
std::atomic<int> ClusterCloud::sMulticlusterExistsStrategy{ClusterCloud::kFailoverStrategy};
std::atomic<int> ClusterCloud::sMulticlusterQueryStrategy{ClusterCloud::kFailoverStrategy};
std::atomic<int> ClusterCloud::sMulticlusterReadClusters{ClusterCloud::kAllClusters};
std::atomic<int> ClusterCloud::sMulticlusterWriteClusters{ClusterCloud::kPrimaryClusterOnly};
std::atomic<int> ClusterCloud::sMulticlusterDeleteClusters{ClusterCloud::kPrimaryClusterOnly};
std::atomic<int> ClusterCloud::sMulticlusterExistsClusters{ClusterCloud::kAllClusters};
std::atomic<int> ClusterCloud::sMulticlusterQueryClusters{ClusterCloud::kAllClusters};
std::atomic<int> ClusterCloud::sAttribLimit{ClusterCloud::kDefaultAttribLimit};
std::atomic<int> ClusterCloud::sEmbeddedThreshold{ClusterCloud::kDefaultEmbeddedDataThreshold};

namespace {

// A failover strategy throws KQOutOfBoundsException with code 0 and no message before the store,
// so the previous setting stays.
void refuseFailover(std::atomic<int>& setting, int strategy) {
  if (strategy == ClusterCloud::kFailoverStrategy) {
    KQOutOfBoundsException failure(0);
    KQ_THROW_LOGGED(failure);
  }
  setting.store(strategy);
}

}  // namespace

// Either pointer may be null, and that value is skipped. The two values are loaded separately, so
// a concurrent change can leave a pair from different moments.
void ClusterCloud::GetRetryParams(int* count, int* sleep) {
  if (count != nullptr) {
    *count = sRetryCount.load();
  }
  if (sleep != nullptr) {
    *sleep = sRetrySleep.load();
  }
}

int ClusterCloud::GetNumberOfRetries() { return sRetryCount.load(); }

void ClusterCloud::SetNumberOfRetries(int value) { sRetryCount.store(value); }

int ClusterCloud::GetRetryInterval() { return sRetrySleep.load(); }

void ClusterCloud::SetRetryInterval(int value) { sRetrySleep.store(value); }

int ClusterCloud::GetClusterNonAvailTime() { return sClusterNonAvailTime.load(); }

void ClusterCloud::SetClusterNonAvailTime(int value) { sClusterNonAvailTime.store(value); }

int ClusterCloud::GetProbeTimeLimit() { return sProbeTimeLimit.load(); }

void ClusterCloud::SetProbeTimeLimit(int value) { sProbeTimeLimit.store(value); }

int ClusterCloud::GetNodeSelection() { return sNodeSelectionAlgo.load(); }

void ClusterCloud::SetNodeSelection(int value) { sNodeSelectionAlgo.store(value); }

int ClusterCloud::GetEmbeddedDataThreshold() { return sEmbeddedThreshold.load(); }

void ClusterCloud::SetEmbeddedDataThreshold(int value) { sEmbeddedThreshold.store(value); }

int ClusterCloud::GetOpenStrategy() { return sOpenStrategy.load(); }

void ClusterCloud::SetOpenStrategy(int value) { sOpenStrategy.store(value); }

int ClusterCloud::GetAttribLimit() { return sAttribLimit.load(); }

// A negative limit is stored as 0. Example: -5 becomes 0.
void ClusterCloud::SetAttribLimit(int bytes) { sAttribLimit.store(bytes < 0 ? 0 : bytes); }

// The smaller of the two limits. Example: threshold 100 and limit 64 give 64. With the limit at 0,
// nothing may be embedded.
int ClusterCloud::GetMaxAllowableSizeToEmbed() {
  int threshold = GetEmbeddedDataThreshold();
  int limit = GetAttribLimit();
  return threshold < limit ? threshold : limit;
}

int ClusterCloud::GetMulticlusterReadStrategy() { return sMulticlusterReadStrategy.load(); }

void ClusterCloud::SetMulticlusterReadStrategy(int strategy) { sMulticlusterReadStrategy.store(strategy); }

int ClusterCloud::GetMulticlusterWriteStrategy() { return sMulticlusterWriteStrategy.load(); }

void ClusterCloud::SetMulticlusterWriteStrategy(int strategy) { refuseFailover(sMulticlusterWriteStrategy, strategy); }

int ClusterCloud::GetMulticlusterDeleteStrategy() { return sMulticlusterDeleteStrategy.load(); }

void ClusterCloud::SetMulticlusterDeleteStrategy(int strategy) {
  refuseFailover(sMulticlusterDeleteStrategy, strategy);
}

int ClusterCloud::GetMulticlusterExistsStrategy() { return sMulticlusterExistsStrategy.load(); }

void ClusterCloud::SetMulticlusterExistsStrategy(int strategy) { sMulticlusterExistsStrategy.store(strategy); }

int ClusterCloud::GetMulticlusterQueryStrategy() { return sMulticlusterQueryStrategy.load(); }

void ClusterCloud::SetMulticlusterQueryStrategy(int strategy) { sMulticlusterQueryStrategy.store(strategy); }

int ClusterCloud::GetMulticlusterReadClusters() { return sMulticlusterReadClusters.load(); }

// Not validated. Selection treats a value outside kPrimaryAndReplicaClusters..kAllClusters as
// primary-only at start 0.
void ClusterCloud::SetMulticlusterReadClusters(int clusters) { sMulticlusterReadClusters.store(clusters); }

int ClusterCloud::GetMulticlusterWriteClusters() { return sMulticlusterWriteClusters.load(); }

void ClusterCloud::SetMulticlusterWriteClusters(int clusters) { sMulticlusterWriteClusters.store(clusters); }

int ClusterCloud::GetMulticlusterDeleteClusters() { return sMulticlusterDeleteClusters.load(); }

void ClusterCloud::SetMulticlusterDeleteClusters(int clusters) { sMulticlusterDeleteClusters.store(clusters); }

int ClusterCloud::GetMulticlusterExistsClusters() { return sMulticlusterExistsClusters.load(); }

void ClusterCloud::SetMulticlusterExistsClusters(int clusters) { sMulticlusterExistsClusters.store(clusters); }

int ClusterCloud::GetMulticlusterQueryClusters() { return sMulticlusterQueryClusters.load(); }

void ClusterCloud::SetMulticlusterQueryClusters(int clusters) { sMulticlusterQueryClusters.store(clusters); }

// Forwarded to ClusterInterface's own static setting. Nothing in this class holds the latency.
void ClusterCloud::SetUpdateLatency(int seconds) { ClusterInterface::setUpdateLatency(seconds); }
