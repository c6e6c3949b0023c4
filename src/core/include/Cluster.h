/*
 * Cluster: one storage cluster as the client uses it: its access nodes and
 * how replies keep them current, the choice of a node for each operation,
 * the availability of nodes and of the cluster, the cluster's clock, the
 * replica clusters it reports, and its credential profile (name and secret)
 * with which every connection to it authenticates.
 *
 * Node list: the nodes are owned and never removed; a node the cluster no
 * longer lists loses its access role and is passed over while others are
 * available. Replies from the network can add nodes, so the list never grows
 * past kMaxAccessNodes. The list order is the rotation order of selection.
 *
 * Lock flags: an unsigned char lock argument set means that the callee takes
 * the cluster mutex (mMutex) itself; clear means that the caller holds it.
 * No operation holds the mutex across a network wait: probes and
 * authentication take it only around their reads and updates of the
 * cluster's state.
 *
 * Ownership: the cluster owns its nodes, its replica queue, its member list
 * (a one-element list holding itself) and its copy of the secret. Nodes
 * handed out stay the cluster's and live as long as it does. Once a
 * federation discovery has put a federation in its place, the federation
 * owns the cluster.
 *
 * Thread-safety: thread-safe as the lock flags say. mMutex guards the node
 * list, node loads and availabilities, the force-probe flag, the
 * availability period, the cluster time, the cluster information and the
 * replica queue. mNameMutex and mSecretMutex are leaf locks that guard the
 * profile name and the secret, taken for one copy or store.
 * mFederationUpdateMutex is held across a federation discovery, its network
 * exchange included, and taken by nothing else: concurrent discoveries for
 * one cluster run one at a time and the later ones find it done. The
 * block size is atomic.
 */
#ifndef CLUSTER_H
#define CLUSTER_H

#include <atomic>
#include <functional>
#include <string>

#include "AccessNode.h"
#include "ClusterInterface.h"
#include "KQAddressArray.h"
#include "KQCoreExport.h"
#include "KQLong.h"
#include "KQMutex.h"
#include "KQProfileSecret.h"
#include "KQSecretFingerprint.h"
#include "KQStringBuffer.h"

class KQBasicGenericStream;
class KQConnection;
class KQEventRegistration;
class KQException;

// Which monitoring document Cluster::getClusterInfo copies.
enum TClusterInfo { kClusterInfoDiscovery = 0, kClusterInfoStatistics = 1 };
class KQRedirectedException;
class ZADWriteBlobTransaction;

class KQCORE_API Cluster : public ClusterInterface {
public:
  // Connection time-out of a cluster initialised with a negative one.
  static constexpr int kDefaultTimeoutMillis = 120000;
  // Most nodes a cluster keeps, whatever its replies list.
  static constexpr int kMaxAccessNodes = 512;
  // A node that failed with a network error is left alone for this many
  // seconds per node of the cluster.
  static constexpr int kNetworkDownSecondsPerNode = 15;
  // The reported load of a node that no reply mentions any more.
  static constexpr short kUnreportedLoad = 99;
  // The name a cluster without profile reports.
  static constexpr const char* kAnonymousProfile = "anonymous";

  // An empty cluster; xamMode is the pool's XAM flag.
  explicit Cluster(unsigned char xamMode);
  ~Cluster() override;

  // Makes the nodes of the addresses (none is an internal error) and
  // records the credential reference, the parent (null for a cluster of the
  // connection string) and the time-out (kDefaultTimeoutMillis when
  // negative); the cluster counts as unavailable until a probe succeeds.
  // With probeNow the cluster is probed (probed tells whether that
  // succeeded) and the replicas it reports are queued. A network failure or
  // an expired probe time passes on only with rethrowProbeFailure; a refused
  // authentication always does. The cluster mutex is not held while the
  // probe waits for the network.
  void Init(KQAddressArray& addresses, long cpxRef, unsigned char& probed, KQTransactionContext& context,
            unsigned char probeNow, unsigned char rethrowProbeFailure, const Cluster* parent, int timeoutMillis);
  // Why the probe of the last Init failed when it passed the failure on to
  // nobody (the system's reason, else the failure's message or its code's
  // text); empty when it did not fail.
  std::string probeFailure();

