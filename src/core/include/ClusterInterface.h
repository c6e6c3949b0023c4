/*
 * ClusterInterface: the common base of everything a cluster cloud keeps in
 * its cluster list: a single storage cluster (Cluster) and a federation of
 * clusters that behaves as one (KQFederatedCluster). It holds what both share
 * (pool id, cluster id, mutable-metadata version, cluster information,
 * federation version and member list, place in the cloud and state bits) and
 * fixes the order and signatures of the virtual operations through which the
 * cloud, the transactions and the object model reach a cluster: the cloud
 * and the federation call through them, so their order must not change.
 *
 * Ownership: the member list is set and released by the derived class (for a
 * single cluster a one-element list holding itself, not owning it). A list
 * once published is never changed in place: a federation publishes a new
 * list and keeps the old one alive, so a reader may hold a list while it is
 * replaced.
 *
 * Thread-safety: mMutex, the cluster mutex, guards the node data and the
 * cluster information of a Cluster; this class takes it nowhere itself, the
 * derived classes and the transactions do. mFederationVersionMutex is taken
 * only inside get/setFederationVersion and never while another lock is
 * taken. mFederationUpdateMutex is held across a whole federation discovery,
 * with mMutex taken inside it. The member-list pointer and the active-member
 * flag are atomic: readers take neither lock. The identity texts (pool id,
 * cluster id, mutable-metadata version) are read and written under mMutex;
 * the state bits and the other flags need external synchronisation.
 */
#ifndef CLUSTERINTERFACE_H
#define CLUSTERINTERFACE_H

#include <atomic>

#include "ArrayTemplate.h"
#include "ClusterInformation.h"
#include "KQCoreExport.h"
#include "KQMutex.h"
#include "KQStringBuffer.h"

class AccessNode;
class BasicQueryExpression;
class KQAddress;
class KQAddressArray;
class KQBasicGenericStream;
class KQBlobGuid;
class KQClipContext;
class KQClipGuid;
class KQHashMap;
class KQObjectGuid;
class KQProfileSecret;
class KQRetentionClassContext;
class KQSmartPacket;
class KQTagContext;
class KQTransactionContext;
class MigrateTagInterface;
class QueryState;

class KQCORE_API ClusterInterface {
public:
  // Bits of the cluster state; a state of exactly kPrimary never changes.
  enum clusterStateEnum : unsigned int {
    kNoState = 0,
    kPrimary = 1,
    kConnectionString = 2,  // named in the connection string, or a reserve node
    kReplica = 4            // a discovered replica
  };
  // The operation a member is selected for.
  enum OpTypeEnum { kWriteOp = 0, kReadOp = 1, kDeleteOp = 2, kExistsOp = 3 };

  static constexpr int kDefaultUpdateLatency = 10;

  ClusterInterface();

  // ---- Virtual operations, in their fixed order ----------------------------
  // Node handling that only a single cluster has; here they raise
  // KQSDKInternalException "ClusterInterface::<name>() NOT IMPLEMENTED".
  virtual AccessNode* selectAccessNode(unsigned char lock, ArrayTemplate<unsigned long>* excludedNodes);
  virtual void setAccessNodeDown(AccessNode* node, unsigned char networkError, unsigned char lock);
  virtual void setTime(long millis);
  virtual void setLeastLoaded(KQAddress& address);
  virtual void resetLoad();
  virtual void updateAccessNodeList(KQSmartPacket& nodeList, unsigned char lock);
  virtual void updateAccessNodeSettings(unsigned char lock);

