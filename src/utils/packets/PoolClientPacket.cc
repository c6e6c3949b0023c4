// The pool-information family: request, reply and the reply's accessors.
#include "PoolClientPacket.h"

#include "KQBasicStringBuffer.h"
#include "KQLogging.h"

// Marks each packet of this family with the pool-client message id. PoolPacket's constructor has
// already stored the pool-server version field, so a request carries both.
PoolClientPacket::PoolClientPacket(const KQBasicStringBuffer* transactionId) : PoolPacket(transactionId) {
  store(kNetMessageIdCode, kPoolClientMessageId);
}

PoolClientPacket::~PoolClientPacket() {}

KQLong PoolClientPacket::GetCapacity() { return GetLong(kCapacityCode); }

KQLong PoolClientPacket::GetBytesFree() { return GetLong(kBytesFreeCode); }

void PoolClientPacket::GetClusterID(KQBasicStringBuffer& out) { GetString(kClusterIdCode, out); }

void PoolClientPacket::GetPoolVersion(KQBasicStringBuffer& out) { GetString(kPoolVersionCode, out); }

void PoolClientPacket::GetClusterName(KQBasicStringBuffer& out) { GetString(kClusterNameCode, out); }

void PoolClientPacket::GetClusterCapabilities(KQBasicStringBuffer& out) { GetString(kCapabilitiesCode, out); }

// Reads the replica array first and falls back to the text field. Array entries that fail to parse
// are logged and skipped, not thrown.
void PoolClientPacket::GetReplica(KQAddressArray& addresses) {
  PoolPacket::GetReplica(kReplicaArrayCode, kReplicaTextCode, addresses);
}

ZADGetPoolInfoRequest::ZADGetPoolInfoRequest(const KQBasicStringBuffer* transactionId)
    : PoolClientPacket(transactionId) {
  // The opcode is what makes this packet a pool-information request rather than another
  // pool-client packet.
  store(kZadOpcodeCode, kGetPoolInfoOpcode);
  KQLogging::Debug(KQLogging::TRANSACTION, "GetPoolInfo Request %s", transactionIdText(transactionId));
}

ZADGetPoolInfoRequest::~ZADGetPoolInfoRequest() {}

// The transaction id is used only in the debug line. The base is built with nullptr.
ZADGetPoolInfoReply::ZADGetPoolInfoReply(const KQBasicStringBuffer* transactionId) : PoolClientPacket(nullptr) {
  // A reply starts as the empty packet; receive fills it.
  deleteMemory();
  KQLogging::Debug(KQLogging::TRANSACTION, "GetPoolInfo Reply %s", transactionIdText(transactionId));
}

ZADGetPoolInfoReply::~ZADGetPoolInfoReply() {}