  // ---- Node list ------------------------------------------------------------
  // Finds or appends the node of the address; with applyLoad the node's
  // availability is updated and it takes the address's load and the
  // cluster's mutable-metadata version. Caller holds mMutex.
  void addAccessNode(KQAddress& address, unsigned char applyLoad);
  // The index of the node with that address, appending a new one when there
  // is none; -1 when the list is full. Caller holds mMutex.
  int createAndInsertAccessNode(KQAddress& address);
  // The index of the node with that address (same text, or else same IPv4
  // address and port, which records the text as an alias of the node); -1
  // when none. Caller holds mMutex.
  int findNode(KQAddress& address);
  bool containsNode(KQAddress& address) override;
  bool compareAddresses(KQAddressArray& addresses) const override;
  AccessNode* getNodeAtIndex(int index) const override;
  int getNumberOfNodes() const override;
  // Caller holds mMutex.
  void setLeastLoaded(KQAddress& address) override;
  // Under mMutex, every reported load becomes kUnreportedLoad.
  void resetLoad() override;
  // As resetLoad, for a caller that holds mMutex.
  void resetLoadLocked();
  void updateAccessNodeList(KQSmartPacket& nodeList, unsigned char lock) override;
  void updateAccessNodeSettings(unsigned char lock) override;
  bool hasAccessNodes(unsigned char lock) override;
  void seedAccessNodeList() override;
  void printNodeList();
  void print() override;

  // ---- Availability and time -----------------------------------------------
  // Caller holds mMutex. False starts (or renews) the non-availability period.
  void setAvailability(unsigned char available);
  // Whether the non-availability period is over (or none runs). Caller
  // holds mMutex while other threads may use the cluster, as for getTime.
  bool getAvailability() const override;
  // The node (when given) becomes available, and the cluster with it when
  // some node is transiently available.
  void setAccessNodeUp(AccessNode* node, unsigned char lock);
  // The next selection probes first; the node (when given) is left alone
  // for kNetworkDownSecondsPerNode seconds per node after a network error,
  // else without a time limit; with no node transiently available the
  // cluster becomes unavailable.
  void setAccessNodeDown(AccessNode* node, unsigned char networkError, unsigned char lock) override;
  // Caller holds mMutex.
  void setForceProbeFlag(unsigned char force) { mForceProbe = force != 0; }
  // A probe was asked for, or the node data is older than the update
  // latency.
  bool checkIfProbeNeeded(unsigned char lock);
  // Caller holds mMutex.
  void setTime(long millis) override;
  // The cluster's clock: the time last reported plus the local time passed
  // since.
  long getTime() const override;
  // Pool information has arrived.
  bool isInitialized() override;

  // ---- Replicas ----------------------------------------------------------------
  // Queues a replica cluster's address text with its credential reference.
  void storeReplica(const char* address, long reference);
  // Takes the next queued replica address; parent receives this cluster.
  // False when none is queued.
  bool popReplicaAddress(KQAddress& address, long& reference, ClusterInterface** parent) override;

  // ---- Selection and probe ------------------------------------------------------
  // The node for an operation: after a probe when one is needed, else the
  // least loaded (or first eligible) available node outside excludedNodes
  // (binary IPv4 addresses). Null when there is none or the cluster cannot
  // be reached; the cluster is then marked unavailable.
  AccessNode* selectAccessNode(unsigned char lock, ArrayTemplate<unsigned long>* excludedNodes) override;
  // The node choice itself: the first node while the cluster was never
  // updated, else by the node-selection setting among the eligible nodes
  // (available ones when requireAvailable is set). The node chosen moves to
  // the end of the list. Null when none is eligible.
  AccessNode* selectAccessNodeWithoutProbe(unsigned char requireAvailable, unsigned char lock,
                                           ArrayTemplate<unsigned long>* excludedNodes);
  // Probes node after node over UDP, with growing time-outs, until one
  // answers or the tries or the probe time limit are used up; returns the
  // node that answered. KQProbeLimitExpiredException when the time limit
  // has passed; the last failure (and an unavailable cluster) when every
  // try failed.
  AccessNode* probe(KQTransactionContext& context, unsigned char authenticate, unsigned char lock);
  // One probe of one node, waiting at most timeoutMillis (when 0 or more).
  AccessNode* UDPProbe(int timeoutMillis, KQTransactionContext& context, unsigned char lock);
  // The access-node affinity level the last probe reported.
  int getAffinityLevel() const { return mAffinityLevel; }
  // Refreshes the pool information with a pool-information exchange on a
  // node chosen for it: registerApplication 1 registers the application,
  // wantBlockSize asks for the server block size (written to blockSize when
  // given, else 0), federationOnly updates only identity and federation
  // data, refreshCapabilities replaces a held capability document. A
  // network failure marks the node down; every failure passes on.
  void updateClusterInfo(unsigned char registerApplication, unsigned char wantBlockSize, int* blockSize,
                         unsigned char federationOnly, unsigned char lock, unsigned char refreshCapabilities) override;
  // The block size this cluster reported the last time a pool-information
  // exchange asked for it (0: none), or kBlockSizeNotAsked before that. A
  // cluster of a pool has its own: a window read aligns to the blocks of
  // the cluster it reads from.
  static constexpr int kBlockSizeNotAsked = -1;
  int getBlockSize() const { return mBlockSize.load(); }
  // Records a reported block size; 0 or less: none.
  void setBlockSize(int size) { mBlockSize.store(size > 0 ? size : 0); }
  // The block size for a window read (0: none). While the cluster was never
  // asked, asks it first; a failure of that exchange is not passed on (the
  // read goes on without a block size, and the next one asks again), but for
  // KQFederationVersionException, which the read must follow. No lock is
  // held while the exchange waits.
  int learnBlockSize();
  // Hands the connection back to the connection manager and lowers the
  // local load of the node it went to.
  void returnConnection(KQConnection* connection);

