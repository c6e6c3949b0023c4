/*
 * ClusterCloud: the clusters behind a pool. One cloud holds every cluster
 * that the pool's connection string leads to, in one ordered list: the
 * primary (the first cluster that answered its probe), the clusters named in
 * the connection string or taken from its reserve addresses, and the replicas
 * the clusters report. It grows the list on demand, removes a cluster that
 * turns out to be a duplicate of another (one cluster known under two
 * address texts), and chooses the cluster for each kind of operation by the
 * multicluster strategy and cluster-count settings below.
 *
 * Class-wide, the header holds the cluster layer's process-wide tuning,
 * shared by all pools: the retry count and pause of the retry loop, the
 * access-node selection rule, how long an unreachable cluster stays marked
 * unavailable, the probe time limit, the pool-open strategy, the
 * multicluster strategy and cluster choice of each kind of operation, and
 * the sizes that decide whether small blob data is embedded in the clip
 * descriptor. The settings start with the defaults below and change only
 * through these setters. The option layer checks the ranges of what it
 * passes; the setters check only what their comments say.
 *
 * It also binds the credential module (libCPX_module, loaded by name at run
 * time): its entry points, the profile references of a connection string,
 * and the lookups of a cluster's profile name and secret.
 *
 * Ownership: the cloud owns every cluster it made, and its copy of the
 * profile references (closed with the module when the cloud goes). A cluster
 * removed from the list as a duplicate is kept, not deleted, until the cloud
 * goes: other threads may still be using it (as the cluster of an operation,
 * a context's origin or a replica's parent). Cluster pointers handed out
 * stay valid as long as the cloud lives. The pool is not owned.
 *
 * Lock order: the cloud mutex (mMutex) before a cluster's mutex, and before
 * sCPXMutex. The cloud mutex is never held across a call that waits for the
 * network: adding a cluster lets go of it while the new cluster is probed,
 * and a federation update takes it only to put the federation in the list.
 * Functions documented as "caller holds the cloud mutex" may let go of it
 * in the same way while they add clusters, so their callers keep no list
 * positions across them.
 *
 * Thread-safety: thread-safe. mMutex guards the list, the primary, the
 * failover flag and the connection timeout. Every class-wide setting is an
 * atomic word, so a setting changed while operations run is seen whole by
 * the next operation that reads it; an operation may still read two
 * settings from different moments. The module is loaded once under
 * sCPXMutex, and every call into it is made under sCPXMutex, which is held
 * for that one call only.
 */
#ifndef CLUSTERCLOUD_H
#define CLUSTERCLOUD_H

#include <stddef.h>

#include <atomic>
#include <vector>

#include "ArrayTemplate.h"
#include "KQAddressArray.h"
#include "KQLong.h"
#include "KQCoreExport.h"
#include "KQMutex.h"
#include "MigrateTagInterface.h"
#include "StorageInterface.h"

class Cluster;
class ClusterInformation;
class ClusterInterface;
class KQAddress;
class KQBasicGenericStream;
class KQBasicStringBuffer;
class KQBlobGuid;
class KQClipContext;
class KQClipGuid;
class KQHashMap;
class KQObjectGuid;
class KQPool;
class KQProfileSecret;
class KQRetentionClassContext;
class KQStringBuffer;
class KQTag;
class KQTransactionContext;
class StCloudLock;

// Entry points of the credential module, as it exports them (C linkage).
typedef long (*CPX_InitializeProc)(const char* connection, long* reference);
typedef long (*CPX_GetUserNameProc)(long reference, const char* type, const char* id, char* buffer, size_t* length);
typedef long (*CPX_GetCredentialProc)(long reference, const char* type, const char* id, const char* credentialId,
                                      char* buffer, size_t* length);
typedef long (*CPX_GetAddressProc)(long reference, char* buffer, size_t* length);
typedef long (*CPX_CloseProc)(long reference);
typedef int (*CPX_GetProfileClustersProc)(const char* connection, char*** list, int* count);
typedef void (*CPX_FreeProfileClusterStringsProc)(char*** list, int count);

