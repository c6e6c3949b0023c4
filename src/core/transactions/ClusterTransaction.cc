/*
 * Implements the base of cluster transactions. A scoped guard raises an access node's load for as
 * long as the transaction lives. The constructors copy the node's address under the cluster lock
 * and then call init, which picks the kind of connection from the operation type, sets its
 * time-out and authenticates it. The reply helpers write a reply's control fields into the cluster
 * or into a transaction context. Shared cluster state is changed only inside StClusterLock scopes,
 * whose lock flag comes from the caller.
 */
#include "ClusterTransaction.h"

#include "AccessNode.h"
#include "Cluster.h"
#include "KQCore.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQSecretFingerprint.h"
#include "KQTransactionContext.h"
#include "NetworkPacket.h"
#include "StClusterLock.h"
#include "StCriticalSection.h"
#include "ZADPacket.h"

namespace {

// Copies one field of a reply into a packet of the context, same code, same
// text or bytes.
void copyPacketField(KQSmartPacket& from, KQSmartPacket& to, short code) {
  // A string field is copied through a text buffer, so the target field stays a string. Any other
  // type is copied as raw bytes together with its length.
  if (from.GetFieldType(code) == KQSmartPacket::kTypeString) {
    KQStringBuffer text;
    from.GetString(code, text);
    to.Set(code, &text);
  } else {
    to.Set(code, from.GetData(code), from.GetDataLen(code));
  }
}

// The node's address is the cluster's: replies to other transactions set
// its load under the cluster mutex. A transaction connects to a copy taken
// under that mutex, which it does not hold while it connects. The copy is
// assigned, which never looks a host up.
void copyNodeAddress(KQAddress& copy, Cluster* cluster, AccessNode* node, unsigned char lock) {
  // The guard covers only the assignment. The lock flag decides whether the mutex is taken here or
  // is already held by the caller.
  StClusterLock guard(cluster, lock);
  copy = node->getAddress();
}

}  // namespace

// ---- StAccessNodeLoad ------------------------------------------------------------

StAccessNodeLoad::StAccessNodeLoad(Cluster* cluster, AccessNode* node, unsigned char lock)
    : mNode(cluster != nullptr ? node : nullptr), mCluster(cluster), mLock(lock) {
  // mNode is null unless both a cluster and a node were given. The destructor makes the same test,
  // so each increase is paired with one decrease.
  if (mNode != nullptr) {
    StClusterLock guard(mCluster, mLock);
    mNode->increaseLoad(1);
  }
}

// This gives back the unit of load added in the constructor, under the same lock flag.
StAccessNodeLoad::~StAccessNodeLoad() {
  if (mNode != nullptr) {
    StClusterLock guard(mCluster, mLock);
    mNode->decreaseLoad(1);
  }
}

// ---- Construction and connection choice -------------------------------------------

ClusterTransaction::ClusterTransaction(OpTypeEnum op, Cluster* cluster, KQBasicStringBuffer* transactionId,
                                       AccessNode* node, unsigned char lockCluster)
    : mNodeLoad(cluster, node, lockCluster),
      mConnection(nullptr),
      mCluster(nullptr),
      mOpType(op),
      mLockCluster(lockCluster) {
  // The load guard in the initializer list has already run. With a null node it raised nothing, so
  // this throw leaves no load to give back.
  if (node == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inAccessNode == NULL not allowed");
  }
  // The address is copied under the lock, and init connects outside it.
  KQAddress address;
  copyNodeAddress(address, cluster, node, lockCluster);
  init(op, cluster, &address, transactionId);
}

// The load guard gets no cluster or node, so it never touches any load. The lock flag is 0.
ClusterTransaction::ClusterTransaction(OpTypeEnum op, Cluster* cluster, KQConnection* connection,
                                       KQBasicStringBuffer* transactionId)
    : mNodeLoad(nullptr, nullptr, 0), mConnection(nullptr), mCluster(nullptr), mOpType(op), mLockCluster(0) {
  if (connection == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inConnection == NULL not allowed");
  }
  mConnection = connection;
  // init gets no address, so it opens no connection of its own. For kOpAuthentication it returns
  // before it touches mConnection.
  init(op, cluster, nullptr, transactionId);
}