  // ---- Credentials ------------------------------------------------------------
  // Any reference below 1 is none: a federation builds its members from its
  // first cluster's getCPXRef(), which answers -1 for none, and a member that
  // kept -1 would ask the credential module about it and be refused.
  void setCPXRef(long reference) { mCPXRef = reference < 0 ? 0 : reference; }
  // The credential reference, or -1 when there is none.
  long getCPXRef() const override;
  void setCredStatusComplete() { mCredStatus = 1; }
  bool isCredStatusComplete() const { return mCredStatus == 1; }
  bool isCredStatusComplete(KQAddress& address) const override;
  // A copy of the profile name (empty when there is none).
  KQStringBuffer getProfileName() const;
  // The name the cluster reports (its user): the profile name when a secret
  // stands behind it, which every connection proves before it is used;
  // kAnonymousProfile when there is no name or no secret, since a
  // connection then runs no exchange and the cluster sees it anonymous.
  void getProfileName(KQBasicStringBuffer& name) const override;
  // The profile name held, with or without a secret, or kAnonymousProfile
  // when there is none: what two clusters' credentials are compared by.
  void getProfileName(KQAddress& address, KQBasicStringBuffer& name) const override;
  // The stored name (empty stays empty) equals name, byte for byte.
  bool compareProfileName(const char* name) const override;
  void setProfileName(const char* name);
  // The text's characters become the secret; null leaves it, an empty text
  // removes it.
  void setProfileSecret(const char* secret);
  // The secret and then the name; node copies and the credential status
  // stay.
  void updateNameSecret(const char* profileName, const char* profileSecret) override;
  void getProfileSecret(KQAddress& address, KQProfileSecret& copy) const override;
  // The fingerprint of the secret (empty without one): with the profile name
  // it keys the connections this cluster's transactions take from the pool.
  KQSecretFingerprint getSecretFingerprint() const;
  // Null bytes: true exactly when there is no secret.
  bool compareProfileSecret(const unsigned char* secret, int length) const override;
  // A non-empty name becomes the profile name of the cluster and of every
  // node, and the secret is replaced by length bytes (none for null bytes);
  // the credentials then count as complete. Caller holds mMutex.
  void addAuthenticationInfo(const KQBasicStringBuffer& name, const unsigned char* secret, int length);
  // Every node of other (which has no more nodes than this cluster) is a
  // node of this cluster, with the same profile name and secret when both
  // sides have complete credentials.
  bool compareCluster(const ClusterInterface* other) override;
  // Obtains the credentials of this cluster's profile (looked up by the
  // cluster id) from the credential module under the reference. False when
  // there is no reference or no module, or the cluster cannot be reached;
  // true otherwise, the credentials then complete unless the module has no
  // profile for the cluster. KQAuthFailedException when the module fails
  // (its status is the system error), has a name but no secret, or the
  // cluster never reports its id: at most one probe asks for it, so probe
  // and authentication never call each other without end. Takes mMutex
  // only to store the credentials (lock set) or relies on the caller (clear).
  bool setClusterAuthentication(long reference, unsigned char lock);
  // Authenticates connection for cluster's profile unless it already is:
  // negotiation, then challenge and response, keyed with a copy of the
  // secret. Network failures pass as they are; any other failure becomes
  // KQAuthFailedException. The connection is then marked as authenticated
  // for the profile name (also when the cluster has no secret).
  static void authenticate(KQConnection* connection, Cluster* cluster);
  // What authentication offers.
  static constexpr const char* kAuthScheme = "BasicScheme";
  static constexpr const char* kAuthProtocols = "ChallengeResponseSHA256,ChallengeResponse";