class KQCORE_API ClusterCloud : public StorageInterface, public MigrateTagInterface {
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

  // ---- One pool's cloud --------------------------------------------------------
  // Timeout in milliseconds that every new cluster gets until it is set.
  static constexpr int kDefaultConnectionTimeoutMillis = 120000;
  // Replicas of replicas are added with the cluster that names them down to
  // this depth; deeper ones stay queued with their cluster until a
  // selection needs more clusters.
  static constexpr int kMaxReplicaDepth = 4;
  // Most clusters one cloud makes in all (listed, or removed as
  // duplicates): replica lists come from the clusters' answers, and no
  // answer makes the cloud grow without end.
  static constexpr int kMaxClusters = 64;

  // An empty cloud for the pool (not owned; null is an internal error,
  // "inPool == NULL not allowed"), with a copy of the count profile
  // references when refs is given, and the pool's XAM flag: with it every
  // cluster chosen for a read or write must report a mutable-metadata
  // version.
  ClusterCloud(const long* refs, int count, const KQPool* pool, unsigned char xamMode);
  // Deletes every cluster (the removed duplicates too) and closes the
  // profile references with the credential module.
  ~ClusterCloud() override;

  // Reserve access nodes: addresses of the connection string, each with its
  // profile reference, not yet turned into clusters.
  void setPrimaryReserveArray(KQAddressArray& addresses);
  void setSecondaryReserveArray(KQAddressArray& addresses);
  // Push the address of one connection-string item ("primary=" or bare /
  // "secondary="); used when the connection string gives several profiles.
  static void pushReservePrimaryAccessNode(KQAddressArray& reserve, const char* item, long reference);
  static void pushReserveSecondaryAccessNode(KQAddressArray& reserve, const char* item, long reference);
  // Replace the array by every primary / secondary address of the text,
  // with one reference for them all; used with a single profile.
  static void storeReservePrimaryAccessNodes(KQAddressArray& reserve, const char* text, long reference);
  static void storeReserveSecondaryAccessNodes(KQAddressArray& reserve, const char* text, long reference);
  // Take the next reserve address and its reference; false when none is
  // left.
  bool popReservePrimaryAccessNode(KQAddress& address, long& reference);
  bool popReserveSecondaryAccessNode(KQAddress& address, long& reference);

  // Adds a cluster for the address (an emulated cluster's address first
  // becomes the address the emulation gives) and returns its list position.
  // An address some listed cluster already serves gives that cluster's
  // position when the credential module names the same profile for it, else
  // a new cluster; without reference or module it gives -1 and adds
  // nothing. The first cluster that answers its probe becomes the primary
  // at position 0. Unless the open strategy is 1 the new cluster's replicas
  // are added too (to kMaxReplicaDepth). -1 also when kMaxClusters are
  // made. With lock set the callee takes the cloud mutex; clear means the
  // caller holds it (it is let go of while the cluster is probed).
  int addCluster(KQAddress* address, long reference, unsigned char lock, unsigned char probe,
                 unsigned char federationOverride);
  // Removes from the list every cluster whose nodes (and complete
  // credentials) another listed cluster has, keeping the primary and
  // position 0. watched is cleared when it names a removed cluster.
  void coalesceClusterList(ClusterInterface** watched, unsigned char lock);
  void seedAccessNodeList();
  // The timeout of the cloud and of every cluster.
  void SetConnectionTimeout(int milliseconds);
  int GetConnectionTimeout();
  // Hands the profile name and secret to every cluster.
  void updateNameSecret(const char* profileName, const char* profileSecret);
  // 1 (the default): operations may use clusters other than the primary.
  void SetMulticlusterFailover(unsigned char failover);
  unsigned char GetMulticlusterFailover();
  void print();
  // Notes why adding a cluster left it unreachable or left an address out
  // ("<host:port>: <reason>"; no credentials), for the message of
  // getPrimaryCluster. The last note counts.
  void noteSetUpFailure(const char* text);

