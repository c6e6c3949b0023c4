/*
 * PoolClientPacket: the pool-information family (message id 31). A
 * ZADGetPoolInfoRequest asks a cluster for its capacity, free space,
 * identity, version, capabilities and replicas; the getters read them from
 * the ZADGetPoolInfoReply.
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef POOLCLIENTPACKET_H
#define POOLCLIENTPACKET_H

#include "KQLong.h"
#include "KQUtilsExport.h"
#include "PoolPacket.h"

class KQAddressArray;
class KQBasicStringBuffer;

class KQUTILS_API PoolClientPacket : public PoolPacket {
public:
  static constexpr short kCapacityCode = 125;
  static constexpr short kClusterIdCode = 126;
  static constexpr short kPoolVersionCode = 127;
  static constexpr short kReplicaTextCode = 128;
  static constexpr short kBytesFreeCode = 130;
  static constexpr short kClusterNameCode = 134;
  static constexpr short kCapabilitiesCode = 135;
  static constexpr short kReplicaArrayCode = 161;

  static constexpr int kGetPoolInfoOpcode = 5;

  // The PoolPacket fields, then 3 = 31.
  explicit PoolClientPacket(const KQBasicStringBuffer* transactionId);
  ~PoolClientPacket() override;

  // Reply fields; a missing field fails as a missing field. The text getters
  // leave out unchanged when the field is not text.
  // Bytes.
  KQLong GetCapacity();
  KQLong GetBytesFree();
  void GetClusterID(KQBasicStringBuffer& out);
  void GetPoolVersion(KQBasicStringBuffer& out);
  void GetClusterName(KQBasicStringBuffer& out);
  void GetClusterCapabilities(KQBasicStringBuffer& out);
  // Adds the replica addresses (161, or the text of 128) to addresses.
  void GetReplica(KQAddressArray& addresses);
};

class KQUTILS_API ZADGetPoolInfoRequest : public PoolClientPacket {
public:
  // The PoolClientPacket fields, then 101 = 5.
  explicit ZADGetPoolInfoRequest(const KQBasicStringBuffer* transactionId);
  ~ZADGetPoolInfoRequest() override;
};

// An empty packet to receive the reply into; the id is only logged.
class KQUTILS_API ZADGetPoolInfoReply : public PoolClientPacket {
public:
  explicit ZADGetPoolInfoReply(const KQBasicStringBuffer* transactionId);
  ~ZADGetPoolInfoReply() override;
};

#endif
