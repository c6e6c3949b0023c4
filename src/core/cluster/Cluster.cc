/*
 * Keeps one cluster's list of access nodes and its shared state, guarded by mMutex, with the
 * profile secret under its own mutex. Init() clears that state, builds a node for each seed
 * address and a one-entry member list holding the cluster itself, and may then probe. The probe's
 * replica addresses are stored for popReplicaAddress(). Node lists from replies go through
 * updateAccessNodeList(), which refreshes known nodes, disables unlisted ones and inserts new
 * ones. As a single cluster it answers the member queries with itself.
 */
#include "Cluster.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "ClusterCloud.h"
#include "FailureReason.h"
#include "KQCoreClock.h"
#include "KQError.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQSmartPacket.h"
#include "KQStringConversion.h"
#include "KQTransactionContext.h"
#include "ListRotation.h"
#include "StClusterLock.h"
#include "StCriticalSection.h"
#include "kqos.h"

namespace {

// Field 0 of a node-list packet holds the number of entries, 1..n the texts.
const short kNodeListCountCode = 0;

}  // namespace

Cluster::Cluster(unsigned char xamMode)
    : mNodes(1),
      mLastUpdateMillis(0),
      mClusterTimeMillis(0),
      mForceProbe(false),
      mUnavailableUntil(0),
      mTimeout(kDefaultTimeoutMillis),
      mParent(nullptr),
      mCredStatus(0),
      mCPXRef(0),
      mNodesSeeded(false),
      mAffinityLevel(0),
      mFederationDiscovered(false),
      mBlockSize(kBlockSizeNotAsked) {
  mXamMode = xamMode != 0;
  mClusterInformation.setOwner(this);
}

// The nodes go with their array (last to first), the secret is wiped by its
// holder; the member list holds this cluster without owning it.
Cluster::~Cluster() { delete mMemberList.load(); }

// Flags, times, secret and probe failure are cleared under the mutex before nodes are added. Nodes
// already in the list are found again, not duplicated. An empty address list throws after that
// reset, and a negative timeout stands for the default.
void Cluster::Init(KQAddressArray& addresses, long cpxRef, unsigned char& probed, KQTransactionContext& context,
                   unsigned char probeNow, unsigned char rethrowProbeFailure, const Cluster* parent,
                   int timeoutMillis) {
  probed = 0;
  {
    StCriticalSection guard(&mMutex);
    mMemberListSeeded = false;
    mFederationOverride = false;
    mActiveMember = false;
    mClipCreateSupported = false;
    mNodesSeeded = false;
    mFederationDiscovered = false;
    mBlockSize = kBlockSizeNotAsked;
    mMemberIndex = 0;
    mClusterState = kNoState;
    mObjectIndexLocation = -1;
    mClusterTimeMillis = 0;
    mLastUpdateMillis = 0;
    {
      StCriticalSection secretGuard(&mSecretMutex);
      mProfileSecret.clear();
    }
    mForceProbe = false;
    mTimeout = timeoutMillis < 0 ? kDefaultTimeoutMillis : timeoutMillis;
    setAvailability(0);
    mClusterInformation.setOwner(this);
    mParent = parent;
    mPoolID.clear();
    mCredStatus = 0;
    mCPXRef = 0;
    mAffinityLevel = 0;
    mProbeFailure.clear();
    if (addresses.getSize() == 0) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "Cluster::Cluster(...) - KQAddressArray.getSize() == 0");
    }
    for (int i = 0; i < addresses.getSize(); ++i) {
      KQAddress address;
      addresses.getAddress(address, i);
      addAccessNode(address, 0);
    }
    setCPXRef(cpxRef);
    // The member list stands before the probe, so that a cluster whose
    // probe fails is whole all the same.
    if (mMemberList.load() == nullptr) {
      ArrayTemplate<ClusterInterface>* own = new ArrayTemplate<ClusterInterface>(0);
      own->push_back(this);
      mMemberList.store(own);
    }
  }
  if (!probeNow) {
    return;
  }
  // The probe takes the mutex only around its updates: other threads use
  // the cluster while it waits for the network.
  try {
    probe(context, 1, 1);
    probed = 1;
    // When the probe's context asks for a federation update, the cluster marks itself an active
    // member and refreshes its information before the replicas are read.
    if (context.isFedUpdateRequired()) {
      setActiveMemberState(1);
      updateClusterInfo(0, 0, nullptr, 1, 1, 0);
    }
    // Replica texts are copied out under the mutex and stored after it is released, because
    // storeReplica looks each host up before taking the mutex itself. Empty texts are skipped.
    std::vector<std::string> replicas;
    {
      StCriticalSection guard(&mMutex);
      KQAddressArray& reported = mClusterInformation.getReplicaAddresses();
      for (int i = 0; i < reported.getSize(); ++i) {
        const char* text = reported.getConstAddress(i);
        if (text != nullptr && *text != '\0') {
          replicas.push_back(text);
        }
      }
    }
    for (const std::string& replica : replicas) {
      storeReplica(replica.c_str(), cpxRef);
    }
  } catch (KQAuthFailedException&) {
    throw;
  } catch (KQNetworkException& e) {
    probed = 0;
    if (rethrowProbeFailure) {
      throw;
    }
    keepProbeFailure(e);
  } catch (KQProbeLimitExpiredException& e) {
    probed = 0;
    if (rethrowProbeFailure) {
      throw;
    }
    keepProbeFailure(e);
  }
}

