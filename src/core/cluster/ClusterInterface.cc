/*
 * Serves as the common base of clusters and their federation. The access-node, time and load
 * methods here only throw an internal "not implemented" error. The class keeps accumulating state
 * bits, a sticky federation override, and a federation version guarded by its own lock. It also
 * holds an atomically loaded member list that seedMemberList rotates once and numbers;
 * getNextMember then walks it round-robin. collocateClipTags migrates each tag whose origin
 * differs from the destination and turns other failures into a collocation exception.
 */
#include "ClusterInterface.h"

#include <memory>

#include "ClusterLayerConstants.h"
#include "KQClipContext.h"
#include "KQCoreClock.h"
#include "KQError.h"
#include "KQException.h"
#include "KQFederatedCluster.h"
#include "KQTagContext.h"
#include "KQTransactionContext.h"
#include "ListRotation.h"
#include "MigrateTagInterface.h"
#include "StCriticalSection.h"

// Shared by every instance and atomic, so any thread may read or change it.
std::atomic<int> ClusterInterface::sUpdateLatency{ClusterInterface::kDefaultUpdateLatency};

ClusterInterface::ClusterInterface()
    : mFederationVersionSet(false),
      mMemberList(nullptr),
      mMemberIndex(0),
      mClusterState(kNoState),
      mObjectIndexLocation(kNotPlaced),
      mMemberListSeeded(false),
      mFederationOverride(false),
      mActiveMember(false),
      mClipCreateSupported(false),
      mXamMode(false),
      mField186Seen(false) {}

ClusterInterface::~ClusterInterface() {}

AccessNode* ClusterInterface::selectAccessNode(unsigned char, ArrayTemplate<unsigned long>*) {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ClusterInterface::selectAccessNode() NOT IMPLEMENTED");
}

void ClusterInterface::setAccessNodeDown(AccessNode*, unsigned char, unsigned char) {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ClusterInterface::setAccessNodeDown() NOT IMPLEMENTED");
}

void ClusterInterface::setTime(long) {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ClusterInterface::setTime() NOT IMPLEMENTED");
}

void ClusterInterface::setLeastLoaded(KQAddress&) {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ClusterInterface::setLeastLoaded() NOT IMPLEMENTED");
}

void ClusterInterface::resetLoad() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ClusterInterface::resetLoad() NOT IMPLEMENTED");
}

void ClusterInterface::updateAccessNodeList(KQSmartPacket&, unsigned char) {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ClusterInterface::updateAccessNodeList() NOT IMPLEMENTED");
}

void ClusterInterface::updateAccessNodeSettings(unsigned char) {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ClusterInterface::updateAccessNodeSettings() NOT IMPLEMENTED");
}

const char* ClusterInterface::getClusterID() const {
  // An empty id yields null rather than an empty string, so callers must check for null.
  return mClusterID.isEmpty() ? nullptr : mClusterID.toStringConst();
}

unsigned int ClusterInterface::setClusterState(unsigned int bits) {
  // Once the state equals kPrimary exactly, further bits are ignored. A state that holds kPrimary
  // together with other bits still accepts new bits by OR. The resulting state is returned either
  // way.
  if (mClusterState != kPrimary) {
    mClusterState |= bits;
  }
  return mClusterState;
}

void ClusterInterface::setFederationOverride(unsigned char override) {
  if (!mFederationOverride) {
    // The override is sticky: once set it stays set, and a later call with 0 cannot clear it.
    mFederationOverride = override != 0;
  }
}

// The flag is read under the lock as well: read alone it would race with a
// setter on another thread.
KQStringBuffer ClusterInterface::getFederationVersion() const {
  StCriticalSection guard(&mFederationVersionMutex);
  // Returns a copy, or an empty buffer while no version is set.
  return mFederationVersionSet ? mFederationVersion : KQStringBuffer();
}

void ClusterInterface::setFederationVersion(KQStringBuffer& version) {
  StCriticalSection guard(&mFederationVersionMutex);
  // An empty version clears the stored one and marks it unset, so the getter returns empty again.
  if (version.isEmpty()) {
    mFederationVersion.clear();
    mFederationVersionSet = false;
  } else {
    mFederationVersion.strcpy(version);
    mFederationVersionSet = true;
  }
}

long ClusterInterface::getCurrentMillis() { return static_cast<long>(KQCoreClock::CurrentTimeMillis()); }