// The id goes first, then the node's load, then the connection (members in
// reverse order).
ClusterTransaction::~ClusterTransaction() {}

// Both constructors share this setup. It stores the cluster and the id, then chooses, times and
// authenticates the connection for op.
void ClusterTransaction::init(OpTypeEnum op, Cluster* cluster, const KQAddress* address,
                              KQBasicStringBuffer* transactionId) {
  if (cluster == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inCluster == NULL not allowed");
  }
  mCluster = cluster;
  // A null id leaves mTransactionID as it was constructed.
  if (transactionId != nullptr) {
    mTransactionID.strcpy(*transactionId);
  }
  // Authentication runs on the connection given to the constructor and opens nothing here.
  if (op == kOpAuthentication) {
    return;
  }
  // A missing address, or an operation code above kOpClipCreate, gets no connection.
  if (address == nullptr || op > kOpClipCreate) {
    mConnection = nullptr;
    return;
  }
  // The profile name and secret are used only by the pooled ZAD choice and by the closing of a XAM
  // node's connections.
  KQStringBuffer profileName = cluster->getProfileName();
  const KQSecretFingerprint secret = cluster->getSecretFingerprint();
  std::shared_ptr<ConnectionManager> manager = ConnectionManager::GetInstance();
  // mReturner must still be empty here, so init can set up a connection only once per transaction.
  if (mReturner.get() != nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "StCpmmectopmReturner object already initialized");
  }
  if (op == kOpWrite && cluster->isXamMode()) {
    // A write of a XAM pool must not continue on a pooled connection to a
    // node that went away: its pooled connections are closed first, so that
    // the choice below opens a fresh one.
    bool nodeDown = false;
    {
      // The lock scope ends before closeConnections, so the cluster mutex is not held while the
      // connections are closed.
      StClusterLock guard(cluster, mLockCluster);
      // The node is looked up by its internet address. An index of -1, meaning the node is not in
      // the cluster, closes nothing.
      KQAddress nodeAddress(*address, KQAddress::kInternetAddress);
      int index = cluster->findNode(nodeAddress);
      nodeDown = index != -1 && !cluster->getNodeAtIndex(index)->isAvailable();
    }
    if (nodeDown) {
      manager->closeConnections(*address, profileName, true);
    }
  }
  // kOpWrite, kOpRead, kOpUnused, kOpPurge and kOpClipCreate all fall to the default and get a
  // pooled ZAD stream connection chosen by profile and secret.
  switch (op) {
    case kOpSmallRequest:
    case kOpQuery:
      mReturner.set(manager->createStreamConnection(*address));
      break;
    case kOpMonitor:
      mReturner.set(manager->createDoDEStreamConnection(*address));
      break;
    case kOpProbe:
      mReturner.set(manager->createDatagramConnection(*address));
      break;
    default:
      mReturner.set(manager->selectZADStreamConnection(*address, profileName, secret));
      break;
  }
  // mConnection only borrows the connection held by mReturner.
  mConnection = mReturner.get();
  // A probe gets the UDP time-out and is not authenticated.
  if (op == kOpProbe) {
    mConnection->setTimeout(KQCore::GetUDPTimeoutInMilliseconds());
    return;
  }
  mConnection->setTimeout(cluster->getTimeout());
  // If authentication throws, the members already built (mReturner and mNodeLoad) are destroyed,
  // which gives back the connection and the load.
  Cluster::authenticate(mConnection, cluster);
}

// ---- Update from a reply ---------------------------------------------------------

