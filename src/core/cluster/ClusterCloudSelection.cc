// The cloud's choice of a cluster for each kind of operation, the discovery
// of more clusters when none qualifies, the counts and lookups of the list,
// and what the clusters report.
#include <vector>

#include "CloudClusterText.h"
#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterInterface.h"
#include "KQAddress.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "KQTransactionContext.h"
#include "StCloudLock.h"
#include "StClusterLock.h"
#include "StCriticalSection.h"

namespace {

// Reads availability under the cluster's own lock. The lock is released on return, so the answer
// is only a snapshot.
bool isAvailable(ClusterInterface* cluster) {
  StClusterLock guard(cluster, 1);
  return cluster->getAvailability();
}

// Copies the reported metadata version under the cluster lock and tests it only after the lock is
// released. An empty version marks the cluster as unusable in XAM mode for reads and writes.
bool lacksMetadataVersion(ClusterInterface* cluster) {
  KQStringBuffer version;
  {
    StClusterLock guard(cluster, 1);
    cluster->getMMetaVersion(version);
  }
  return version.isEmpty();
}

// Throws a KQNoPoolException with code 0 and the given text through the logging macro, so it never
// returns to its caller.
[[noreturn]] void throwNoPool(const char* message) {
  KQNoPoolException failure(0);
  failure.SetMessage("%s", message);
  KQ_THROW_LOGGED(failure);
}

// What distinguishes the four selections.
struct SelectionTraits {
  // Forms the text after "selectClusterFor" in the debug lines and exception traces.
  const char* name;
  // The message thrown when neither the available-only pass nor the any-availability pass finds a
  // cluster.
  const char* noCluster;
  // Strategy and cluster-set getters read the global settings on every selection, so a change
  // applies from the next call on.
  int (*strategy)();
  int (*clusters)();
};

// selectClusterFor picks a row with kSelections[kind], so the order of the rows must match the
// SelectionKind values.
const SelectionTraits kSelections[] = {
    {"Read", "no cluster found for read", ClusterCloud::GetMulticlusterReadStrategy,
     ClusterCloud::GetMulticlusterReadClusters},
    {"Delete", "no cluster found for delete", ClusterCloud::GetMulticlusterDeleteStrategy,
     ClusterCloud::GetMulticlusterDeleteClusters},
    {"Exists", "no cluster found for exists", ClusterCloud::GetMulticlusterExistsStrategy,
     ClusterCloud::GetMulticlusterExistsClusters},
    {"Query", "no cluster found for query", ClusterCloud::GetMulticlusterQueryStrategy,
     ClusterCloud::GetMulticlusterQueryClusters},
};

}  // namespace

// ---- The primary and the ancestor test ---------------------------------------------

ClusterInterface* ClusterCloud::getPrimaryCluster(int index) const {
  // Atomic load, so a caller without mMutex still sees either a whole pointer or null. With no
  // primary, the stored set-up failure text, if any, is added to the exception message.
  ClusterInterface* primary = mPrimaryCluster.load();
  if (primary == nullptr) {
    KQNoPoolException failure(0);
    KQStringBuffer cause;
    {
      // The failure text is copied under its own mutex, so the message is built without holding
      // that mutex.
      StCriticalSection guard(&mSetUpFailureMutex);
      cause.strcpy(mSetUpFailure.toStringConst());
    }
    if (cause.isEmpty()) {
      failure.SetMessage("%s", "no primary cluster found");
    } else {
      failure.SetMessage("no primary cluster found (%s)", cause.toStringConst());
    }
    failure.addTrace("ClusterCloud::getPrimaryCluster(%s)", KQStringConversion::toString(index));
    KQ_THROW_LOGGED(failure);
  }
  return primary;
}

