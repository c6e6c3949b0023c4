#include "KQProfileRoundTripPacketContainer.h"

#include "StCriticalSection.h"

KQSmartPacket KQProfileRoundTripPacketContainer::getProfileRoundTripData() const {
  StCriticalSection guard(&mMutex);
  return mPacket;
}

// The emptiness test runs under the lock too: read unlocked, it would race
// with the store of another thread.
void KQProfileRoundTripPacketContainer::setProfileRoundTripData(KQSmartPacket& packet) {
  StCriticalSection guard(&mMutex);
  if (mPacket.IsEmpty()) {
    mPacket.store(kProfileRoundTripCode, packet);
  }
}