// The reason text is built before the mutex is taken, so the lock is held only for the swap.
void Cluster::keepProbeFailure(const KQException& failure) {
  std::string reason = failureReason(failure);
  StCriticalSection guard(&mMutex);
  mProbeFailure.swap(reason);
}

std::string Cluster::probeFailure() {
  StCriticalSection guard(&mMutex);
  return mProbeFailure;
}

// ---- Node list ---------------------------------------------------------------

void Cluster::addAccessNode(KQAddress& address, unsigned char applyLoad) {
  // With applyLoad the node, new or found, also takes the address's load and an availability
  // refresh. An index of -1 (list full) adds nothing.
  try {
    int index = createAndInsertAccessNode(address);
    if (applyLoad && index >= 0) {
      applyReportedState(mNodes[index], address);
    }
  } catch (KQException& e) {
    e.addTrace("Cluster::addAccessNode(%s,%s)", KQStringConversion::toString(address.toStringConst()),
               KQStringConversion::toString(applyLoad));
    throw;
  }
}

// An address already known returns its index, so a duplicate never makes a second node. The
// unique_ptr gives up the node only after push_back has taken it, so a throwing push_back does not
// leak it.
int Cluster::createAndInsertAccessNode(KQAddress& address) {
  int index = findNode(address);
  if (index != -1) {
    return index;
  }
  if (mNodes.size() >= kMaxAccessNodes) {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::RETRY, "Cluster: node list full, %s not added",
                       KQStringConversion::toString(address.toStringConst()));
    }
    return -1;
  }
  std::unique_ptr<AccessNode> node(new AccessNode(address));
  node->setArbitraryMMDVersion(mMMetaVersion);
  index = mNodes.push_back(node.get());
  node.release();
  return index;
}

int Cluster::findNode(KQAddress& address) { return nodeIndex(address, true); }

// Works in two passes. An exact address match anywhere in the list wins over a binary
// internet-address match, so a node reached under another name is found only when no node has the
// exact text. With recordAlias, that other text is stored on the node as an alias.
int Cluster::nodeIndex(const KQAddress& address, bool recordAlias) const {
  for (int i = 0; i < mNodes.size(); ++i) {
    AccessNode* node = mNodes[i];
    if (node != nullptr && node->getAddress().equals(address)) {
      return i;
    }
  }
  for (int i = 0; i < mNodes.size(); ++i) {
    AccessNode* node = mNodes[i];
    if (node != nullptr && node->getAddress().CompareBinaryInternetAddress(address)) {
      if (recordAlias) {
        node->storeAlias(address.toStringConst());
      }
      return i;
    }
  }
  return -1;
}

bool Cluster::containsNode(KQAddress& address) {
  StCriticalSection guard(&mMutex);
  return findNode(address) != -1;
}

// True as soon as any given address matches a node, and no alias is recorded. An empty array, or
// one whose addresses cannot be read, gives false.
bool Cluster::compareAddresses(KQAddressArray& addresses) const {
  for (int a = 0; a < addresses.getSize(); ++a) {
    KQAddress address;
    if (addresses.getAddress(address, a) && nodeIndex(address, false) != -1) {
      return true;
    }
  }
  return false;
}

AccessNode* Cluster::getNodeAtIndex(int index) const {
  if (index < 0 || index >= mNodes.size()) {
    return nullptr;
  }
  return mNodes[index];
}

int Cluster::getNumberOfNodes() const { return mNodes.size(); }

// updateAvailability may first bring back a node whose down time has passed. The reported load
// then replaces the node's, while the client's local count stays.
void Cluster::applyReportedState(AccessNode* node, KQAddress& reported) {
  node->updateAvailability();
  node->setLoad(static_cast<short>(reported.GetLoad()));
  node->setArbitraryMMDVersion(mMMetaVersion);
}