// Parents were listed before their replicas, so the chain ends; the bound
// only keeps the walk finite whatever the list holds.
bool ClusterCloud::passesAncestorTest(const ClusterInterface* cluster) const {
  // Returns true only when following parents ends at the primary itself. Example: replica R with
  // parent P, where P is the primary and has no parent. R steps to P, P has no parent, so the
  // result is true. A chain still climbing after kMaxClusters steps fails the final null-parent
  // test.
  const ClusterInterface* primary = mPrimaryCluster.load();
  if (cluster == primary) {
    return true;
  }
  const ClusterInterface* current = cluster;
  for (int step = 0; step < kMaxClusters && current->getParent() != nullptr; ++step) {
    current = current->getParent();
  }
  return current == primary && current->getParent() == nullptr;
}

// ---- Choosing by strategy ------------------------------------------------------------

ClusterInterface* ClusterCloud::getNextCluster(int clusters, unsigned char onlyAvailable, int start) {
  // The caller must already hold mMutex. The hold is wrapped in an StCloudLock so that discovery,
  // which adds clusters, can work with the same hold.
  mMutex.assertLocked();
  StCloudLock held(mMutex, true);
  return nextClusterLocked(held, clusters, onlyAvailable, start);
}

ClusterInterface* ClusterCloud::nextClusterLocked(StCloudLock& held, int clusters, unsigned char onlyAvailable,
                                                  int start) {
  // Turned into text before the try block so the catch block can add the same arguments to the
  // trace.
  const char* clustersText = KQStringConversion::toString(clusters);
  const char* availableText = KQStringConversion::toString(onlyAvailable);
  const char* startText = KQStringConversion::toString(start);
  try {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::CORE, "ClusterCloud::getNextCluster(%s,%s,%s)", clustersText, availableText,
                       startText);
    }
    ClusterInterface* chosen = nullptr;
    // Each round of discovery takes at least one queued address; the queues
    // grow only with new clusters, of which there are at most kMaxClusters.
    while (mClusters.size() > 0) {
      // With failover off, or a cluster set outside kPrimaryAndReplicaClusters..kAllClusters, only
      // start 0 yields a cluster (the primary). Any other start yields null, and no discovery is
      // tried.
      if (!mMulticlusterFailover || clusters < kPrimaryAndReplicaClusters || clusters > kAllClusters) {
        chosen = start == 0 ? mPrimaryCluster.load() : nullptr;
        break;
      }
      // Scans from start, treating a negative start as 0, and takes the first allowed candidate.
      // With onlyAvailable set, a candidate must also report itself available.
      for (int position = start > 0 ? start : 0; position < mClusters.size() && chosen == nullptr; ++position) {
        ClusterInterface* candidate = mClusters[position];
        bool allowed = clusters == kAllClusters ||
                       (clusters == kPrimaryAndReplicaClusters && passesAncestorTest(candidate)) ||
                       (clusters == kNoReplicaClusters && !candidate->isReplica());
        if (allowed && (!onlyAvailable || isAvailable(candidate))) {
          chosen = candidate;
        }
      }
      // A miss triggers one round of discovery and then a rescan from the same start, which now
      // includes the newly added clusters. When discovery adds nothing the result is null.
      if (chosen != nullptr || !discoverMore(held)) {
        break;
      }
    }
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::CORE, "ClusterCloud::getNextCluster(%s,%s,%s) -> %s", clustersText, availableText,
                       startText, clusterIdText(chosen));
    }
    return chosen;
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::getNextCluster(%s,%s,%s)", clustersText, availableText, startText);
    throw;
  }
}

// The clusters are taken as listed on entry: adding lets go of the mutex,
// and the list may change meanwhile.
bool ClusterCloud::discoverMore(StCloudLock& held) {
  // Snapshot of the list taken on entry. Clusters added during this call are not drained in the
  // same round.
  std::vector<ClusterInterface*> listed;
  for (int i = 0; i < mClusters.size(); ++i) {
    listed.push_back(mClusters[i]);
  }
  bool popped = false;
  for (ClusterInterface* cluster : listed) {
    KQAddress replica;
    long reference = 0;
    ClusterInterface* parent = nullptr;
    // Drains every queued replica address of each listed cluster. The parent returned by the pop
    // wins; otherwise the queuing cluster becomes the parent.
    while (cluster->popReplicaAddress(replica, reference, &parent)) {
      popped = true;
      addClusterHelper(held, replica, reference, 1, parent != nullptr ? parent : cluster, 0, 0);
    }
  }
  // Reserve access nodes are used only in a round that found no replica address. Each such round
  // adds at most one reserve, trying primary reserves before secondary ones.
  if (popped) {
    return true;
  }
  KQAddress reserve;
  long reference = 0;
  if (popReservePrimaryAccessNode(reserve, reference) || popReserveSecondaryAccessNode(reserve, reference)) {
    addClusterHelper(held, reserve, reference, 1, nullptr, 0, 0);
    return true;
  }
  return false;
}

