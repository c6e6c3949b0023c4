/*
 * PoolPacket: the common base of the two pool families, the UDP probe
 * (PoolServerPacket) and the pool-information request (PoolClientPacket). It
 * adds the pool-server protocol version to the common fields and reads the
 * replica cluster addresses that both replies can carry.
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef POOLPACKET_H
#define POOLPACKET_H

#include "KQUtilsExport.h"
#include "NetworkPacket.h"

class KQAddressArray;
class KQBasicStringBuffer;

class KQUTILS_API PoolPacket : public NetworkPacket {
public:
  static constexpr short kPoolServerVersionCode = 333;
  static constexpr int kPoolServerVersion = 1;

  // The common fields, then 333 = 1.
  explicit PoolPacket(const KQBasicStringBuffer* transactionId);
  ~PoolPacket() override;

protected:
  // Adds the replica addresses of a reply to addresses: those of the string
  // array under arrayCode (empty, bad and unsupported entries are skipped),
  // or, when that field is absent or unreadable, the connection-string text
  // under textCode as a whole. Neither field present fails as a missing
  // field.
  void GetReplica(short arrayCode, short textCode, KQAddressArray& addresses);
};

#endif