  // ---- Selection ------------------------------------------------------------
  // The primary; KQNoPoolException "no primary cluster found" without one,
  // followed by the last set-up failure in brackets when one was noted.
  // index is only logged.
  ClusterInterface* getPrimaryCluster(int index) const;
  ClusterInterface* selectClusterForInfo(int index);
  // The context's origin cluster when it has one (it must be the primary or
  // a cluster of the connection string, else KQNotAllowedException), else
  // the primary, which becomes the origin.
  ClusterInterface* selectClusterForWrite(int index, KQTransactionContext& context);
  // The cluster at or after position index that the operation's strategy
  // and cluster count allow, available ones first; more clusters are
  // discovered (replicas, then reserve nodes) when none qualifies.
  // KQNoPoolException "no cluster found for read" (delete, exists, query)
  // when there is none; the primary for strategy 0 or failover 0.
  ClusterInterface* selectClusterForRead(int index);
  ClusterInterface* selectClusterForDelete(int index);
  ClusterInterface* selectClusterForExists(int index);
  ClusterInterface* selectClusterForQuery(int index);
  // KQOutOfBoundsException "ClusterInterface index out of bounds" outside
  // the list.
  ClusterInterface* selectClusterByIndex(int index);
  // The first cluster from position start on that the cluster-count
  // setting allows (and that is available, when asked), discovering more
  // when there is none; null when there is none at all. Caller holds the
  // cloud mutex.
  ClusterInterface* getNextCluster(int clusters, unsigned char onlyAvailable, int start);
  // Adds clusters ahead of a fan-out: 1 the chain of replicas from the
  // primary; 2 or 3 the replicas and reserve nodes, from the last cluster
  // on. Returns the cluster count.
  int loadClusters(int clusters);
  // Appends to out at most ioCount clusters that the cluster-count setting
  // allows, in list order, and sets ioCount to the number appended. Caller
  // holds the cloud mutex.
  void getClusterList(ArrayTemplate<ClusterInterface>& out, int& ioCount, int clusters, unsigned char excludePrimary);
  // numClusters: the list count; numMembers: the active members of all
  // clusters, of the available ones only when asked (whatever the caller's
  // variables held before).
  void GetNumClusters(unsigned char onlyAvailable, int& numClusters, int& numMembers);
  int GetNumClusters(unsigned char onlyAvailable) override;
  // How many clusters an operation with this cluster-count setting may use;
  // 1 with failover 0, where only the primary may be chosen.
  int getNumClusters(int clusters);
  // The list position of that very cluster / of the first cluster with that
  // cluster id (any case) and, when reference is not 0, that reference; -1
  // when absent. With lock set under the cloud mutex.
  int getClusterIndex(const ClusterInterface* cluster, unsigned char lock);
  int getClusterIndex(KQBasicStringBuffer& clusterId, long reference, unsigned char lock);