ClusterInterface* ClusterCloud::selectClusterForRead(int index) { return selectClusterFor(kReadSelection, index); }

ClusterInterface* ClusterCloud::selectClusterForDelete(int index) {
  return selectClusterFor(kDeleteSelection, index);
}

ClusterInterface* ClusterCloud::selectClusterForExists(int index) {
  return selectClusterFor(kExistsSelection, index);
}

ClusterInterface* ClusterCloud::selectClusterForQuery(int index) {
  return selectClusterFor(kQuerySelection, index);
}

// index is the start position for the scan, so index 0 can reach the primary. With failover off,
// index 1 gets null from both passes and throws the kind's noCluster message.
ClusterInterface* ClusterCloud::selectClusterFor(SelectionKind kind, int index) {
  const SelectionTraits& traits = kSelections[kind];
  const char* indexText = KQStringConversion::toString(index);
  try {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::CORE, "ClusterCloud::selectClusterFor%s(%s)", traits.name, indexText);
    }
    // The cloud mutex is held for the whole selection, including any discovery, which may let it
    // go while adding.
    StCloudLock held(mMutex, false);
    ClusterInterface* chosen;
    if (kind != kQuerySelection) {
      // Only a cloud with a primary chooses.
      getPrimaryCluster(index);
    }
    // A primary-only strategy returns the primary whatever cluster set is configured.
    if (traits.strategy() == kPrimaryOnlyStrategy) {
      chosen = getPrimaryCluster(index);
    } else {
      const int clusters = traits.clusters();
      // The first pass accepts only available clusters. The second accepts any allowed cluster, so
      // an unavailable cluster is preferred over failing.
      chosen = nextClusterLocked(held, clusters, 1, index);
      if (chosen == nullptr) {
        chosen = nextClusterLocked(held, clusters, 0, index);
      }
      if (chosen == nullptr) {
        throwNoPool(traits.noCluster);
      }
    }
    // Only reads are checked here. Delete, exists and query return a cluster without the XAM test.
    if (kind == kReadSelection && mXamMode && lacksMetadataVersion(chosen)) {
      throwNoPool("Cluster does not support XAM");
    }
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::CORE, "ClusterCloud::selectClusterFor%s(%s) -> %s", traits.name, indexText,
                       clusterIdText(chosen));
    }
    return chosen;
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::selectClusterFor%s(%s)", traits.name, indexText);
    throw;
  }
}

// Always answers with the primary, throwing when the cloud has none.
ClusterInterface* ClusterCloud::selectClusterForInfo(int index) {
  StCriticalSection guard(&mMutex);
  return getPrimaryCluster(index);
}

