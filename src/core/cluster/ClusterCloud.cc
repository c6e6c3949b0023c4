// The instance side of the cluster cloud: construction, the reserve
// addresses, adding clusters and removing duplicates, and what the cloud
// hands to all of its clusters.
#include "ClusterCloud.h"

#include <memory>
#include <string>

#include "CloudClusterText.h"
#include "Cluster.h"
#include "ClusterInterface.h"
#include "ClusterLayerConstants.h"
#include "KQAddress.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "KQTransactionContext.h"
#include "QdnLibInterface.h"
#include "QdnRouter.h"
#include "StCloudLock.h"
#include "StClusterLock.h"
#include "StCriticalSection.h"
#include "kqos.h"

namespace {

// Open strategy 1: add no replicas of a newly added cluster.
const int kLazyOpenStrategy = 1;

// Serialises calls into the local-cluster emulation's Init; built on first
// use, gone at process exit.
KQMutex& qdnInitMutex() {
  static KQMutex mutex;
  return mutex;
}

// Room for the emulation library's reason of a failed start.
const int kEmulationReasonSize = 512;

// Raises the failed start of the emulated cluster that address names, with
// the library's reason when it gives one, else its result. Called on the
// thread whose Init failed: the library keeps a reason per thread.
[[noreturn]] void failEmulatedCluster(const KQAddress& address, int result) {
  char reason[kEmulationReasonSize] = {};
  if (!QdnRouter::lastErrorText(reason, sizeof reason)) {
    kq_snprintf(reason, sizeof reason, "status %d", result);
  }
  KQNoPoolException failure(0);
  failure.SetMessage("cannot start the embedded cluster %s: %s", address.toStringConst(), reason);
  failure.addTrace("ClusterCloud::addClusterHelper(%s)", KQStringConversion::toString(address.toStringConst()));
  KQ_THROW_LOGGED(failure);
}

}  // namespace

// Keeps its own copy of the profile references, which the destructor closes. Multicluster failover
// starts on, and any nonzero xamMode is stored as 1.
ClusterCloud::ClusterCloud(const long* refs, int count, const KQPool* pool, unsigned char xamMode)
    : mMulticlusterFailover(1),
      mCpxRefs(nullptr),
      mCpxRefCount(0),
      mPool(pool),
      mXamMode(xamMode != 0 ? 1 : 0),
      mClusters(0),
      mOwned(1, kDeleteElements),
      mMergedFrom(0),
      mMergedInto(0),
      mPrimaryCluster(nullptr),
      mConnectionTimeout(kDefaultConnectionTimeoutMillis),
      mClustersMade(0) {
  // Checked before anything is allocated, so a null pool throws without leaking a reference copy.
  if (pool == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inPool == NULL not allowed");
  }
  // A null refs or a count of 0 or less leaves mCpxRefs null and mCpxRefCount 0, so the destructor
  // closes nothing. A count of 2 copies refs[0] and refs[1].
  if (refs != nullptr && count > 0) {
    mCpxRefs = new long[count];
    for (int i = 0; i < count; ++i) {
      mCpxRefs[i] = refs[i];
    }
    mCpxRefCount = count;
  }
}

ClusterCloud::~ClusterCloud() {
  // Clears the lists that only point at clusters first. mOwned, which holds the clusters, is
  // cleared last.
  StCriticalSection guard(&mMutex);
  mClusters.clear();
  mMergedFrom.clear();
  mMergedInto.clear();
  mOwned.clear();
  // Only nonzero references are closed. Each close runs under sCPXMutex, the lock that serialises
  // every call into the credential module.
  CPX_CloseProc close = get_CPX_Close();
  if (close != nullptr && mCpxRefs != nullptr) {
    for (int i = 0; i < mCpxRefCount; ++i) {
      if (mCpxRefs[i] != 0) {
        StCriticalSection module(&sCPXMutex);
        close(mCpxRefs[i]);
      }
    }
  }
  delete[] mCpxRefs;
}