  // ---- What the clusters report ----------------------------------------------
  // The clock of the primary (index -1) or of the cluster at index.
  long GetClusterTime(int index);
  // The pool id of the cluster a write with this context goes to, its
  // information refreshed first while it is available and never was.
  void GetPoolIDForWrite(KQBasicStringBuffer& poolId, KQTransactionContext& context);
  // A copy of the information of the primary (index -1) or of the cluster
  // at index, refreshed first as flag says while the cluster is available
  // (the application is registered only with the primary).
  void getClusterInfo(int index, ClusterInformation& info, UpdateFlag flag, unsigned char registerApplication,
                      unsigned char wantBlockSize, int* blockSize, unsigned char refreshCapabilities);
  void getClusterInfo(ClusterInformation& info) override;
  // New cursors of the expression's query, in a null-terminated array from
  // kq_calloc: the caller closes and deletes each cursor and frees the array
  // with kq_free. With query strategy kReplicationStrategy one cursor per
  // active member of each query cluster (a cluster chosen at two positions is
  // queried once), else of the cluster at position 0; every cursor's time
  // delta is 0. Under the retry loop (log name "query", trace
  // "ClusterCloud::query(BasicQueryExpression*)"); the cursors of a failed
  // attempt are closed and deleted.
  BasicQueryState** query(BasicQueryExpression* expression) override;
  // The first mutable-metadata version a cluster reports; false when none.
  bool hasArbitraryMMetaSupport(KQStringBuffer& version);
  // The name the information cluster (the primary) reports as its user:
  // Cluster::kAnonymousProfile unless a secret stands behind its profile
  // name.
  void GetClusterProfile(KQBasicStringBuffer& name);
  // The information cluster holds a profile name other than
  // Cluster::kAnonymousProfile, with a secret or without.
  bool hasNonAnonymousAuthInfo();
  // Has the cluster learn its federation, without the cloud mutex; the
  // interface it answers with (its federation, which then owns it) takes
  // the cluster's place in the list, looked up under the cloud mutex at the
  // time of the change. The context no longer requires an update after it.
  void updateFederationVersion(ClusterInterface* cluster, KQTransactionContext& context);

  // ---- Retries ------------------------------------------------------------------
  // Longest pause between two tries, in milliseconds: the growing pause
  // stops doubling here.
  static constexpr int kMaxRetrySleepMillis = 0x7FFFFFFF;
  // The next pause after previous (milliseconds): with a retry interval of
  // kGrowingRetrySleep, 1000 after a negative one, else twice previous
  // (at most kMaxRetrySleepMillis); with an interval of 0 or more, the
  // interval. KQSDKInternalException for any other interval.
  static int getNextSleep(int previous);
  // Refreshes the cluster's information by a pool-information exchange
  // under the retry loop.
  void updateClusterInfo(ClusterInterface* cluster, unsigned char registerApplication, unsigned char wantBlockSize,
                         int* blockSize, unsigned char refreshCapabilities);

  // ---- Operations ------------------------------------------------------------------
  // Each runs under the retry loop (CloudRetryLoop) on the cluster its
  // strategy chooses; what leaves it after retries is a KQGenericException
  // with the kept failure, plus the operation's trace line. No cloud lock
  // is held while a cluster is called or a pause is waited out. A cluster
  // that reports a new federation version has its federation refreshed
  // and is asked again without using an attempt, at most
  // CloudRetryLoop::kMaxFederationUpdates times per operation.