// The context remembers the cluster of its first write. Later writes through the same context
// return that cluster instead of the current primary.
ClusterInterface* ClusterCloud::selectClusterForWrite(int index, KQTransactionContext& context) {
  const char* indexText = KQStringConversion::toString(index);
  try {
    ClusterInterface* chosen = context.getOrigClusterPtr();
    const bool fromContext = chosen != nullptr;
    if (fromContext) {
      unsigned int state;
      {
        StCriticalSection guard(&mMutex);
        state = chosen->getClusterState();
      }
      // A remembered cluster passes if its state is exactly kPrimary or has the kConnectionString
      // bit set. Otherwise the write is refused with KQNotAllowedException.
      if (state != ClusterInterface::kPrimary && (state & ClusterInterface::kConnectionString) == 0) {
        KQNotAllowedException failure(0);
        failure.SetMessage("%s", "No allowable write cluster found for this connection string");
        KQ_THROW_LOGGED(failure);
      }
    } else {
      {
        StCriticalSection guard(&mMutex);
        chosen = getPrimaryCluster(index);
      }
      // Stored outside the cloud mutex; only the first write of a context reaches this.
      context.setOrigClusterPtr(chosen);
    }
    if (mXamMode && lacksMetadataVersion(chosen)) {
      throwNoPool("Cluster does not support XAM");
    }
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::CORE, "ClusterCloud::selectClusterForWrite(%s) -> %s %s", indexText,
                       clusterIdText(chosen), fromContext ? "(context)" : "");
    }
    return chosen;
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::selectClusterForWrite(%s)", indexText);
    throw;
  }
}

ClusterInterface* ClusterCloud::selectClusterByIndex(int index) {
  StCriticalSection guard(&mMutex);
  return selectClusterByIndexLocked(index);
}

// Callers shown here hold mMutex around this call. Any index outside 0..size-1 throws
// KQOutOfBoundsException, including -1.
ClusterInterface* ClusterCloud::selectClusterByIndexLocked(int index) {
  if (index < 0 || index >= mClusters.size()) {
    KQOutOfBoundsException failure(0);
    failure.SetMessage("%s", "ClusterInterface index out of bounds");
    failure.addTrace("ClusterCloud::selectClusterByIndex(%s)", KQStringConversion::toString(index));
    KQ_THROW_LOGGED(failure);
  }
  return mClusters[index];
}

// ---- Loading and listing for fan-outs -------------------------------------------------

// Every step takes one queued address, so the walks end.
int ClusterCloud::loadClusters(int clusters) {
  StCloudLock held(mMutex, false);
  // Throws before any loading when the cloud has no primary.
  ClusterInterface* current = getPrimaryCluster(0);
  KQAddress address;
  long reference = 0;
  ClusterInterface* parent = nullptr;
  // Follows the replica chain from the primary. Each newly added cluster becomes the one whose
  // queue is popped next. A negative position from the add ends the walk.
  if (clusters == kPrimaryAndReplicaClusters) {
    while (current->popReplicaAddress(address, reference, &parent)) {
      const int position =
          addClusterHelper(held, address, reference, 1, parent != nullptr ? parent : current, 0, 0);
      if (position < 0) {
        break;
      }
      current = mClusters[position];
    }
  } else if (clusters == kNoReplicaClusters || clusters == kAllClusters) {
    // Starts at the last listed cluster. Each step pops a replica address of the current cluster,
    // and failing that a primary reserve, then a secondary reserve.
    current = mClusters[mClusters.size() - 1];
    for (;;) {
      parent = nullptr;
      if (!current->popReplicaAddress(address, reference, &parent)) {
        // Cleared so a reserve address is added with no parent, whatever the failed pop left
        // there.
        parent = nullptr;
        if (!popReservePrimaryAccessNode(address, reference) && !popReserveSecondaryAccessNode(address, reference)) {
          break;
        }
      }
      const int position = addClusterHelper(held, address, reference, 1, parent, 0, 0);
      // An address already served leaves the walk at the end of the list.
      current = mClusters[position >= 0 ? position : mClusters.size() - 1];
    }
  }
  // Any other cluster-set value loads nothing and just reports the current size.
  return mClusters.size();
}