  virtual ClusterInterface* getFirstActiveMember() const = 0;
  virtual void updateNameSecret(const char* profileName, const char* profileSecret) = 0;
  virtual bool compareAddresses(KQAddressArray& addresses) const = 0;
  // Replaces copy with a copy of the profile secret, taken under the lock
  // that guards it, so that no caller holds bytes a concurrent change frees.
  virtual void getProfileSecret(KQAddress& address, KQProfileSecret& copy) const = 0;
  virtual void getProfileName(KQAddress& address, KQBasicStringBuffer& name) const = 0;
  virtual bool isCredStatusComplete(KQAddress& address) const = 0;
  virtual AccessNode* getNodeAtIndex(int index) const = 0;
  virtual int getNumberOfNodes() const = 0;
  virtual void performClipCreateTransaction(KQClipContext& context) = 0;
  virtual void seedAccessNodeList() = 0;
  virtual void setTimeout(int millis) = 0;
  virtual long getCPXRef() const = 0;
  virtual int getTimeout() const = 0;
  virtual int getNumActiveMembers() const = 0;
  virtual ClusterInterface* selectNextClusterForQuery(const ClusterInterface* previous) = 0;
  virtual void print() = 0;
  virtual bool containsNode(KQAddress& address) = 0;
  virtual bool getAvailability() const = 0;
  virtual long getTime() const = 0;
  virtual bool isReplica() const = 0;
  virtual ClusterInterface* getParent() const = 0;
  virtual void getProfileName(KQBasicStringBuffer& name) const = 0;
  virtual bool compareProfileName(const char* name) const = 0;
  virtual bool compareProfileSecret(const unsigned char* secret, int length) const = 0;
  virtual bool compareCluster(const ClusterInterface* other) = 0;
  virtual bool popReplicaAddress(KQAddress& address, long& reference, ClusterInterface** parent) = 0;
  virtual bool isInitialized() = 0;
  virtual bool hasAccessNodes(unsigned char lock) = 0;
  virtual ClusterInterface* updateFederationVersion(KQTransactionContext& context,
                                                    ArrayTemplate<ClusterInterface>& clusters) = 0;
  virtual long writeBlob(KQBasicGenericStream* stream, KQBasicStringBuffer* refId, KQBasicStringBuffer* discriminator,
                         int size, long options, KQObjectGuid& id, long createTime, KQClipContext& clipContext,
                         KQTagContext& tagContext, const MigrateTagInterface* migrator, const KQHashMap* map1,
                         const KQHashMap* map2, const KQHashMap* map3) = 0;
  virtual void readBlob(KQBasicGenericStream* stream, KQClipGuid& clipId, KQBlobGuid& blobId, long offset, long length,
                        long blobSize, long options, KQClipContext& clipContext, KQTagContext& tagContext) = 0;
  virtual bool blobExists(KQClipGuid& clipId, KQBlobGuid& blobId, KQTransactionContext& context) = 0;
  virtual int deleteBlob(KQClipGuid& clipId, KQBasicStringBuffer* reason, long options,
                         KQTransactionContext& context) = 0;
  virtual int purgeBlob(KQClipGuid& clipId, KQBlobGuid& blobId, KQBasicStringBuffer* refId, KQBasicStringBuffer* reason,
                        long options, KQTransactionContext& context) = 0;
  // The caller owns the result.
  virtual QueryState* query(BasicQueryExpression* expression, KQTransactionContext& context) = 0;
  // The live document (its owner's mutex guards it).
  virtual ClusterInformation* getClusterInfo() = 0;
  virtual void getClusterInfo(ClusterInformation& copy) = 0;
  virtual void getRetentionClassContext(KQRetentionClassContext& classes) = 0;
  virtual void updateClusterInfo(unsigned char registerApplication, unsigned char wantBlockSize, int* blockSize,
                                 unsigned char federationOnly, unsigned char lock,
                                 unsigned char refreshCapabilities) = 0;
  virtual void setClip(const KQClipGuid& newClipId, const KQClipGuid& previousClipId) = 0;
  virtual void getClip(KQClipGuid& clipId) = 0;
  virtual ClusterInterface* selectMember(KQTransactionContext& first, KQTransactionContext& second, OpTypeEnum op,
                                         unsigned char lock) = 0;
  virtual ~ClusterInterface();

  // ---- Shared state ----------------------------------------------------------
  void setPoolID(KQBasicStringBuffer& poolId) { mPoolID.strcpy(poolId); }
  void setClusterID(KQBasicStringBuffer& clusterId) { mClusterID.strcpy(clusterId); }
  void setMMetaVersion(KQBasicStringBuffer& version) { mMMetaVersion.strcpy(version); }
  void getPoolID(KQBasicStringBuffer& out) const { out.strcpy(mPoolID); }
  void getClusterID(KQBasicStringBuffer& out) const { out.strcpy(mClusterID); }
  void getMMetaVersion(KQBasicStringBuffer& out) const { out.strcpy(mMMetaVersion); }
  // The cluster id, or null (not an empty text) while it is unknown.
  const char* getClusterID() const;