  // ---- Members, settings, locks ------------------------------------------------
  ClusterInterface* getFirstActiveMember() const override;
  int getNumActiveMembers() const override;
  ClusterInterface* selectNextClusterForQuery(const ClusterInterface* previous) override;
  ClusterInterface* selectMember(KQTransactionContext& first, KQTransactionContext& second, OpTypeEnum op,
                                 unsigned char lock) override;
  bool isReplica() const override { return mParent != nullptr; }
  ClusterInterface* getParent() const override;
  void setTimeout(int millis) override;
  int getTimeout() const override;
  bool isXamMode() const { return mXamMode; }
  void setClipCreateSupported() { mClipCreateSupported = true; }
  bool isClipCreateSupported() const { return mClipCreateSupported; }
  // The cluster information; the caller holds mMutex while using it.
  ClusterInformation* getClusterInfo() override;
  // A copy taken under mMutex.
  void getClusterInfo(ClusterInformation& copy) override;
  void lock() { mMutex.lock(); }
  void unlock() { mMutex.unlock(); }

  // ---- Operations: one exchange each (ClusterOperations.cc) ------------------
  // Each chooses a node, names the transaction "<host>/<n>/<label>", runs one
  // transaction and passes its failure on once, with the operation's trace
  // line. Exists, delete and purge take this cluster as the context's current
  // cluster when it has none, and as its origin after success; a network
  // failure marks the node down for a while, any other failure until the next
  // probe. No lock is held while a transaction waits for the network.
  // Labels "EXISTS_CLIP" (empty blob id) or "EXISTS_BLOB".
  bool blobExists(KQClipGuid& clipId, KQBlobGuid& blobId, KQTransactionContext& context) override;
  // Deletes the clip with an audit reason ("DELETE_CLIP"); the context takes
  // the transaction id. The count the cluster reports.
  int deleteBlob(KQClipGuid& clipId, KQBasicStringBuffer* reason, long options, KQTransactionContext& context) override;
  // Purges the blob, or the clip for an empty blob id ("PURGE_BLOB",
  // "PURGE_CLIP"); the context takes the transaction id. The count the
  // cluster reports.
  int purgeBlob(KQClipGuid& clipId, KQBlobGuid& blobId, KQBasicStringBuffer* refId, KQBasicStringBuffer* reason,
                long options, KQTransactionContext& context) override;
  // The profile clip of the cluster's profile ("GETPROFILECLIPID") and its
  // replacement ("SETPROFILECLIPID"), in a context of their own; their
  // failures leave the node alone.
  void getClip(KQClipGuid& clipId) override;
  void setClip(const KQClipGuid& newClipId, const KQClipGuid& previousClipId) override;
  // Nothing unless the cluster declared the capability. Otherwise
  // "CLIP_CREATE": the clip context keeps the clip's round-trip packet,
  // create time and reference id; failures pass on as they are, a redirect
  // after handleRedirect.
  void performClipCreateTransaction(KQClipContext& context) override;
  // Once per cluster: discovers the federation the cluster belongs to
  // ("FEDERATION_UPDATE"; the context takes the id) and puts a new
  // KQFederatedCluster, which owns this cluster from then on, at this
  // cluster's place in clusters (appended when that place lies past the
  // end). Returns the entry at that place; later calls return it without an
  // exchange. mFederationUpdateMutex is held across the discovery, so that
  // concurrent callers wait for one discovery instead of making several.
  ClusterInterface* updateFederationVersion(KQTransactionContext& context,
                                            ArrayTemplate<ClusterInterface>& clusters) override;