// Uses its own mutex, not mMutex, because createClusterInterfaceHelper reports failures here while
// the cloud lock is released. A null text is stored as an empty string.
void ClusterCloud::noteSetUpFailure(const char* text) {
  StCriticalSection guard(&mSetUpFailureMutex);
  mSetUpFailure.strcpy(text != nullptr ? text : "");
}

// Used by createClusterInterfaceHelper, which takes ownership of the new cluster.
Cluster* ClusterCloud::makeCluster(unsigned char xamMode) { return new Cluster(xamMode); }

// ---- Reserve addresses --------------------------------------------------------

void ClusterCloud::setPrimaryReserveArray(KQAddressArray& addresses) { mPrimaryReserve = addresses; }

void ClusterCloud::setSecondaryReserveArray(KQAddressArray& addresses) { mSecondaryReserve = addresses; }

// Fills the array passed in, not mPrimaryReserve. Such an array reaches the cloud through
// setPrimaryReserveArray.
void ClusterCloud::pushReservePrimaryAccessNode(KQAddressArray& reserve, const char* item, long reference) {
  reserve.pushPrimaryAddress(KQStringBuffer(item), reference, true);
}

void ClusterCloud::pushReserveSecondaryAccessNode(KQAddressArray& reserve, const char* item, long reference) {
  reserve.pushSecondaryAddress(KQStringBuffer(item), reference, true);
}

void ClusterCloud::storeReservePrimaryAccessNodes(KQAddressArray& reserve, const char* text, long reference) {
  reserve.storePrimaryAddresses(KQStringBuffer(text), reference, true);
}

void ClusterCloud::storeReserveSecondaryAccessNodes(KQAddressArray& reserve, const char* text, long reference) {
  reserve.storeSecondaryAddresses(KQStringBuffer(text), reference, true);
}

// Takes from the cloud's own primary reserve and returns popAddressAndLongRef's answer.
bool ClusterCloud::popReservePrimaryAccessNode(KQAddress& address, long& reference) {
  return mPrimaryReserve.popAddressAndLongRef(address, reference);
}

bool ClusterCloud::popReserveSecondaryAccessNode(KQAddress& address, long& reference) {
  return mSecondaryReserve.popAddressAndLongRef(address, reference);
}

// ---- Adding clusters -------------------------------------------------------------

int ClusterCloud::addCluster(KQAddress* address, long reference, unsigned char lock, unsigned char probe,
                             unsigned char federationOverride) {
  // The helper takes the address by reference and may rewrite it, so it must exist.
  if (address == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inAddress != NULL");
  }
  // The lock flag reaches StCloudLock inverted: lock 0 passes true. A top-level add has no parent
  // and depth 0.
  StCloudLock held(mMutex, lock == 0);
  return addClusterHelper(held, *address, reference, probe, nullptr, federationOverride, 0);
}

