/*
 * KQFederatedCluster: a federation, a set of clusters that serve as one. The
 * cloud holds it in its cluster list in place of the single cluster that
 * discovered it (Cluster::updateFederationVersion), which becomes its first
 * and primary member. Its construction builds the other members from the
 * access-node lists that the discovery reported, one cluster per list,
 * skipping lists of clusters already among the members.
 *
 * Every cluster operation goes to a member: the member a pending redirect
 * names (by cluster id or by address), else the context's current cluster,
 * else the primary member (or, when that is inactive, the first active one).
 * A write never goes to an inactive member. A member that reports a new
 * federation version makes the federation refresh its members from a
 * discovery and run the operation again, at most kMaxFederationRefreshes
 * times; then the version failure (-10221) passes on. Every loop a member's
 * answers drive has a bound of its own (below).
 *
 * Members are never removed: a version update that no longer names a member
 * makes it inactive, one that names a new cluster appends a member. The
 * question operations (nodes, time, availability, credentials, cluster
 * information) are answered from the active members.
 *
 * Ownership: the federation owns its members, the first one included, and
 * deletes them with itself. A construction that fails deletes the members it
 * built and leaves the first one to its caller. The member lists it
 * publishes hold the members without owning them; a list is never changed
 * once published, and a list that an update replaces stays alive until the
 * federation is destroyed (a list is replaced only when members are added,
 * so at most kMaxMembers lists ever exist).
 *
 * Thread-safety: thread-safe. Readers of the member list take no lock: they
 * read the published list (an atomic pointer) and the members' atomic active
 * flags. mFederationUpdateMutex serialises the application of discoveries
 * and is held only while one is applied, never while the discovery waits for
 * the network. mMutex guards the aggregated cluster information (taken by
 * getClusterInfo(ClusterInformation&), print and updateClusterInfo); each
 * member's own mutex is taken around the member calls that need it. No lock
 * is held while a member operation waits for the network.
 */
#ifndef KQFEDERATEDCLUSTER_H
#define KQFEDERATEDCLUSTER_H

#include <functional>
#include <memory>
#include <vector>

#include "ClusterInterface.h"
#include "KQAddressArray.h"
#include "KQCoreExport.h"

class Cluster;
class KQBasicStringBuffer;
class KQStringBuffer;

class KQCORE_API KQFederatedCluster : public ClusterInterface {
public:
  // How a redirect names the member to go to.
  enum RedirectTypeEnum { kRedirectByClusterId = 0, kRedirectByAddress = 1 };

  // Most members a federation has; member lists past it (from the first
  // discovery or a later one) are ignored.
  static constexpr int kMaxMembers = 64;
  // Most times one member call is repeated because the member reports more
  // to do (exists continuation data, a purge that still finds objects, a
  // read retried with continuation data).
  static constexpr int kMaxMemberRepeats = 16;
  // Most collocation runs of one write (repeats after a failure and runs on
  // the members that redirected it).
  static constexpr int kMaxCollocationAttempts = 4;
  // Most federation refreshes one operation makes for members that report
  // a new federation version.
  static constexpr int kMaxFederationRefreshes = 3;
  // Error code of the KQMigrationException of a write that a member
  // redirected, which the federation resolves.
  static constexpr int kRedirectedMigrationCode = -100001;

  // The federation of firstMember (not null) and of the clusters of the
  // count (1 or more) access-node lists, each a comma-separated address
  // list. A new member is probed at once unless the open strategy is 1; a
  // member that cannot be reached stays unprobed (and inactive), a refused
  // authentication fails the construction. Every member takes the first
  // member's federation version.
  KQFederatedCluster(const Cluster* firstMember, const KQBasicStringBuffer* accessNodeStrings, int count);
  ~KQFederatedCluster() override;

  ClusterInterface* getPrimaryMember() const { return mPrimaryMember; }
  // The addresses of a comma-separated list, in order, each once, with
  // reference 0; empty pieces are skipped.
  static KQAddressArray parseAccessNodeStr(const KQBasicStringBuffer& text);
  // Gives every member of the list the version.
  static void setFedVersion(ArrayTemplate<ClusterInterface>* members, KQStringBuffer& version);

