/*
 * KQFederatedCluster: a federation, a set of clusters that serve as one. The
 * cloud holds it in its cluster list in place of the single cluster that
 * discovered it (Cluster::updateFederationVersion), which becomes its first
 * and primary member. Its construction builds the other members from the
 * access-node lists that the discovery reported, one cluster per list,
 * skipping lists of clusters already among the members.
 *
 * So far only the federation's construction and member list stand: every
 * operation on the federation itself raises KQSDKInternalException
 * "KQFederatedCluster::<name>() NOT IMPLEMENTED", as the base's node
 * operations raise "ClusterInterface::<name>() NOT IMPLEMENTED".
 *
 * Ownership: the federation owns its members, the first one included, and
 * deletes them with itself. A construction that fails deletes the members it
 * built and leaves the first one to its caller.
 *
 * Thread-safety: construction runs on one thread; it probes new members over
 * the network without holding any lock of the federation or of the first
 * member.
 */
#ifndef KQFEDERATEDCLUSTER_H
#define KQFEDERATEDCLUSTER_H

#include "ClusterInterface.h"
#include "KQAddressArray.h"
#include "KQCoreExport.h"

class Cluster;
class KQBasicStringBuffer;
class KQStringBuffer;

class KQCORE_API KQFederatedCluster : public ClusterInterface {
public:
  // Most member lists a federation takes from a discovery; the lists past
  // it are ignored (each new member is probed while the discovery holds
  // its cluster's update mutex).
  static constexpr int kMaxMembers = 64;

  // The federation of firstMember (not null) and of the clusters of the
  // count (1 or more) access-node lists, each a comma-separated address
  // list. A new member is probed at once unless the open strategy is 1; a
  // member that cannot be reached stays unprobed, a refused authentication
  // fails the construction. Every member takes the first member's
  // federation version.
  KQFederatedCluster(const Cluster* firstMember, const KQBasicStringBuffer* accessNodeStrings, int count);
  ~KQFederatedCluster() override;

  ClusterInterface* getPrimaryMember() const { return mPrimaryMember; }
  // The addresses of a comma-separated list, in order, each once, with
  // reference 0; empty pieces are skipped.
  static KQAddressArray parseAccessNodeStr(const KQBasicStringBuffer& text);
  // Gives every member of the list the version.
  static void setFedVersion(ArrayTemplate<ClusterInterface>* members, KQStringBuffer& version);

  // ---- Not implemented yet ------------------------------------------------------
  ClusterInterface* getFirstActiveMember() const override;
  void updateNameSecret(const char* profileName, const char* profileSecret) override;
  bool compareAddresses(KQAddressArray& addresses) const override;
  void getProfileSecret(KQAddress& address, KQProfileSecret& copy) const override;
  void getProfileName(KQAddress& address, KQBasicStringBuffer& name) const override;
  bool isCredStatusComplete(KQAddress& address) const override;
  AccessNode* getNodeAtIndex(int index) const override;
  int getNumberOfNodes() const override;
  void performClipCreateTransaction(KQClipContext& context) override;
  void seedAccessNodeList() override;
  void setTimeout(int millis) override;
  long getCPXRef() const override;
  int getTimeout() const override;
  int getNumActiveMembers() const override;
  ClusterInterface* selectNextClusterForQuery(const ClusterInterface* previous) override;
  void print() override;
  bool containsNode(KQAddress& address) override;
  bool getAvailability() const override;
  long getTime() const override;
  bool isReplica() const override;
  ClusterInterface* getParent() const override;
  void getProfileName(KQBasicStringBuffer& name) const override;
  bool compareProfileName(const char* name) const override;
  bool compareProfileSecret(const unsigned char* secret, int length) const override;
  bool compareCluster(const ClusterInterface* other) override;
  bool popReplicaAddress(KQAddress& address, long& reference, ClusterInterface** parent) override;
  bool isInitialized() override;
  bool hasAccessNodes(unsigned char lock) override;
  ClusterInterface* updateFederationVersion(KQTransactionContext& context,
                                            ArrayTemplate<ClusterInterface>& clusters) override;
  long writeBlob(KQBasicGenericStream* stream, KQBasicStringBuffer* refId, KQBasicStringBuffer* discriminator, int size,
                 long options, KQObjectGuid& id, long createTime, KQClipContext& clipContext, KQTagContext& tagContext,
                 const MigrateTagInterface* migrator, const KQHashMap* map1, const KQHashMap* map2,
                 const KQHashMap* map3) override;
  void readBlob(KQBasicGenericStream* stream, KQClipGuid& clipId, KQBlobGuid& blobId, long offset, long length,
                long blobSize, long options, KQClipContext& clipContext, KQTagContext& tagContext) override;
  bool blobExists(KQClipGuid& clipId, KQBlobGuid& blobId, KQTransactionContext& context) override;
  int deleteBlob(KQClipGuid& clipId, KQBasicStringBuffer* reason, long options, KQTransactionContext& context) override;
  int purgeBlob(KQClipGuid& clipId, KQBlobGuid& blobId, KQBasicStringBuffer* refId, KQBasicStringBuffer* reason,
                long options, KQTransactionContext& context) override;
  QueryState* query(BasicQueryExpression* expression, KQTransactionContext& context) override;
  ClusterInformation* getClusterInfo() override;
  void getClusterInfo(ClusterInformation& copy) override;
  void getRetentionClassContext(KQRetentionClassContext& classes) override;
  void updateClusterInfo(unsigned char registerApplication, unsigned char wantBlockSize, int* blockSize,
                         unsigned char federationOnly, unsigned char lock, unsigned char refreshCapabilities) override;
  void setClip(const KQClipGuid& newClipId, const KQClipGuid& previousClipId) override;
  void getClip(KQClipGuid& clipId) override;
  ClusterInterface* selectMember(KQTransactionContext& first, KQTransactionContext& second, OpTypeEnum op,
                                 unsigned char lock) override;

  KQFederatedCluster(const KQFederatedCluster&) = delete;
  KQFederatedCluster& operator=(const KQFederatedCluster&) = delete;

private:
  // The xamMode flag of the first member, with which members are built.
  unsigned char mClusterFlag;
  ClusterInterface* mPrimaryMember;
};

#endif