void ClusterCloud::getClusterList(ArrayTemplate<ClusterInterface>& out, int& ioCount, int clusters,
                                  unsigned char excludePrimary) {
  // ioCount is the room in out on entry and the number appended on return. Example: room 2 and
  // three allowed clusters gives the first two in list order, and ioCount stays 2. An unknown
  // cluster-set value leaves ioCount at 0.
  const char* countText = KQStringConversion::toString(ioCount);
  try {
    mMutex.assertLocked();
    ClusterInterface* primary = mPrimaryCluster.load();
    int appended = 0;
    if (clusters == kPrimaryClusterOnly) {
      if (ioCount > 0 && !excludePrimary && primary != nullptr) {
        out.push_back(primary);
        appended = 1;
      }
    } else if (clusters >= kPrimaryAndReplicaClusters && clusters <= kAllClusters) {
      for (int i = 0; i < mClusters.size() && appended < ioCount; ++i) {
        ClusterInterface* candidate = mClusters[i];
        if (excludePrimary && candidate == primary) {
          continue;
        }
        // Same filters as nextClusterLocked, but availability is not consulted.
        if (clusters == kAllClusters || (clusters == kPrimaryAndReplicaClusters && passesAncestorTest(candidate)) ||
            (clusters == kNoReplicaClusters && !candidate->isReplica())) {
          out.push_back(candidate);
          ++appended;
        }
      }
    }
    ioCount = appended;
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::getClusterList(ClusterInterface*[],%s,%s)", countText,
               KQStringConversion::toString(clusters));
    throw;
  }
}

// ---- Counts and lookups ------------------------------------------------------------------

void ClusterCloud::GetNumClusters(unsigned char onlyAvailable, int& numClusters, int& numMembers) {
  StCriticalSection guard(&mMutex);
  // numClusters counts every listed cluster. Only numMembers is narrowed by onlyAvailable.
  numClusters = mClusters.size();
  numMembers = 0;
  for (int i = 0; i < mClusters.size(); ++i) {
    if (!onlyAvailable || isAvailable(mClusters[i])) {
      numMembers += mClusters[i]->getNumActiveMembers();
    }
  }
}

// Returns the active member total, not the cluster count.
int ClusterCloud::GetNumClusters(unsigned char onlyAvailable) {
  int clusters = 0;
  int members = 0;
  GetNumClusters(onlyAvailable, clusters, members);
  return members;
}

// With failover 0 only position 0 yields a cluster (the primary), so an
// operation that visits this many positions finds one at each.
int ClusterCloud::getNumClusters(int clusters) {
  StCriticalSection guard(&mMutex);
  if (!mMulticlusterFailover) {
    return 1;
  }
  ClusterInterface* primary = mPrimaryCluster.load();
  int count = 0;
  switch (clusters) {
    case kPrimaryAndReplicaClusters:
      for (int i = 0; i < mClusters.size(); ++i) {
        // A listed primary passes the ancestor test, so it is counted here.
        count += passesAncestorTest(mClusters[i]) ? 1 : 0;
      }
      return count;
    case kNoReplicaClusters:
      // The count starts at 1 for the primary, even when it is not listed. Example: primary P, its
      // replica R and an independent Q give 2.
      count = 1;
      for (int i = 0; i < mClusters.size(); ++i) {
        count += mClusters[i] != primary && !mClusters[i]->isReplica() ? 1 : 0;
      }
      return count;
    case kAllClusters:
      return mClusters.size();
    default:
      return 1;
  }
}

int ClusterCloud::getClusterIndex(const ClusterInterface* cluster, unsigned char lock) {
  StCloudLock held(mMutex, lock == 0);
  return indexOf(cluster);
}

// IDs match without regard to case. A reference of 0 accepts any CPX reference. Returns -1 when
// nothing matches.
int ClusterCloud::getClusterIndex(KQBasicStringBuffer& clusterId, long reference, unsigned char lock) {
  StCloudLock held(mMutex, lock == 0);
  for (int i = 0; i < mClusters.size(); ++i) {
    ClusterInterface* cluster = mClusters[i];
    KQStringBuffer id;
    {
      StClusterLock guard(cluster, 1);
      id.strcpy(cluster->getClusterInfo()->getClusterID());
    }
    if (id.equalsIgnoreCase(clusterId) && (reference == 0 || cluster->getCPXRef() == reference)) {
      return i;
    }
  }
  return -1;
}

// ---- What the clusters report ------------------------------------------------------------