int ClusterCloud::addClusterHelper(StCloudLock& held, KQAddress& address, long reference, unsigned char probe,
                                   ClusterInterface* parent, unsigned char federationOverride, int depth) {
  // Starts an emulated cluster. Init runs with the cloud lock released and only qdnInitMutex held,
  // so a slow start does not block other cloud users. The address is then replaced by the one Init
  // writes.
  if (KQAddress::isQdnClusterAddress(address, true, true)) {
    char emulated[kQdnAddressBufferSize] = {};
    int result;
    {
      StCloudUnlock unlocked(held);
      StCriticalSection guard(&qdnInitMutex());
      result = QdnRouter::Qdn_Init(address.toStringConst(), emulated, reference);
    }
    if (result != 0) {
      failEmulatedCluster(address, result);
    }
    // Forces termination in case Init filled the whole buffer.
    emulated[kQdnAddressBufferSize - 1] = '\0';
    // Assigned, not built from text: no name server knows an emulated
    // cluster's address.
    address.strcpy(emulated);
  }
  address.validate();

  // An address a listed cluster serves: that cluster, when the module names
  // the same profile for it.
  CPX_GetUserNameProc getUserName = get_CPX_GetUserNameProc();
  CPX_GetCredentialProc getCredential = get_CPX_GetCredentialProc();
  // Reuses a listed cluster that already serves this address, skipping active federation members.
  // A profile-name mismatch moves on to the next cluster. When no reference or no module entry
  // exists to check the name, the address is refused with -1 rather than added twice.
  for (int i = 0; i < mClusters.size(); ++i) {
    ClusterInterface* listed = mClusters[i];
    if (listed->isActiveFederatedMember() || !listed->containsNode(address)) {
      continue;
    }
    if (reference == 0 || getUserName == nullptr || getCredential == nullptr) {
      return -1;
    }
    KQStringBuffer clusterId;
    {
      // Copies the id under the cluster lock, so that lock is not held during the module lookup.
      StClusterLock guard(listed, 1);
      clusterId.strcpy(listed->getClusterInfo()->getClusterID());
    }
    KQStringBuffer name;
    if (getProfileName(reference, getUserName, clusterId.toStringConst(), name) == kCPXStatusOK &&
        listed->compareProfileName(name.toStringConst())) {
      listed->setClusterState(parent != nullptr ? ClusterInterface::kReplica : ClusterInterface::kConnectionString);
      return i;
    }
  }

  // mClustersMade is never decremented, so clusters merged away still count toward kMaxClusters.
  if (mClustersMade >= kMaxClusters) {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::CORE, "ClusterCloud: %s clusters made, %s not added",
                       KQStringConversion::toString(mClustersMade),
                       KQStringConversion::toString(address.toStringConst()));
    }
    return -1;
  }
  KQAddressArray addresses;
  // An address that pushAddress does not take as an internet address leaves the array empty. It
  // returns -1 without counting a cluster.
  addresses.pushAddress(address, reference, true, KQAddress::kInternetAddress);
  if (addresses.getSize() == 0) {
    return -1;
  }
  // Counted before creation, so a creation that throws still uses up one slot.
  ++mClustersMade;
  // Read while the lock is held, because creation runs unlocked.
  const int timeout = mConnectionTimeout;
  unsigned char reached = 0;
  std::unique_ptr<ClusterInterface> made;
  {
    StCloudUnlock unlocked(held);
    made.reset(createClusterInterfaceHelper(addresses, reference, reached, probe, 0, parent, timeout,
                                            federationOverride));
  }
  ClusterInterface* cluster = made.get();
  // The cluster enters mOwned before the unique_ptr lets go. If push_back throws, made still
  // deletes it.
  mOwned.push_back(cluster);
  made.release();
  // Placing and then coalescing may merge the new cluster into an existing one. watched then
  // becomes null and no replicas are added.
  placeCluster(cluster, reached, parent);

  ClusterInterface* watched = cluster;
  coalesceLocked(&watched);
  // Replicas are added recursively with probe on and depth + 1, up to kMaxReplicaDepth. The lazy
  // strategy adds none.
  if (watched != nullptr && GetOpenStrategy() != kLazyOpenStrategy && depth < kMaxReplicaDepth) {
    KQAddress replica;
    long replicaReference = 0;
    ClusterInterface* replicaParent = nullptr;
    // Each pop consumes one replica address, so each is added once. A replica without its own
    // parent hangs under cluster.
    while (cluster->popReplicaAddress(replica, replicaReference, &replicaParent)) {
      addClusterHelper(held, replica, replicaReference, 1, replicaParent != nullptr ? replicaParent : cluster, 0,
                       depth + 1);
    }
  }
  // Positions move while replicas are added: the one returned is the
  // cluster's own (or, merged away, its duplicate's) at the end.
  ClusterInterface* standing = listedStandIn(cluster);
  return standing != nullptr ? indexOf(standing) : -1;
}