  // ---- Blob data (ClusterBlobTransfer.cc) ------------------------------------------
  // Writes a blob or clip descriptor from the stream; the id becomes the
  // stored content address; returns the bytes written. In a XAM cluster the
  // write stays open in the tag context and later calls continue it.
  // Failures: a network failure takes the node down for a while; any other
  // (but a duplicate) also excludes the node from the clip's next attempt.
  // A XAM write whose export broke stays in the tag context while it holds
  // the bytes of the earlier calls: the next call (the cloud's retry, or the
  // caller's next write) resumes it as a new export on a node chosen anew,
  // which sends those bytes again first. One that no longer holds them is
  // dropped, and the failure passes on as one that is not retried, with a
  // message that says the bytes are lost.
  long writeBlob(KQBasicGenericStream* stream, KQBasicStringBuffer* refId, KQBasicStringBuffer* discriminator, int size,
                 long options, KQObjectGuid& id, long createTime, KQClipContext& clipContext, KQTagContext& tagContext,
                 const MigrateTagInterface* migrator, const KQHashMap* map1, const KQHashMap* map2,
                 const KQHashMap* map3) override;
  // Ends the XAM write the tag context keeps open, made by this cluster:
  // its closing packet and acknowledgement; id becomes the stored blob id
  // and the context keeps no write. A write whose export broke is resumed
  // first, as writeBlob resumes one. Failures are those of writeBlob, with
  // the trace "Cluster::finishWrite".
  void finishWrite(KQTagContext& tagContext, KQObjectGuid& id);
  // Reads a blob, a window of it, or a clip descriptor into the stream. A
  // window of a blob of known size (ZADReadBlobTransaction's
  // kNoDigestFromStartOption) on a cluster with a block size (learnBlockSize)
  // goes in requests of whole blocks: the first block alone, the others of
  // at most ZADReadBlobTransaction::kMaxHeldBytes each (at least a block), so
  // that each request past the first block is checked against the cluster's
  // digest before its bytes are delivered.
  void readBlob(KQBasicGenericStream* stream, KQClipGuid& clipId, KQBlobGuid& blobId, long offset, long length,
                long blobSize, long options, KQClipContext& clipContext, KQTagContext& tagContext) override;

  // ---- Monitoring (ClusterMonitorOperations.cc) ----------------------------------
  // Both name the transaction "MONITOR", run it on a node of their own
  // choice (none: KQNoAccessNodeException) and retry under the cloud's
  // retry count and sleep; what fails at last arrives as a KQGenericException
  // copy. Copies the document into stream (a sink, not owned).
  void getClusterInfo(KQBasicGenericStream& stream, TClusterInfo kind);
  // Runs the registration's MonitorEventTransaction (which starts its
  // dispatcher thread) and stores it in the registration; a failed attempt
  // deletes its transaction and marks the node down.
  void registerForEvents(KQEventRegistration* registration);

  // The retention classes of the cluster, added to classes in the order
  // received.
  void getRetentionClassContext(KQRetentionClassContext& classes) override;

  // ---- Query -------------------------------------------------------------------
  // Sends the query of the expression on a new connection of its own and
  // returns the cursor (the caller's) that reads its results; this cluster
  // is the cursor's and the context's origin. A deleted-clips query sends
  // the range 0..0 and carries the expression's range in its query text
  // alone. Failures mark the node down and carry "Cluster.query".
  QueryState* query(BasicQueryExpression* expression, KQTransactionContext& context) override;
  // Longest query text, and longest fields attribute in it (bytes).
  static constexpr int kMaxQueryStringLength = 4095;
  static constexpr int kMaxFieldsAttributeLength = 3071;
  // The query text of the expression into queryString. A selection whose
  // fields attribute would exceed kMaxFieldsAttributeLength is refused with
  // KQParameterException "Parameter error (too many query fields)".
  static void createQueryString(BasicQueryExpression* expression, KQBasicStringBuffer& queryString);

  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

private:
  // ---- What the operations share (ClusterOperations.cc) ------------------------
  // The operation a redirect answered; it names the operation in the message
  // of a redirect that cannot be followed.
  enum RedirectedOperation { kReadRedirect, kWriteRedirect, kClipCreateRedirect };
  // What an operation of the common shape needs besides its exchange.
  struct OperationShape {
    // Of the transaction id.
    const char* label;
    // The caller's context (read: the clip context); null: the operation
    // makes one of its own with the id, whose origin is this cluster.
    KQTransactionContext* context;
    // Read: the tag context, treated as context is; else null.
    KQTransactionContext* secondContext;
    // Delete and purge: the caller's context takes the transaction id.
    bool contextTakesId;
    // Failures mark the node down (all but the profile clips).
    bool marksNode;
    // Failures that pass on untouched, with no trace and no node marking
    // (read: a blob id mismatch or a blob not stored); null: none.
    bool (*passesUntouched)(const KQException& failure);
  };
  // Creates, runs and deletes the operation's transaction on the node, in
  // the context, with the transaction id it is given.
  using Exchange = std::function<void(AccessNode* node, KQStringBuffer& transactionId, KQTransactionContext& context)>;
  // Adds the operation's trace line to a failure.
  using FailureTrace = std::function<void(KQException& failure)>;