long ClusterCloud::GetClusterTime(int index) {
  try {
    ClusterInterface* cluster;
    {
      StCriticalSection guard(&mMutex);
      // An index of -1 means the primary; any other index is bounds-checked. The cloud mutex is
      // released before the cluster lock is taken to read the time.
      cluster = index == -1 ? getPrimaryCluster(index) : selectClusterByIndexLocked(index);
    }
    StClusterLock guard(cluster, 1);
    return cluster->getTime();
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::GetClusterTime(%s)", KQStringConversion::toString(index));
    throw;
  }
}

// Reports the first listed cluster with a non-empty version. version is left untouched when the
// result is false.
bool ClusterCloud::hasArbitraryMMetaSupport(KQStringBuffer& version) {
  StCriticalSection guard(&mMutex);
  for (int i = 0; i < mClusters.size(); ++i) {
    KQStringBuffer reported;
    {
      StClusterLock clusterGuard(mClusters[i], 1);
      mClusters[i]->getMMetaVersion(reported);
    }
    if (!reported.isEmpty()) {
      version.strcpy(reported);
      return true;
    }
  }
  return false;
}

void ClusterCloud::GetClusterProfile(KQBasicStringBuffer& name) {
  try {
    ClusterInterface* cluster = selectClusterForInfo(0);
    cluster->getProfileName(name);
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::GetClusterProfile(KQBasicStringBuffer&)");
    throw;
  }
}

bool ClusterCloud::hasNonAnonymousAuthInfo() {
  // The name given, proven or not: the reported one reads anonymous without
  // a secret, yet such a pool is refreshed at its open as one with a secret.
  try {
    ClusterInterface* cluster = selectClusterForInfo(0);
    // True only when the primary's reported name is neither empty nor the anonymous profile.
    return !cluster->compareProfileName("") && !cluster->compareProfileName(Cluster::kAnonymousProfile);
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::hasNonAnonymousAuthInfo()");
    throw;
  }
}

// The cluster learns its federation on a list of its own, without the cloud
// mutex (it waits for the network); the list changes afterwards, under the
// mutex, wherever the cluster stands by then.
void ClusterCloud::updateFederationVersion(ClusterInterface* cluster, KQTransactionContext& context) {
  // The null check runs before any call on the cluster.
  if (cluster == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inCluster != NULL");
  }
  ArrayTemplate<ClusterInterface> ownList(0);
  ClusterInterface* standing = cluster->updateFederationVersion(context, ownList);
  // The change the context was told of is taken in; a later change tells
  // it again.
  context.setFedUpdateRequiredState(0);
  // Null or the same cluster means no replacement, so none of the cloud's lists change.
  if (standing == nullptr || standing == cluster) {
    return;
  }
  StCriticalSection guard(&mMutex);
  // The federation owns the cluster now, and the cloud the federation.
  int owned = -1;
  // The cluster must be among the owned ones. It is replaced in its slot, so the order of mOwned
  // is kept.
  for (int i = 0; i < mOwned.size() && owned < 0; ++i) {
    if (mOwned[i] == cluster) {
      owned = i;
    }
  }
  if (owned < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "vOwnedIndex >= 0");
  }
  mOwned.remove(owned);
  mOwned.insert(standing, owned);
  // Every occurrence in mMergedInto is replaced, not only the first.
  for (int i = 0; i < mMergedInto.size(); ++i) {
    if (mMergedInto[i] == cluster) {
      mMergedInto.remove(i);
      mMergedInto.insert(standing, i);
    }
  }
  // The replacement takes over the replaced cluster's state before it enters the cluster list.
  standing->setClusterState(cluster->getClusterState());
  const int position = indexOf(cluster);
  // Replaced in place, so parents stay listed before their replicas, and the order the ancestor
  // walk and loading rely on holds.
  if (position >= 0) {
    mClusters.remove(position);
    mClusters.insert(standing, position);
  }
  if (mPrimaryCluster.load() == cluster) {
    mPrimaryCluster.store(standing);
  }
  renumber();
}