  // The member a pending redirect in second names (cluster id first, else
  // the first of its addresses that belongs to a member), which becomes the
  // current cluster of second (and of first for a write) while the redirect
  // data is cleared; null when second holds no redirect.
  // KQInvalidFederationException when that member redirected this operation
  // before, KQInvalidRedirectException when no member is named.
  ClusterInterface* selectClusterForRedirect(KQTransactionContext& first, KQTransactionContext& second, OpTypeEnum op);
  // The first member, active or not, that value names in the way type says
  // (a member whose cluster id is unknown refreshes its information first);
  // it becomes the current cluster as above. Null when none matches.
  ClusterInterface* selectClusterForRedirectHelper(const char* value, KQTransactionContext& first,
                                                   KQTransactionContext& second, OpTypeEnum op, RedirectTypeEnum type);
  // "FederatedCluster: ActiveMemberIDs: " and the active members' cluster
  // ids, separated by ", ".
  void getActiveMemberIDs(KQStringBuffer& out);
  // The aggregate of the active members' information: capacity and free
  // bytes summed, pool version and segment size of the member at position 0
  // (empty and 0 when it is inactive). Caller holds mMutex.
  void updateFedClusterInfo();
  void printMemberNodeList();
  // The first active member's pool id; out is left as it is when there is
  // none. (Hides the base's own pool id, which updateClusterInfo keeps equal
  // to it for callers that ask through ClusterInterface.)
  virtual void getPoolID(KQBasicStringBuffer& out) const;

  // ---- ClusterInterface ---------------------------------------------------------
  // A federation has no access nodes of its own: the base's node operations
  // raise their NOT IMPLEMENTED errors. Operations that need an active member
  // raise KQInvalidFederationException (no message) when there is none.
  ClusterInterface* getFirstActiveMember() const override;
  void updateNameSecret(const char* profileName, const char* profileSecret) override;
  bool compareAddresses(KQAddressArray& addresses) const override;
  // copy is emptied when no active member holds the node.
  void getProfileSecret(KQAddress& address, KQProfileSecret& copy) const override;
  void getProfileName(KQAddress& address, KQBasicStringBuffer& name) const override;
  bool isCredStatusComplete(KQAddress& address) const override;
  // The nodes of the active members counted in member order, each member's
  // read under its mutex (the node stays the member's, and alive).
  AccessNode* getNodeAtIndex(int index) const override;
  int getNumberOfNodes() const override;
  // Follows a pending redirect of the clip context, else the first active
  // member.
  void performClipCreateTransaction(KQClipContext& context) override;
  void seedAccessNodeList() override;
  void setTimeout(int millis) override;
  long getCPXRef() const override;
  int getTimeout() const override;
  int getNumActiveMembers() const override;
  // The first active member after previous in list order (from the start
  // without one); null after the last.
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
  // Some member is active and every active member matches a member of other.
  bool compareCluster(const ClusterInterface* other) override;
  bool popReplicaAddress(KQAddress& address, long& reference, ClusterInterface** parent) override;
  bool isInitialized() override;
  bool hasAccessNodes(unsigned char lock) override;
  // Refreshes the members from a discovery on the member that reported the
  // new version (the context's current cluster when it is a member, else
  // the first active member): members the discovery lists become active and
  // take its node list, the others inactive, and clusters it lists that are
  // not members yet are appended, active. The discovery runs without any
  // lock; a failed one changes nothing. Clears the context's
  // federation-update flag and returns this federation (clusters is not
  // used).
  ClusterInterface* updateFederationVersion(KQTransactionContext& context,
                                            ArrayTemplate<ClusterInterface>& clusters) override;
  // The member's write; for a clip first the collocation of the clip's tags
  // on the member (redirects of the collocation followed).
  long writeBlob(KQBasicGenericStream* stream, KQBasicStringBuffer* refId, KQBasicStringBuffer* discriminator, int size,
                 long options, KQObjectGuid& id, long createTime, KQClipContext& clipContext, KQTagContext& tagContext,
                 const MigrateTagInterface* migrator, const KQHashMap* map1, const KQHashMap* map2,
                 const KQHashMap* map3) override;
  // Repeated on the member while it fails with a server error and the tag
  // context holds continuation data.
  void readBlob(KQBasicGenericStream* stream, KQClipGuid& clipId, KQBlobGuid& blobId, long offset, long length,
                long blobSize, long options, KQClipContext& clipContext, KQTagContext& tagContext) override;
  // Repeated while the member answers false with continuation data.
  bool blobExists(KQClipGuid& clipId, KQBlobGuid& blobId, KQTransactionContext& context) override;
  // Repeated while the result is negative, or 0 with continuation data.
  int deleteBlob(KQClipGuid& clipId, KQBasicStringBuffer* reason, long options, KQTransactionContext& context) override;
  // Repeated while the member still purges something or sends continuation
  // data; the number purged over all repeats.
  int purgeBlob(KQClipGuid& clipId, KQBlobGuid& blobId, KQBasicStringBuffer* refId, KQBasicStringBuffer* reason,
                long options, KQTransactionContext& context) override;
  // The query of the next active member after the context's previous
  // queried one, which becomes the previous queried one;
  // KQInvalidFederationException when none follows.
  QueryState* query(BasicQueryExpression* expression, KQTransactionContext& context) override;
  // The aggregate, refreshed; the caller holds mMutex.
  ClusterInformation* getClusterInfo() override;
  void getClusterInfo(ClusterInformation& copy) override;
  void getRetentionClassContext(KQRetentionClassContext& classes) override;
  void updateClusterInfo(unsigned char registerApplication, unsigned char wantBlockSize, int* blockSize,
                         unsigned char federationOnly, unsigned char lock, unsigned char refreshCapabilities) override;
  void setClip(const KQClipGuid& newClipId, const KQClipGuid& previousClipId) override;
  void getClip(KQClipGuid& clipId) override;
  // The context's current cluster when it is a member (for a write: an
  // active one); otherwise the primary member, or the first active member
  // when the primary is inactive, which becomes second's current cluster. A
  // write with no active member raises KQInvalidFederationException.
  ClusterInterface* selectMember(KQTransactionContext& first, KQTransactionContext& second, OpTypeEnum op,
                                 unsigned char lock) override;