  // Writes the stream's data as one blob (or clip descriptor) to the write
  // cluster: the stream is marked first and rewound for each retry (a
  // stream that cannot be marked and has moved ends the write with the
  // kept failure). With write strategy kReplicationStrategy the blob is
  // then read back from that cluster into a piped stream to
  // every further write cluster; a retry after the first write succeeded
  // repeats only the fan-out. Returns the first write's byte count; sets id.
  long writeBlob(KQBasicGenericStream* stream, KQBasicStringBuffer* refId, KQBasicStringBuffer* discriminator, int size,
                 long options, KQObjectGuid& id, long createTime, KQClipContext& clipContext, KQTagContext& tagContext,
                 const KQHashMap* map1, const KQHashMap* map2, const KQHashMap* map3) override;
  // Reads length bytes (below 1: to the end) from offset into out, first
  // from the clip context's origin cluster (once per read), else from the
  // read cluster at the position reached. A failed attempt's delivered
  // bytes stay delivered: the next attempt asks for the rest only, and a
  // read whose requested bytes all arrived is complete. With failover and
  // read strategy kReplicationStrategy a blob not stored on one cluster is
  // looked for on the next without using an attempt. A blob id mismatch or
  // a migration failure restarts the whole read (out rewound to its mark),
  // at most twice in a row on one cluster. Options 0 check the bytes
  // against the blob's address; ZADReadBlobTransaction's
  // kNoDigestFromStartOption reads a window, which cannot be checked
  // against the address (the transaction says what is checked), unless it
  // covers the whole blob: offset 0 and a length of blobSize or more (or to
  // the end) is read and checked as with options 0.
  void readBlob(KQBasicGenericStream* out, KQClipGuid& clipId, KQBlobGuid& blobId, KQClipContext& clipContext,
                KQTagContext& tagContext, long offset, long length, long blobSize, long options) override;
  // The whole clip descriptor.
  void readBlob(KQBasicGenericStream* out, KQClipGuid& clipId, KQClipContext& clipContext, KQTagContext& tagContext);
  // Whether the exists cluster reports the blob (the clip, for an empty
  // blob id); with failover and exists strategy kReplicationStrategy each
  // further cluster is asked until one says yes.
  bool blobExists(KQClipGuid& clipId, KQBlobGuid& blobId) override;
  bool blobExists(KQClipGuid& clipId);
  // Purge (delete) on the delete clusters: the primary, or with delete
  // strategy kReplicationStrategy every cluster of the delete clusters
  // setting. A cluster that does not hold the clip is passed over; a
  // failure of another kind fails the operation even after other clusters
  // succeeded. Returns the count the last cluster that had the object
  // reported; KQClipNotFoundException when no cluster had it.
  int purgeBlob(KQClipGuid& clipId, KQBlobGuid& blobId, KQBasicStringBuffer* refId, KQBasicStringBuffer* reason,
                long options) override;
  int purgeBlob(KQClipGuid& clipId);
  int deleteBlob(KQClipGuid& clipId, KQBasicStringBuffer& reason, long options);
  // The clip-create exchange on the write cluster. A redirect the clip
  // context can follow ends it normally, the redirect data left there.
  void performClipCreateTransaction(KQClipContext& clipContext);
  // The pool's profile clip on the information cluster (the primary);
  // previousClipId names the clip the new one replaces.
  void getClip(KQClipGuid& clipId);
  void setClip(const KQClipGuid& newClipId, const KQClipGuid& previousClipId);
  // The metadata a clip write to target carries when the caller gave none:
  // the clip context's current mutable metadata (null when it is empty),
  // when the context's origin cluster is known and is not target; else
  // null. The map belongs to the context.
  const KQHashMap* updateMMDIfNeeded(const ClusterInterface* target, const KQHashMap* map,
                                     const KQClipContext& clipContext);

  // ---- Migration --------------------------------------------------------------------
  // Copies every blob the tag links to (its vclipblob elements; embedded
  // data stays in the descriptor) from the cloud of the tag's own pool onto
  // destination: each blob is read there into a piped stream
  // (KQPipedReadWriteStream::kCloudBufferSize bytes) whose one target is
  // destination (for a federation, its first active member), and the pipe
  // is closed on every path, so a failure leaves no write open on a
  // connection. A blob the destination already holds (-10010) is not an
  // error: the next blob follows. A redirect met by the pipe
  // (KQMigrationException -100001) leaves the redirect in the clip's
  // context and passes on; so does every other failure. The walk is
  // defined with the tags (src/core/tag), which the cluster layer only sees
  // through MigrateTagInterface. The destination must outlive the call.
  void migrate(KQTag* tag, const ClusterInterface* destination) const override;
  // The same onto this cloud's primary (a tag migrated into this pool).
  void migrate(KQTag* tag) const;

  // Adds the retention classes of the primary (index -1) or of the cluster
  // at index to classes, the cluster's information refreshed first as flag
  // says.
  void GetRetentionClassContext(int index, KQRetentionClassContext& classes, UpdateFlag flag);

  // The cloud mutex, for callers of the functions that expect it held.
  KQMutex* getCloudMutex() { return &mMutex; }

