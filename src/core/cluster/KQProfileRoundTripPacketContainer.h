/*
 * KQProfileRoundTripPacketContainer: holds a profile's round-trip packet, set
 * once: the first packet stored (as nested field 164) stays.
 *
 * Thread-safety: thread-safe; both operations take the container's mutex.
 */
#ifndef KQPROFILEROUNDTRIPPACKETCONTAINER_H
#define KQPROFILEROUNDTRIPPACKETCONTAINER_H

#include "KQCoreExport.h"
#include "KQMutex.h"
#include "KQSmartPacket.h"

class KQCORE_API KQProfileRoundTripPacketContainer {
public:
  static constexpr short kProfileRoundTripCode = 164;

  KQProfileRoundTripPacketContainer() {}

  // A copy of the held packet (empty until the first set).
  KQSmartPacket getProfileRoundTripData() const;
  // Stores packet as field kProfileRoundTripCode of the held packet, only
  // while the held packet is still empty.
  void setProfileRoundTripData(KQSmartPacket& packet);

  KQProfileRoundTripPacketContainer(const KQProfileRoundTripPacketContainer&) = delete;
  KQProfileRoundTripPacketContainer& operator=(const KQProfileRoundTripPacketContainer&) = delete;

private:
  KQSmartPacket mPacket;
  mutable KQMutex mMutex;
};

#endif
