/*
 * ClusterCloud: the clusters behind a pool. This header holds the cluster
 * layer's process-wide tuning, shared by all pools: the retry count and pause
 * of the retry loop, the access-node selection rule, how long an unreachable
 * cluster stays marked unavailable, the probe time limit, the pool-open
 * strategy, the multicluster strategy and cluster choice of each kind of
 * operation, and the sizes that decide whether small blob data is embedded
 * in the clip descriptor.
 *
 * The settings start with the defaults below and change only through these
 * setters. The option layer checks the ranges of what it passes; the setters
 * check only what their comments say.
 *
 * Thread-safety: every setting is an atomic word, so a setting changed while
 * operations run is seen whole by the next operation that reads it. An
 * operation may still read two settings from different moments.
 */
#ifndef CLUSTERCLOUD_H
#define CLUSTERCLOUD_H

#include <atomic>

#include "KQCoreExport.h"

class KQCORE_API ClusterCloud {
public:
  static constexpr int kDefaultRetryCount = 6;
  // Retry sleep meaning "1 s, doubling with each retry".
  static constexpr int kGrowingRetrySleep = -1;
  static constexpr int kDefaultClusterNonAvailTime = 600;
  static constexpr int kDefaultProbeTimeLimit = 60;
  static constexpr int kDefaultNodeSelection = 0;
  static constexpr int kDefaultOpenStrategy = 0;
  static constexpr int kDefaultAttribLimit = 102400;
  static constexpr int kDefaultEmbeddedDataThreshold = 0;
  // Multicluster strategies; writes and deletes refuse failover.
  static constexpr int kPrimaryOnlyStrategy = 0;
  static constexpr int kFailoverStrategy = 1;
  static constexpr int kReplicationStrategy = 2;
  // Multicluster cluster choices.
  static constexpr int kPrimaryClusterOnly = 0;
  static constexpr int kPrimaryAndReplicaClusters = 1;
  static constexpr int kNoReplicaClusters = 2;
  static constexpr int kAllClusters = 3;

  // Both retry settings at once; a null pointer is skipped.
  static void GetRetryParams(int* count, int* sleep);
  // Retries after the first attempt.
  static int GetNumberOfRetries();
  static void SetNumberOfRetries(int count);
  // Milliseconds between retries; kGrowingRetrySleep for a growing pause.
  static int GetRetryInterval();
  static void SetRetryInterval(int milliseconds);
  // Seconds a cluster stays marked unavailable after a failure.
  static int GetClusterNonAvailTime();
  static void SetClusterNonAvailTime(int seconds);
  // Seconds one probe of a cluster may take in all.
  static int GetProbeTimeLimit();
  static void SetProbeTimeLimit(int seconds);
  // 0 least loaded, 1 first eligible.
  static int GetNodeSelection();
  static void SetNodeSelection(int selection);
  // Largest blob in bytes embedded in the clip descriptor (0: none).
  static int GetEmbeddedDataThreshold();
  static void SetEmbeddedDataThreshold(int bytes);
  // Attribute limit in bytes; a negative value is stored as 0.
  static int GetAttribLimit();
  static void SetAttribLimit(int bytes);
  // 1: lazy pool open; other values add every cluster.
  static int GetOpenStrategy();
  static void SetOpenStrategy(int strategy);
  // The smaller of the embedded-data threshold and the attribute limit.
  static int GetMaxAllowableSizeToEmbed();

  // Multicluster strategy per operation. Writes and deletes refuse
  // kFailoverStrategy with KQOutOfBoundsException (no message) and keep
  // their value; any other value is stored unchanged.
  static int GetMulticlusterReadStrategy();
  static void SetMulticlusterReadStrategy(int strategy);
  static int GetMulticlusterWriteStrategy();
  static void SetMulticlusterWriteStrategy(int strategy);
  static int GetMulticlusterDeleteStrategy();
  static void SetMulticlusterDeleteStrategy(int strategy);
  static int GetMulticlusterExistsStrategy();
  static void SetMulticlusterExistsStrategy(int strategy);
  static int GetMulticlusterQueryStrategy();
  static void SetMulticlusterQueryStrategy(int strategy);
  // Clusters an operation may use (kPrimaryClusterOnly ... kAllClusters).
  // Stored unchanged.
  static int GetMulticlusterReadClusters();
  static void SetMulticlusterReadClusters(int clusters);
  static int GetMulticlusterWriteClusters();
  static void SetMulticlusterWriteClusters(int clusters);
  static int GetMulticlusterDeleteClusters();
  static void SetMulticlusterDeleteClusters(int clusters);
  static int GetMulticlusterExistsClusters();
  static void SetMulticlusterExistsClusters(int clusters);
  static int GetMulticlusterQueryClusters();
  static void SetMulticlusterQueryClusters(int clusters);

  // Seconds after which a cluster's node data counts as stale
  // (ClusterInterface::setUpdateLatency).
  static void SetUpdateLatency(int seconds);

private:
  static std::atomic<int> sRetryCount;
  static std::atomic<int> sRetrySleep;
  static std::atomic<int> sClusterNonAvailTime;
  static std::atomic<int> sProbeTimeLimit;
  static std::atomic<int> sNodeSelectionAlgo;
  static std::atomic<int> sOpenStrategy;
  static std::atomic<int> sMulticlusterReadStrategy;
  static std::atomic<int> sMulticlusterWriteStrategy;
  static std::atomic<int> sMulticlusterDeleteStrategy;
  static std::atomic<int> sMulticlusterExistsStrategy;
  static std::atomic<int> sMulticlusterQueryStrategy;
  static std::atomic<int> sMulticlusterReadClusters;
  static std::atomic<int> sMulticlusterWriteClusters;
  static std::atomic<int> sMulticlusterDeleteClusters;
  static std::atomic<int> sMulticlusterExistsClusters;
  static std::atomic<int> sMulticlusterQueryClusters;
  static std::atomic<int> sAttribLimit;
  static std::atomic<int> sEmbeddedThreshold;
};

#endif