// Addresses from replies arrive unauthenticated: one that the client could
// not reach (its host does not resolve) is not added, and the list stays
// within kMaxAccessNodes.
int Cluster::insertReportedNode(KQAddress& address) {
  int index = findNode(address);
  if (index != -1) {
    return index;
  }
  // A refused address returns -1 just as a full list does, so callers apply no state in either
  // case.
  if (!address.isAddressStringSupported()) {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::RETRY, "Cluster: reported node %s ignored",
                       KQStringConversion::toString(address.toStringConst()));
    }
    return -1;
  }
  return createAndInsertAccessNode(address);
}

void Cluster::setLeastLoaded(KQAddress& address) {
  try {
    int index = insertReportedNode(address);
    if (index >= 0) {
      applyReportedState(mNodes[index], address);
    }
  } catch (KQException& e) {
    e.addTrace("Cluster::SetLeastLoaded(%s)", KQStringConversion::toString(address.toStringConst()));
    throw;
  }
}

void Cluster::resetLoad() {
  StCriticalSection guard(&mMutex);
  resetLoadLocked();
}

// Callers hold mMutex. Every node's reported load becomes kUnreportedLoad, and local counts are
// untouched.
void Cluster::resetLoadLocked() {
  for (int i = 0; i < mNodes.size(); ++i) {
    if (mNodes[i] != nullptr) {
      mNodes[i]->setLoad(kUnreportedLoad);
    }
  }
}

// Each entry matches at most one node, exact text first and binary address second. Matched nodes
// get the reported state and the access role; unmatched ones lose the role but stay listed.
// Leftover non-empty entries are inserted. Example: with nodes A and B and list [B, C], A is
// disabled, B is refreshed and enabled, and C is added. A count of zero or less disables every
// node. handled names the entry for the trace.
void Cluster::updateAccessNodeList(KQSmartPacket& nodeList, unsigned char lock) {
  // The entries are read (and their hosts looked up) before the lock is
  // taken: the walk under it only compares.
  std::vector<std::unique_ptr<KQAddress>> entries;
  const char* handled = "-";
  try {
    int count = static_cast<short>(nodeList.GetInt(kNodeListCountCode));
    for (int i = 1; i <= count; ++i) {
      KQStringBuffer text;
      nodeList.GetString(static_cast<short>(i), text);
      handled = KQStringConversion::toString(text.toStringConst());
      entries.emplace_back(new KQAddress(text.toStringConst()));
    }
    handled = "-";

    StClusterLock guard(this, lock);
    std::vector<bool> used(entries.size(), false);
    for (int n = 0; n < mNodes.size(); ++n) {
      AccessNode* node = mNodes[n];
      if (node == nullptr) {
        continue;
      }
      int match = -1;
      for (size_t e = 0; e < entries.size() && match < 0; ++e) {
        if (!used[e] && node->getAddress().equals(*entries[e])) {
          match = static_cast<int>(e);
        }
      }
      for (size_t e = 0; e < entries.size() && match < 0; ++e) {
        if (!used[e] && node->getAddress().CompareBinaryInternetAddress(*entries[e])) {
          node->storeAlias(entries[e]->toStringConst());
          match = static_cast<int>(e);
        }
      }
      if (match < 0) {
        node->setActiveState(0);
        continue;
      }
      used[static_cast<size_t>(match)] = true;
      applyReportedState(node, *entries[static_cast<size_t>(match)]);
      node->setActiveState(1);
    }
    for (size_t e = 0; e < entries.size(); ++e) {
      if (used[e] || entries[e]->isEmpty()) {
        continue;
      }
      handled = KQStringConversion::toString(entries[e]->toStringConst());
      int index = insertReportedNode(*entries[e]);
      if (index >= 0) {
        applyReportedState(mNodes[index], *entries[e]);
      }
    }
  } catch (KQException& e) {
    e.addTrace("Cluster::UpdateAccessNodeList(%s)", handled);
    throw;
  }
}

void Cluster::updateAccessNodeSettings(unsigned char lock) {
  try {
    StClusterLock guard(this, lock);
    for (int i = 0; i < mNodes.size(); ++i) {
      if (mNodes[i] != nullptr) {
        mNodes[i]->setArbitraryMMDVersion(mMMetaVersion);
      }
    }
  } catch (KQException& e) {
    e.addTrace("Cluster::UpdateAccessNodeSettings()");
    throw;
  }
}

// True when at least one node has both the access role and the available state. An empty list
// gives false.
bool Cluster::hasAccessNodes(unsigned char lock) {
  StClusterLock guard(this, lock);
  for (int i = 0; i < mNodes.size(); ++i) {
    if (mNodes[i] != nullptr && mNodes[i]->isAvailable()) {
      return true;
    }
  }
  return false;
}