  // The common shape of an operation of one exchange: a transaction id with
  // the label, a node (KQNoAccessNodeException, logged, when there is none)
  // whose load is raised for the operation, the contexts as the shape says,
  // the exchange, this cluster as the caller's contexts' origin after
  // success; a failure marks the node down (for a while after a network
  // failure, else until the next probe) as the shape says, gets the trace
  // line and passes on.
  void runOperation(const OperationShape& shape, const Exchange& exchange, const FailureTrace& trace);
  // A node for an operation, or KQNoAccessNodeException (logged).
  AccessNode* selectOperationNode();
  // One read request ("READ_BLOB", "READ_CLIP"): a blob read transaction.
  void readRequest(KQBasicGenericStream* stream, KQClipGuid& clipId, KQBlobGuid& blobId, long offset, long length,
                   long blobSize, long options, KQClipContext& clipContext, KQTagContext& tagContext);
  // The node for a blob write of the clip: its affinity node while that is
  // available, else a node outside its excluded nodes, else (the exclusions
  // dropped) any node; recorded as the affinity node when the cluster uses
  // affinity.
  AccessNode* selectWriteNode(KQClipContext& clipContext);
  // The broken XAM write of the tag context resumed on a node chosen for the
  // clip, in its place in the context; node receives the node.
  ZADWriteBlobTransaction* resumeWrite(ZADWriteBlobTransaction& broken, KQBasicGenericStream* stream,
                                       KQClipContext& clipContext, KQTagContext& tagContext, AccessNode*& node);
  // What a failed blob write does to its node (none: nothing): taken down
  // for a while after a network failure; after any other but a duplicate,
  // excluded from the clip's next attempt and taken down until the next
  // probe.
  void markWriteNode(AccessNode* node, const KQException& failure, KQClipContext& clipContext);
  // After a failed XAM write: the write the tag context keeps stays there
  // while it holds the bytes of earlier calls to send again. Otherwise it is
  // dropped: with none, the next attempt begins a new export from the start
  // of its data; with bytes no longer held, the failure is thrown again as
  // one that is not retried, its message saying the bytes are lost.
  void keepWriteToResume(KQTagContext& tagContext, const KQException& failure);
  // Fills id with a new transaction id with the label.
  static void newTransactionID(const char* label, KQStringBuffer& id);
  // A read, write or clip create was redirected. As an active federation
  // member, this cluster joins the context's clusters that redirected the
  // operation, so that the federation does not send it here again.
  // Otherwise nobody can follow the redirect: the redirect's message says so
  // for the operation, and the context's redirect packet and redirected IP
  // list are cleared. The caller then lets the redirect pass on.
  void handleRedirect(KQRedirectedException& redirect, KQTransactionContext& context, RedirectedOperation operation);
  // The discovery of updateFederationVersion; the caller holds
  // mFederationUpdateMutex.
  void discoverFederation(KQTransactionContext& context, ArrayTemplate<ClusterInterface>& clusters);

  // Keeps the reason of a probe failure that Init swallows.
  void keepProbeFailure(const KQException& failure);
  // findNode, recording the alias only when asked to.
  int nodeIndex(const KQAddress& address, bool recordAlias) const;
  // Applies a reported entry to its node: available unless its time is not
  // up, its load, the cluster's mutable-metadata version.
  void applyReportedState(AccessNode* node, KQAddress& reported);
  // The index of the node for an address a reply reported, appending it
  // when the address can be used and the list has room; -1 otherwise.
  int insertReportedNode(KQAddress& address);

  KQAccessNodeArray mNodes;
  KQLong mLastUpdateMillis;
  KQLong mClusterTimeMillis;
  bool mForceProbe;
  KQLong mUnavailableUntil;
  KQProfileSecret mProfileSecret;
  int mTimeout;
  KQStringBuffer mProfileName;
  KQAddressArray mReplicas;
  const Cluster* mParent;
  int mCredStatus;
  long mCPXRef;
  bool mNodesSeeded;
  int mAffinityLevel;
  std::string mProbeFailure;  // guarded by mMutex
  mutable KQMutex mNameMutex;
  mutable KQMutex mSecretMutex;
  // Set once under mFederationUpdateMutex, read without it.
  std::atomic<bool> mFederationDiscovered;
  std::atomic<int> mBlockSize;
};

#endif
