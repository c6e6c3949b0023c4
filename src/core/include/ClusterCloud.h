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
 * It also binds the credential module (libCPX_module, loaded by name at run
 * time): its entry points, the profile references of a connection string,
 * and the lookups of a cluster's profile name and secret.
 *
 * Thread-safety: every setting is an atomic word, so a setting changed while
 * operations run is seen whole by the next operation that reads it. An
 * operation may still read two settings from different moments. The module
 * is loaded once under sCPXMutex, and every call into it is made under
 * sCPXMutex, which is held for that one call only.
 */
#ifndef CLUSTERCLOUD_H
#define CLUSTERCLOUD_H

#include <stddef.h>

#include <atomic>

#include "KQCoreExport.h"
#include "KQMutex.h"

class KQBasicStringBuffer;
class KQProfileSecret;

// Entry points of the credential module, as it exports them (C linkage).
typedef long (*CPX_InitializeProc)(const char* connection, long* reference);
typedef long (*CPX_GetUserNameProc)(long reference, const char* type, const char* id, char* buffer, size_t* length);
typedef long (*CPX_GetCredentialProc)(long reference, const char* type, const char* id, const char* credentialId,
                                      char* buffer, size_t* length);
typedef long (*CPX_GetAddressProc)(long reference, char* buffer, size_t* length);
typedef long (*CPX_CloseProc)(long reference);
typedef int (*CPX_GetProfileClustersProc)(const char* connection, char*** list, int* count);
typedef void (*CPX_FreeProfileClusterStringsProc)(char*** list, int count);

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

  // ---- The credential module ------------------------------------------------
  // The module's base name, the variable that names a replacement (read only
  // when the program runs without raised privileges), the key type and the
  // credential id of a cluster's secret.
  static constexpr const char* kCPXModuleName = "CPX_module";
  static constexpr const char* kCustomCPXModuleVariable = "ORVALA_CUSTOM_CPX_MODULE";
  static constexpr const char* kClusterKeyType = "cluster";
  static constexpr const char* kClusterSecretId = "jfc3.miaegs";
  // Module statuses the binding reads.
  static constexpr long kCPXStatusOK = 0;
  static constexpr long kCPXStatusBufferTooSmall = 6;
  // Largest profile name or secret taken from the module, in bytes.
  static constexpr int kMaxCPXValueSize = 65536;

  // Loads the module once per process (under sCPXMutex; a failed load is
  // tried again by the next call) and opens one profile per cluster string
  // of the connection string. Returns a new array (delete[], the caller's)
  // of the profile references and sets *count to their number.
  // KQAuthFailedException when the module cannot be loaded or a profile not
  // opened (the profiles opened before are closed then). Secrets of the
  // connection string appear masked in every trace.
  static long* initCPXModule(KQBasicStringBuffer& connection, int* count);
  // The bound entry points; null before loading (and for the optional two
  // when the module lacks them).
  static CPX_InitializeProc get_CPX_GetInitializeProc();
  static CPX_GetUserNameProc get_CPX_GetUserNameProc();
  static CPX_GetCredentialProc get_CPX_GetCredentialProc();
  static CPX_GetAddressProc get_CPX_GetAddressProc();
  static CPX_CloseProc get_CPX_Close();
  // The profile name of the cluster id under the reference; name is set
  // only when the module answers kCPXStatusOK. Returns the module's status.
  static long getProfileName(long reference, CPX_GetUserNameProc entry, const char* clusterId,
                             KQBasicStringBuffer& name);
  // The profile secret (any bytes) of the cluster id under the reference;
  // secret is set only when the module answers kCPXStatusOK, and holds no
  // secret otherwise. Returns the module's status.
  static long getProfileSecret(long reference, CPX_GetCredentialProc entry, const char* clusterId,
                               KQProfileSecret& secret);

  // Taken around every call into the credential module, one call at a time.
  static KQMutex sCPXMutex;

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
