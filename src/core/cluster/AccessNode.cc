/*
 * Tracks one access node of a cluster: its address (the KQAddress base, which also carries the
 * load the node reported), a load count kept by this client, an availability value and an
 * access-role flag. isAvailable() needs both the role and the kAvailable state. setUnavailable()
 * stores either a plain unavailable state or a clock deadline and closes the node's connections
 * through ConnectionManager. updateAvailability() lifts that state again, and the destructor
 * closes the connections as well.
 */
#include "AccessNode.h"

#include "ConnectionManager.h"
#include "KQCoreClock.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringConversion.h"
#include "kqos.h"

// An empty address is refused. mAccessRole starts false, so setActiveState(1) below is a real
// change and logs it.
AccessNode::AccessNode(KQAddress& address)
    : KQAddress(address), mLocalLoad(0), mAvailability(kUnknown), mAccessRole(false) {
  if (isEmpty()) {
    KQ_THROW_LOGGED(KQSDKInternalException(0));
  }
  setActiveState(1);
}

// The copy starts with no local load of its own and takes the source's availability and role as
// they are.
AccessNode::AccessNode(AccessNode& other)
    : KQAddress(other.getAddress()),
      mProfileName(other.mProfileName),
      mLocalLoad(0),
      mAvailability(other.mAvailability),
      mAccessRole(other.mAccessRole) {}

AccessNode::~AccessNode() {
  try {
    closeConnections();
  } catch (...) {
    // A node that goes away leaves its connections to the manager's idle
    // closing.
  }
}

void AccessNode::copy(AccessNode& other) {
  KQAddress::operator=(other.getAddress());
  mProfileName.strcpy(other.mProfileName);
  mAvailability = other.mAvailability;
  mAccessRole = other.mAccessRole;
}

const KQAddress& AccessNode::getAddress() const {
  if (isEmpty()) {
    KQ_THROW_LOGGED(KQSDKInternalException(0));
  }
  return *this;
}

// The reported load plus the requests this client counted itself. decreaseLoad never takes the
// local part below zero: releasing 3 from 2 leaves 0.
int AccessNode::getLoad() const { return GetLoad() + mLocalLoad; }

void AccessNode::setLoad(short load) { SetLoad(load); }

void AccessNode::increaseLoad(short load) { mLocalLoad = static_cast<short>(mLocalLoad + load); }

void AccessNode::decreaseLoad(short load) {
  int remaining = mLocalLoad - load;
  mLocalLoad = static_cast<short>(remaining < 0 ? 0 : remaining);
}

void AccessNode::setActiveState(unsigned char role) {
  bool accessRole = role != 0;
  if (accessRole == mAccessRole) {
    return;
  }
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::RETRY, "AN(%s) Access Role (%s)", toStringConst(), accessRole ? "enabled" : "disabled");
  }
  mAccessRole = accessRole;
}

bool AccessNode::isAvailable() const { return mAccessRole && mAvailability == kAvailable; }

bool AccessNode::isTransientlyAvailable() const { return mAvailability <= kUnavailable; }

void AccessNode::setAvailable() {
  if (mAvailability != kAvailable && KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::RETRY, "AN(%s) Available", toStringConst());
  }
  mAvailability = kAvailable;
}

void AccessNode::setUnavailable(int seconds) {
  if (seconds != 0) {
    mAvailability = static_cast<KQLong>(KQCoreClock::CurrentTimeSeconds()) + seconds;
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::RETRY, "AN(%s) Unavailable (for %s secs)", toStringConst(),
                       KQStringConversion::toString(seconds));
    }
  } else {
    mAvailability = kUnavailable;
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::RETRY, "AN(%s) Unavailable", toStringConst());
    }
  }
  closeConnections();
}

// A stored deadline above kUnavailable keeps the node down while the clock is at or before it.
// After setUnavailable(30) at second 1000 the value is 1030, so the node stays down through 1030
// and comes back at 1031. A node set down with no duration comes back on the first call.
void AccessNode::updateAvailability() {
  if (mAvailability > kUnavailable && static_cast<KQLong>(KQCoreClock::CurrentTimeSeconds()) <= mAvailability) {
    return;
  }
  setAvailable();
}

void AccessNode::print() const {
  const char* state = "??";
  if (mAvailability == kAvailable) {
    state = "available";
  } else if (mAvailability == kUnavailable) {
    state = "unavailable";
  } else if (mAvailability == kUnknown) {
    state = "unknown";
  }
  kq_printf("   access node %s load=%s addr=%s\n", state, KQStringConversion::toString(GetLoad()), toStringConst());
}

void AccessNode::closeConnections() { ConnectionManager::GetInstance()->closeConnections(*this, mProfileName, true); }