ClusterInterface* ClusterCloud::createClusterInterfaceHelper(KQAddressArray& addresses, long reference,
                                                             unsigned char& reached, unsigned char probe,
                                                             unsigned char rethrow, ClusterInterface* parent,
                                                             int timeoutMillis, unsigned char federationOverride) {
  // Captures by reference, so Start logs the incoming reached and End logs the value after Init.
  auto logStep = [&](const char* step) {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::CORE,
                     "%s ClusterCloud::createClusterInterfaceHelper(-,-,%s,%s,%s,-,%s,%s)", step,
                     KQStringConversion::toString(reached), KQStringConversion::toString(probe),
                     KQStringConversion::toString(rethrow), KQStringConversion::toString(timeoutMillis),
                     KQStringConversion::toString(federationOverride));
    }
  };
  logStep("Start");
  // Collects from Init whether a federation update is needed and the federation's member
  // addresses.
  KQTransactionContext context(kDummyTransactionId);
  std::unique_ptr<Cluster> cluster(makeCluster(mXamMode));
  // The dynamic_cast yields null when parent is not a Cluster, for example a federation.
  cluster->Init(addresses, reference, reached, context, probe, rethrow, dynamic_cast<const Cluster*>(parent),
                timeoutMillis);
  // A failed probe is recorded as "<first address>: <reason>", only when the cluster gives a
  // reason.
  if (probe && !reached) {
    const std::string reason = cluster->probeFailure();
    if (!reason.empty()) {
      const char* address = addresses.getConstAddress(0);
      noteSetUpFailure((std::string(address != nullptr ? address : "") + ": " + reason).c_str());
    }
  }
  ClusterInterface* result = cluster.get();
  // An override marks the cluster and skips the federation update.
  if (federationOverride) {
    cluster->setFederationOverride(1);
  } else if (context.isFedUpdateRequired()) {
    ArrayTemplate<ClusterInterface> ownList(0);
    ClusterInterface* federation = cluster->updateFederationVersion(context, ownList);
    if (federation != nullptr && federation != result) {
      // The federation holds the cluster as its first member and owns it.
      result = federation;
      if (KQLogging::isDebugLogging()) {
        int count = 0;
        KQBasicStringBuffer* members = context.getFedMemberAccessNodeArray(count);
        KQStringBuffer joined;
        for (int i = 0; i < count; ++i) {
          joined.strcat(members[i].toStringConst());
        }
        KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::CORE,
                       "ClusterCloud::createClusterInterfaceHelper created federated cluster. Members: %s",
                       KQStringConversion::removePercent(joined.toStringConst()));
      }
    }
  }
  // Released only after every step that can throw, so a failure deletes the half-made cluster.
  cluster.release();
  logStep("End");
  return result;
}

void ClusterCloud::placeCluster(ClusterInterface* cluster, unsigned char reached, ClusterInterface* parent) {
  // The first reached cluster becomes primary at index 0. If an unreached cluster was added first,
  // it moves to index 1.
  if (mPrimaryCluster.load() == nullptr && reached) {
    cluster->setClusterState(ClusterInterface::kPrimary);
    mClusters.insert(cluster, 0);
    mPrimaryCluster.store(cluster);
  } else if (parent != nullptr) {
    cluster->setClusterState(ClusterInterface::kReplica);
    // A parent that is no entry of its own (a federation's member) puts its
    // replica first.
    ClusterInterface* listedParent = listedStandIn(parent);
    // A replica goes right after its listed parent: a parent at 2 puts it at 3.
    mClusters.insert(cluster, listedParent != nullptr ? indexOf(listedParent) + 1 : 0);
  } else {
    cluster->setClusterState(ClusterInterface::kConnectionString);
    mClusters.push_back(cluster);
  }
  // Each cluster learns its new position after every insertion.
  renumber();
}

// ---- Duplicates ----------------------------------------------------------------------

void ClusterCloud::coalesceClusterList(ClusterInterface** watched, unsigned char lock) {
  // Public entry point. As with addCluster, lock 0 makes StCloudLock take mMutex.
  StCloudLock held(mMutex, lock == 0);
  coalesceLocked(watched);
}