void ClusterInterface::seedMemberList() {
  ArrayTemplate<ClusterInterface>* members = mMemberList.load();
  // The member list is seeded only once; an absent or empty list is left alone and stays unseeded.
  if (members == nullptr || members->size() == 0 || mMemberListSeeded) {
    return;
  }
  int count = members->size();
  const int shift = ListRotation::randomShift(count);
  for (int i = 0; i < shift; ++i) {
    // Moving the front member to the back shift times rotates the list. For example, [A,B,C,D]
    // with shift 2 becomes [C,D,A,B].
    members->push_back(members->remove(0));
  }
  // Each member records its own position, which getNextMember uses as its starting point. After
  // the rotation above this gives C=0, D=1, A=2, B=3.
  for (int position = 0; position < count; ++position) {
    (*members)[position]->mMemberIndex = position;
  }
  mMemberListSeeded = true;
}

bool ClusterInterface::isMember(const ClusterInterface* cluster, unsigned char activeOnly) const {
  const ArrayTemplate<ClusterInterface>* members = mMemberList.load();
  if (members == nullptr) {
    return false;
  }
  for (int i = 0; i < members->size(); ++i) {
    ClusterInterface* member = (*members)[i];
    if (member == cluster) {
      // With activeOnly zero, membership alone suffices; nonzero also requires the member to be
      // active.
      return !activeOnly || member->mActiveMember;
    }
  }
  return false;
}

// Only a walk past the last position wraps: a start beyond it (a stale member
// index) reaches the array's index check.
ClusterInterface* ClusterInterface::getNextMember(const ClusterInterface* previous,
                                                  KQTransactionContext& context) const {
  const ArrayTemplate<ClusterInterface>* members = mMemberList.load();
  if (members == nullptr || members->size() == 0) {
    return nullptr;
  }
  int count = members->size();
  // A null previous starts the walk at 0, and -1 never matches a position, so all count members
  // are tried. With previous at 2 of 4, positions 3, 0 and 1 are checked, and the loop stops at 2
  // without returning previous itself.
  int previousPosition = previous != nullptr ? previous->mMemberIndex : kNotPlaced;
  int position = previousPosition + 1;
  for (int step = 0; step < count; ++step) {
    if (position == count) {
      position = 0;
    }
    if (position == previousPosition) {
      break;
    }
    ClusterInterface* member = (*members)[position];
    // Members that are inactive, or that the context records as having redirected, are skipped.
    if (member->mActiveMember && !context.wasRedirected(member)) {
      return member;
    }
    ++position;
  }
  return nullptr;
}

void ClusterInterface::collocateClipTags(KQClipContext& clipContext, const ClusterInterface* destination,
                                         const MigrateTagInterface* migrator) {
  try {
    // Runs once per tag. A tag without a context or origin is an internal error, and a tag already
    // on the destination is left alone. A null migrator therefore fails only when some tag has to
    // move.
    clipContext.visitTags([&](KQTag* tag, KQTagContext* context) {
      const ClusterInterface* origin = context == nullptr ? nullptr : context->getOrigClusterPtr();
      if (origin == nullptr) {
        KQSDKInternalException::Throw(__FILE__, __LINE__, "No Orign Cluster set for Tag.");
      }
      if (origin == destination) {
        return;
      }
      if (migrator == nullptr) {
        KQSDKInternalException::Throw(__FILE__, __LINE__, "inMigrator == NULL");
      }
      migrator->migrate(tag, destination);
    });
  } catch (KQException& e) {
    // A redirect stays what it is: the federation that asked follows it.
    const int code = e.getErrorCode();
    // Internal errors are also rethrown unchanged, so they are not relabelled as collocation
    // failures.
    if (code == KQ_SDK_INTERNAL_ERR || code == KQFederatedCluster::kRedirectedMigrationCode) {
      throw;
    }
    // The system error is kept. The message GetMessage returns is owned and freed here, and a null
    // message is printed as an empty string.
    KQCollocationException failure(e.getSystemError());
    std::unique_ptr<KQStringBuffer> message(e.GetMessage());
    failure.SetMessage(
        "Error received while attempting to collocate blobs. Underlying error code: %d, Underlying error msg: %s", code,
        message ? message->toStringConst() : "");
    KQ_THROW_LOGGED(failure);
  }
}