  KQFederatedCluster(const KQFederatedCluster&) = delete;
  KQFederatedCluster& operator=(const KQFederatedCluster&) = delete;

protected:
  // Moves the blobs of the clip's tags to member before a clip is written
  // there; the clip object model supplies the walk over the tags
  // (ClusterInterface::collocateClipTags). Tests replace it.
  virtual void collocateTags(KQClipContext& clipContext, const ClusterInterface* member,
                             const MigrateTagInterface* migrator);

private:
  using MemberList = ArrayTemplate<ClusterInterface>;

  // The published list; never null once constructed.
  const MemberList& members() const { return *mMemberList.load(); }
  // The first active member, in list order, for which test is true (called
  // under the member's mutex when underMemberLock is set); null when none.
  // Walks the list published when it starts.
  ClusterInterface* findActive(const std::function<bool(ClusterInterface* member)>& test,
                               bool underMemberLock = false) const;
  void forEachActive(const std::function<void(ClusterInterface* member)>& action) const;
  // The first active member holding the node, or null.
  ClusterInterface* activeMemberWithNode(KQAddress& address) const;
  // The first active member, or null.
  ClusterInterface* firstActiveOrNull() const;
  // The first active member; KQInvalidFederationException when none.
  ClusterInterface* requireActiveMember() const;
  // The primary member when active, else the first active member, else null.
  ClusterInterface* preferredActiveMember() const;
  // Runs operation (which records the member it used in its argument) and,
  // while the member reports a new federation version, refreshes the
  // federation from that member and runs it again, at most
  // kMaxFederationRefreshes times. Both contexts' update flags are cleared
  // after each refresh.
  void runRefreshing(KQTransactionContext& first, KQTransactionContext& second,
                     const std::function<void(ClusterInterface*& member)>& operation);
  // The member for an object operation: a pending redirect's, else
  // selectMember's.
  ClusterInterface* memberFor(KQTransactionContext& first, KQTransactionContext& second, OpTypeEnum op);
  // The collocation of a clip's tags on member, following the redirects of
  // members (member changes to the member the redirect names).
  void collocate(KQClipContext& clipContext, KQTagContext& tagContext, ClusterInterface*& member,
                 const MigrateTagInterface* migrator);
  // The discovery on reporter and the application of its member lists.
  void refreshMembers(Cluster* reporter, KQTransactionContext& context);
  // Applies the member lists of a discovery (count strings); caller holds
  // mFederationUpdateMutex.
  void applyDiscovery(const Cluster& reporter, const KQBasicStringBuffer* strings, int count);
  // A new member from the addresses (not probed when probeNow is clear),
  // with the credential reference and time-out given.
  std::unique_ptr<Cluster> buildMember(KQAddressArray& addresses, long reference, int timeoutMillis,
                                       unsigned char probeNow);
  // Makes list the published list, keeping the one it replaces alive.
  void publish(std::unique_ptr<MemberList> list);

  // The xamMode flag of the first member, with which members are built.
  unsigned char mClusterFlag;
  ClusterInterface* mPrimaryMember;
  // Every member, the first one included; changed under
  // mFederationUpdateMutex only.
  std::vector<std::unique_ptr<ClusterInterface>> mOwnedMembers;
  // Lists that a later list replaced; readers may still hold them.
  std::vector<std::unique_ptr<MemberList>> mRetiredLists;
};

#endif