// A removed cluster stays alive, owned by mOwned, until the cloud goes:
// operations of other threads and contexts may still hold it.
void ClusterCloud::coalesceLocked(ClusterInterface** watched) {
  ClusterInterface* primary = mPrimaryCluster.load();
  // Index 0 is never a candidate, and neither is the primary. After a removal the position stays,
  // because the next cluster moves into it. For example, with [A,B,C] where B and C match, B is
  // merged into C and [A,C] remains.
  for (int position = 1; position < mClusters.size();) {
    ClusterInterface* candidate = mClusters[position];
    ClusterInterface* into = nullptr;
    if (candidate != primary) {
      for (int other = 0; other < mClusters.size() && into == nullptr; ++other) {
        if (other != position && mClusters[other]->compareCluster(candidate)) {
          into = mClusters[other];
        }
      }
    }
    if (into == nullptr) {
      ++position;
      continue;
    }
    mClusters.remove(position);
    mMergedFrom.push_back(candidate);
    mMergedInto.push_back(into);
    // Tells the caller that the cluster it watches is no longer listed.
    if (watched != nullptr && *watched == candidate) {
      *watched = nullptr;
    }
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::CORE, "ClusterCloud::coalesceClusterList removed #%s (%s)",
                       KQStringConversion::toString(position), clusterIdText(candidate));
    }
  }
  // Renumbers once after all removals.
  renumber();
}

// Follows merges to the cluster now listed. If B merged into C and C later into D, B resolves to
// D. It returns null when the chain ends at an unlisted cluster.
ClusterInterface* ClusterCloud::listedStandIn(ClusterInterface* cluster) const {
  ClusterInterface* current = cluster;
  // Each merge leads to a cluster that was listed when it happened; the
  // walk visits each merge at most once.
  for (int step = 0; step <= mMergedFrom.size(); ++step) {
    if (indexOf(current) >= 0) {
      return current;
    }
    int merge = -1;
    for (int i = 0; i < mMergedFrom.size() && merge < 0; ++i) {
      if (mMergedFrom[i] == current) {
        merge = i;
      }
    }
    if (merge < 0) {
      return nullptr;
    }
    current = mMergedInto[merge];
  }
  return nullptr;
}

void ClusterCloud::renumber() {
  for (int i = 0; i < mClusters.size(); ++i) {
    mClusters[i]->setClusterCloudListLocation(i);
  }
}

// Linear search that takes no lock. It returns -1 when the cluster is not listed.
int ClusterCloud::indexOf(const ClusterInterface* cluster) const {
  for (int i = 0; i < mClusters.size(); ++i) {
    if (mClusters[i] == cluster) {
      return i;
    }
  }
  return -1;
}

// Copies the list under mMutex, so callers can call into clusters without holding the cloud lock.
std::vector<ClusterInterface*> ClusterCloud::snapshot() const {
  StCriticalSection guard(&mMutex);
  std::vector<ClusterInterface*> listed;
  for (int i = 0; i < mClusters.size(); ++i) {
    listed.push_back(mClusters[i]);
  }
  return listed;
}

// ---- What every cluster gets ------------------------------------------------------

void ClusterCloud::seedAccessNodeList() {
  for (ClusterInterface* cluster : snapshot()) {
    cluster->seedAccessNodeList();
  }
}

// Stored for clusters made later and pushed to every listed one.
void ClusterCloud::SetConnectionTimeout(int milliseconds) {
  StCriticalSection guard(&mMutex);
  mConnectionTimeout = milliseconds;
  for (int i = 0; i < mClusters.size(); ++i) {
    mClusters[i]->setTimeout(milliseconds);
  }
}

int ClusterCloud::GetConnectionTimeout() {
  StCriticalSection guard(&mMutex);
  return mConnectionTimeout;
}

void ClusterCloud::updateNameSecret(const char* profileName, const char* profileSecret) {
  for (ClusterInterface* cluster : snapshot()) {
    cluster->updateNameSecret(profileName, profileSecret);
  }
}

void ClusterCloud::SetMulticlusterFailover(unsigned char failover) {
  StCriticalSection guard(&mMutex);
  mMulticlusterFailover = failover;
}

unsigned char ClusterCloud::GetMulticlusterFailover() {
  StCriticalSection guard(&mMutex);
  return mMulticlusterFailover;
}

// Prints from a snapshot, so the cloud lock is not held while clusters print.
void ClusterCloud::print() {
  kq_printf("ClusterCloud\n");
  for (ClusterInterface* cluster : snapshot()) {
    cluster->print();
  }
  kq_printf("\n");
}