void ClusterTransaction::UpdateCluster(NetworkPacket& reply, KQTransactionContext& context, ClusterInterface* cluster,
                                       unsigned char lock) {
  // The transaction's own cluster is required even when a target is passed.
  if (mCluster == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mCluster");
  }
  ClusterInterface* target = cluster != nullptr ? cluster : mCluster;

  // A context that asks for federation data only skips the node, field 186, time and pool id
  // steps. The cluster id and later steps still run.
  if (!context.isUpdateForFedOnly()) {
    // A required field missing inside the node data only ends that step, and the remaining fields
    // are still applied.
    try {
      updateNodes(reply, target, lock);
    } catch (KQRequiredPacketFieldMissingException&) {
    }
    if (reply.GetExists(kField186Code)) {
      StClusterLock guard(target, lock);
      target->setField186Seen();
    }
    try {
      if (reply.GetExists(kClusterTimeCode)) {
        KQLong millis = reply.GetLong(kClusterTimeCode);
        // A larger value is dropped silently, so the cluster keeps its previous time.
        if (millis <= kLatestClusterTimeMillis) {
          StClusterLock guard(target, lock);
          target->setTime(static_cast<long>(millis));
        }
      }
    } catch (KQRequiredPacketFieldMissingException&) {
    }
    if (reply.GetExists(kPoolIdCode)) {
      KQStringBuffer poolId;
      reply.GetString(kPoolIdCode, poolId);
      StClusterLock guard(target, lock);
      target->setPoolID(poolId);
    }
  }
  if (reply.GetExists(kClusterIdCode)) {
    KQStringBuffer clusterId;
    reply.GetString(kClusterIdCode, clusterId);
    StClusterLock guard(target, lock);
    target->setClusterID(clusterId);
  }
  if (reply.GetExists(kMMetaVersionCode)) {
    KQStringBuffer version;
    reply.GetString(kMMetaVersionCode, version);
    {
      StClusterLock guard(target, lock);
      target->setMMetaVersion(version);
    }
    // This call runs after the guard is released and receives the lock flag itself.
    target->updateAccessNodeSettings(lock);
  }
  // An override stops the update before the federation version and members are read.
  if (target->isFederationOverrideSet()) {
    return;
  }
  if (reply.GetExists(kFederationVersionCode)) {
    KQStringBuffer version;
    reply.GetString(kFederationVersionCode, version);
    KQStringBuffer held = target->getFederationVersion();
    // An empty held version counts as a change, so the first version seen always flags a
    // federation update.
    if (held.isEmpty() || !held.equals(version)) {
      context.setFedUpdateRequiredState(1);
      target->setFederationVersion(version);
    }
  }
  try {
    if (reply.GetExists(kFedMembersCode)) {
      int count = 0;
      KQBasicStringBuffer* members = reply.GetStrArray(kFedMembersCode, count);
      context.setFedMemberAccessNodeArray(members, count);
    }
  } catch (KQRequiredPacketFieldMissingException&) {
  }
}

// Applies either a full node list or the least-loaded addresses, never both.
void ClusterTransaction::updateNodes(NetworkPacket& reply, ClusterInterface* target, unsigned char lock) {
  if (reply.GetExists(NetworkPacket::kProbeAllCode)) {
    KQSmartPacket nodeList;
    reply.GetSmartPacket(NetworkPacket::kProbeAllCode, nodeList);
    target->updateAccessNodeList(nodeList, lock);
    return;
  }
  // With the lock flag clear and a concrete Cluster, the caller already holds the mutex, so the
  // locked variant of the reset is used. Any other ClusterInterface uses resetLoad whatever the
  // flag.
  Cluster* single = dynamic_cast<Cluster*>(target);
  if (lock || single == nullptr) {
    target->resetLoad();
  } else {
    single->resetLoadLocked();
  }
  if (!reply.GetExists(kNumProbeIPCode)) {
    return;
  }
  // The count comes from the peer: only the fields a reply can hold are
  // looked at.
  int count = reply.GetInt(kNumProbeIPCode);
  // A peer count of 100 is cut to 64, so only the fields from kProbeIP1Code up to kProbeIP1Code +
  // 63 are read.
  if (count > kMaxLeastLoadedEntries) {
    count = kMaxLeastLoadedEntries;
  }
  for (int i = 0; i < count; ++i) {
    short code = static_cast<short>(NetworkPacket::kProbeIP1Code + i);
    // A missing or non-string entry is skipped, and later entries are still read.
    if (reply.GetFieldType(code) != KQSmartPacket::kTypeString) {
      continue;
    }
    KQStringBuffer text;
    reply.GetString(code, text);
    // Empty text, and text at or above the maximum probe address length, are skipped before any
    // address is built from it.
    if (text.isEmpty() || text.strlen() >= NetworkPacket::kMaxProbeAddressLength) {
      continue;
    }
    KQAddress address = reply.GetProbeAddress(static_cast<short>(i));
    // The mutex is taken once per entry rather than around the whole loop.
    StClusterLock guard(target, lock);
    target->setLeastLoaded(address);
  }
}