  ClusterCloud(const ClusterCloud&) = delete;
  ClusterCloud& operator=(const ClusterCloud&) = delete;

protected:
  // The cluster object of a new list entry (the cloud owns it).
  virtual Cluster* makeCluster(unsigned char xamMode);

private:
  enum SelectionKind { kReadSelection, kDeleteSelection, kExistsSelection, kQuerySelection };
  enum RemovalKind { kDeleteRemoval, kPurgeRemoval };

  // The replicating part of a write: the blob read back from source into
  // a piped stream to every further write cluster; size is the byte count
  // the first write stored. The read-back checks the digest of the whole
  // blob, whatever options the write had: they are no read options.
  void fanOut(ClusterInterface* source, KQObjectGuid& id, KQBasicStringBuffer* refId, KQLong size,
              KQClipContext& clipContext, KQTagContext& tagContext, const KQHashMap* map1, const KQHashMap* map2);
  // The federation refresh pending for a cluster (none when null), taken
  // and made.
  void refreshFederation(ClusterInterface*& pending, KQTransactionContext& context);
  // The walk of delete and purge over the delete clusters.
  int removeFromClusters(RemovalKind kind, KQClipGuid& clipId, KQBlobGuid& blobId, KQBasicStringBuffer* refId,
                         KQBasicStringBuffer* reason, long options, const char* traceLine);

  int addClusterHelper(StCloudLock& held, KQAddress& address, long reference, unsigned char probe,
                       ClusterInterface* parent, unsigned char federationOverride, int depth);
  // A new cluster over the addresses, probed when asked (reached tells
  // whether it answered), or the federation it turned out to belong to.
  ClusterInterface* createClusterInterfaceHelper(KQAddressArray& addresses, long reference, unsigned char& reached,
                                                 unsigned char probe, unsigned char rethrow, ClusterInterface* parent,
                                                 int timeoutMillis, unsigned char federationOverride);
  // Puts a new cluster in the list as primary, replica or appended entry.
  void placeCluster(ClusterInterface* cluster, unsigned char reached, ClusterInterface* parent);
  void coalesceLocked(ClusterInterface** watched);
  // The listed cluster that stands for cluster: itself, or the one it was
  // merged into (null when neither is listed).
  ClusterInterface* listedStandIn(ClusterInterface* cluster) const;
  void renumber();
  int indexOf(const ClusterInterface* cluster) const;
  bool passesAncestorTest(const ClusterInterface* cluster) const;
  ClusterInterface* nextClusterLocked(StCloudLock& held, int clusters, unsigned char onlyAvailable, int start);
  // Adds the queued replicas of every listed cluster, else one reserve
  // node; false when there was nothing to add.
  bool discoverMore(StCloudLock& held);
  ClusterInterface* selectClusterFor(SelectionKind kind, int index);
  ClusterInterface* selectClusterByIndexLocked(int index);
  // The clusters listed now, for calls made without the cloud mutex.
  std::vector<ClusterInterface*> snapshot() const;

  mutable KQMutex mMutex;
  unsigned char mMulticlusterFailover;
  long* mCpxRefs;
  int mCpxRefCount;
  const KQPool* mPool;
  unsigned char mXamMode;
  // The list (not owning) and every cluster made (owning, last deleted
  // first).
  ArrayTemplate<ClusterInterface> mClusters;
  ArrayTemplate<ClusterInterface> mOwned;
  // Clusters removed as duplicates, each with the cluster it was merged
  // into (both owned by mOwned).
  ArrayTemplate<ClusterInterface> mMergedFrom;
  ArrayTemplate<ClusterInterface> mMergedInto;
  // Written under mMutex; read without it.
  std::atomic<ClusterInterface*> mPrimaryCluster;
  int mConnectionTimeout;
  int mClustersMade;
  KQAddressArray mPrimaryReserve;
  KQAddressArray mSecondaryReserve;
  // The last noted set-up failure, under its own mutex: noted while the
  // cloud mutex is let go, read under it.
  mutable KQMutex mSetUpFailureMutex;
  KQStringBuffer mSetUpFailure;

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