  // Adds the bits unless the state is exactly kPrimary; returns the state.
  unsigned int setClusterState(unsigned int bits);
  unsigned int getClusterState() const { return mClusterState; }
  // Only the first true value is stored: the override is never cleared.
  void setFederationOverride(unsigned char override);
  bool isFederationOverrideSet() const { return mFederationOverride; }
  void setActiveMemberState(unsigned char active) { mActiveMember = active != 0; }
  bool isActiveFederatedMember() const { return mActiveMember; }
  void setClusterCloudListLocation(int index) { mObjectIndexLocation = index; }
  // The position in the member list of the federation that holds this one.
  void setMemberIndex(int index) { mMemberIndex = index; }
  // Set once a reply carried field 186; never cleared.
  void setField186Seen() { mField186Seen = true; }
  bool isField186Seen() const { return mField186Seen; }

  // The cluster mutex, for the transactions and guards that take it around
  // their updates of the cluster (StClusterLock).
  KQMutex* getClusterMutex() { return &mMutex; }

  // A copy of the version, empty when none is set.
  KQStringBuffer getFederationVersion() const;
  // An empty text clears the version.
  void setFederationVersion(KQStringBuffer& version);

  // Wall-clock milliseconds since 1970, read from the core's clock.
  static long getCurrentMillis();
  static void setUpdateLatency(int seconds) { sUpdateLatency.store(seconds); }
  static int getUpdateLatency() { return sUpdateLatency.load(); }

  // Rotates the member list once, by a random shift among the first ten
  // positions (ListRotation: the application's rand() is left alone), so
  // that processes spread their first choices; then numbers the members by
  // position.
  void seedMemberList();
  // Whether cluster is in the member list and, with activeOnly, active.
  bool isMember(const ClusterInterface* cluster, unsigned char activeOnly) const;
  // The first active member after previous (from position 0 without one),
  // walking the list round once, that has not redirected this operation;
  // null when none qualifies.
  ClusterInterface* getNextMember(const ClusterInterface* previous, KQTransactionContext& context) const;
  // Moves the blobs of the clip's tags that lie on other clusters to
  // destination before the clip is written there: each tag whose context
  // names another origin cluster is handed, with destination, to migrator
  // (the walk closes every tag). A tag without origin:
  // KQSDKInternalException "No Orign Cluster set for Tag."; a redirect of
  // destination: KQMigrationException -100001 (the redirect left in the
  // clip context), so that a federation can follow it. Both pass as they
  // are, as do other internal errors; every other failure becomes
  // KQCollocationException "Error received while attempting to collocate
  // blobs. Underlying error code: <code>, Underlying error msg: <message>"
  // with its system error.
  void collocateClipTags(KQClipContext& clipContext, const ClusterInterface* destination,
                         const MigrateTagInterface* migrator);

  ClusterInterface(const ClusterInterface&) = delete;
  ClusterInterface& operator=(const ClusterInterface&) = delete;

protected:
  bool mFederationVersionSet;
  KQMutex mMutex;
  mutable KQMutex mFederationVersionMutex;
  KQMutex mFederationUpdateMutex;
  KQStringBuffer mFederationVersion;
  std::atomic<ArrayTemplate<ClusterInterface>*> mMemberList;
  int mMemberIndex;
  unsigned int mClusterState;
  int mObjectIndexLocation;
  ClusterInformation mClusterInformation;
  bool mMemberListSeeded;
  bool mFederationOverride;
  std::atomic<bool> mActiveMember;
  bool mClipCreateSupported;
  KQStringBuffer mPoolID;
  KQStringBuffer mClusterID;
  KQStringBuffer mMMetaVersion;
  bool mXamMode;
  bool mField186Seen;

private:
  static std::atomic<int> sUpdateLatency;
};

#endif