// ---- Redirects, round-trip packets, residency time ---------------------------------

bool ClusterTransaction::wasRedirected(ZADPacket& reply, KQTransactionContext& context) {
  short code;
  // When a reply carries both fields, the cluster id is copied and the address list is ignored.
  if (reply.GetExists(KQTransactionContext::kRedirectClusterIdCode)) {
    code = KQTransactionContext::kRedirectClusterIdCode;
  } else if (reply.GetExists(KQTransactionContext::kRedirectIpListCode)) {
    code = KQTransactionContext::kRedirectIpListCode;
  } else {
    return false;
  }
  copyPacketField(reply, context.getRedirectPacket(), code);
  return true;
}

void ClusterTransaction::updateClipBlobRTPackets(ZADPacket& reply, KQTransactionContext& clipContext,
                                                 KQTransactionContext& blobContext, CookieTypeEnum cookie) {
  // A cookie type applies its field only when that field is present. A missing field leaves the
  // context's packet unchanged.
  if ((cookie == kCookieClip || cookie == kCookieBoth) && reply.GetExists(kClipRoundTripCode)) {
    reply.GetSmartPacket(kClipRoundTripCode, clipContext.getClipRoundTripPacket());
  }
  if ((cookie == kCookieBlob || cookie == kCookieBoth) && reply.GetExists(kBlobRoundTripCode)) {
    reply.GetSmartPacket(kBlobRoundTripCode, blobContext.getBlobRoundTripPacket());
  }
}

void ClusterTransaction::updateClipBlobRTPackets(ZADPacket& reply, KQTransactionContext& context) {
  // With kCookieNone neither branch runs, so nothing is stored.
  updateClipBlobRTPackets(reply, context, context, kCookieNone);
}

void ClusterTransaction::updateResidencyTime(ZADPacket& reply, KQTransactionContext& context) {
  // A missing-field failure while reading the time is swallowed, and the residency time is left
  // unchanged.
  try {
    if (reply.GetExists(kResidencyTimeCode)) {
      context.setResidencyTime(static_cast<long>(reply.GetLong(kResidencyTimeCode)));
    }
  } catch (KQRequiredPacketFieldMissingException&) {
  }
}

void updateClipBlobRTPackets(ZADPacket& reply, KQTransactionContext& context) {
  // Unlike the static member, this one only fills an empty clip packet and never touches the blob
  // packet.
  if (context.getClipRoundTripPacket().IsEmpty() && reply.GetExists(ClusterTransaction::kClipRoundTripCode)) {
    reply.GetSmartPacket(ClusterTransaction::kClipRoundTripCode, context.getClipRoundTripPacket());
  }
}

void ClusterTransaction::traceRun(KQException& failure, const char* name) const {
  // Adds the trace line and the id to the failure. The caller rethrows it.
  failure.addTrace("%s.run", name);
  failure.SetTransID(mTransactionID);
}

// ---- Connection reset ---------------------------------------------------------------

void ClusterTransaction::resetActiveConnection() {
  // A transaction without a connection has nothing to reset.
  if (mConnection == nullptr) {
    return;
  }
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::POOL, "Resetting active transaction connection...");
  }
  ConnectionManager::GetInstance()->resetConnection(mConnection);
  // The reset connection is authenticated again, as init does, before it is used.
  Cluster::authenticate(mConnection, mCluster);
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::POOL, "Transaction connection reset successfully.");
  }
}