// Rotates the list left by a random shift, once per Init (mNodesSeeded). With four nodes and a
// shift of 2, [A,B,C,D] becomes [C,D,A,B].
void Cluster::seedAccessNodeList() {
  StCriticalSection guard(&mMutex);
  int count = mNodes.size();
  if (count == 0 || mNodesSeeded) {
    return;
  }
  const int shift = ListRotation::randomShift(count);
  for (int i = 0; i < shift; ++i) {
    mNodes.push_back(mNodes.remove(0));
  }
  mNodesSeeded = true;
}

void Cluster::printNodeList() {
  for (int i = 0; i < mNodes.size(); ++i) {
    if (mNodes[i] != nullptr) {
      mNodes[i]->print();
    }
  }
}

void Cluster::print() {
  StCriticalSection guard(&mMutex);
  kq_printf(" cluster avail=%s", KQStringConversion::toString(static_cast<int>(getAvailability())));
  kq_printf("  id=%s", mClusterInformation.getClusterID().toStringConst());
  kq_printf(" name=%s\n", mClusterInformation.getClusterName().toStringConst());
  printNodeList();
  kq_printf("\n");
}

// ---- Availability and time -----------------------------------------------------

void Cluster::setAvailability(unsigned char available) {
  if (available) {
    mUnavailableUntil = 0;
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::RETRY, "Cluster available");
    }
    return;
  }
  if (mUnavailableUntil == 0 && KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::RETRY, "Cluster unavailable");
  }
  mUnavailableUntil = static_cast<KQLong>(KQCoreClock::CurrentTimeSeconds()) + ClusterCloud::GetClusterNonAvailTime();
}

// Zero means never set down. Otherwise the cluster is available again once the clock reaches the
// deadline: set down at second 100 with a 60-second time, it is available from 160.
bool Cluster::getAvailability() const {
  return mUnavailableUntil == 0 || static_cast<KQLong>(KQCoreClock::CurrentTimeSeconds()) >= mUnavailableUntil;
}

// getTime() extrapolates from the last setTime(). Set to 5000 when the local clock reads 1000, it
// reports 5200 at local 1200.
void Cluster::setTime(long millis) {
  mClusterTimeMillis = millis;
  mLastUpdateMillis = getCurrentMillis();
}

long Cluster::getTime() const {
  return static_cast<long>(mClusterTimeMillis + (getCurrentMillis() - mLastUpdateMillis));
}

bool Cluster::isInitialized() { return mClusterInformation.getCapacity() > 0; }

// ---- Replicas --------------------------------------------------------------------

void Cluster::storeReplica(const char* address, long reference) {
  // The host is looked up before the lock is taken.
  KQAddress replica(address, KQAddress::kInternetAddress);
  StCriticalSection guard(&mMutex);
  mReplicas.pushAddress(replica, reference, true, KQAddress::kInternetAddress);
}

// Returns false when no replica is left. Otherwise the address and its reference come back and,
// when asked, this cluster as the parent.
bool Cluster::popReplicaAddress(KQAddress& address, long& reference, ClusterInterface** parent) {
  StCriticalSection guard(&mMutex);
  if (!mReplicas.popAddressAndLongRef(address, reference)) {
    return false;
  }
  if (parent != nullptr) {
    *parent = this;
  }
  return true;
}

// ---- Members, settings ----------------------------------------------------------

ClusterInterface* Cluster::getFirstActiveMember() const { return const_cast<Cluster*>(this); }

int Cluster::getNumActiveMembers() const { return 1; }

// A single cluster is its own only member. The first query gets this cluster and any later one
// gets nullptr, which ends the caller's walk.
ClusterInterface* Cluster::selectNextClusterForQuery(const ClusterInterface* previous) {
  return previous == nullptr ? this : nullptr;
}

// The contexts, the operation type and the flag are not used. Init puts this cluster in the member
// list, and a missing or empty list throws.
ClusterInterface* Cluster::selectMember(KQTransactionContext&, KQTransactionContext&, OpTypeEnum, unsigned char) {
  const ArrayTemplate<ClusterInterface>* members = mMemberList.load();
  if (members == nullptr || members->size() == 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mMemberList->size() > 0");
  }
  return (*members)[0];
}

ClusterInterface* Cluster::getParent() const { return const_cast<Cluster*>(mParent); }

void Cluster::setTimeout(int millis) {
  StCriticalSection guard(&mMutex);
  mTimeout = millis;
}

int Cluster::getTimeout() const { return mTimeout; }

ClusterInformation* Cluster::getClusterInfo() { return &mClusterInformation; }

// Copies under the mutex, whereas getClusterInfo() returns a pointer the caller reads without it.
void Cluster::getClusterInfo(ClusterInformation& copy) {
  StCriticalSection guard(&mMutex);
  copy = mClusterInformation;
}

