// The UDP probe family: datagram framing without marker and length, the
// probe request and reply, and the reply's accessors.
#include "PoolServerPacket.h"

#include "KQBasicStringBuffer.h"
#include "KQConnection.h"
#include "KQDatagramSocket.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringConversion.h"
#include "kqos.h"

namespace {

// A datagram is read with room for one byte more than is accepted: a datagram
// that fills that byte was longer than kMaxDatagramSize and has been cut.
const int kDatagramReadSize = PoolServerPacket::kMaxDatagramSize + 1;

// Throws a logged KQPacketDataException whose message is format filled with one string argument.
// line is the caller's line, so the log points at the place that refused, not at this helper.
[[noreturn]] void refuse(const char* format, const char* argument, long line) {
  KQPacketDataException failure(0);
  failure.SetMessage(format, argument);
  KQThrowLogged(failure, __FILE__, line);
}

}  // namespace

PoolServerPacket::PoolServerPacket(const KQBasicStringBuffer* transactionId) : PoolPacket(transactionId) {
  store(kNetMessageIdCode, kPoolServerMessageId);
}

PoolServerPacket::~PoolServerPacket() {}

// Hands out the body without the marker and length prefix, because a datagram carries neither. A
// packet with no buffer yet gets one through grow(0) before the pointer is taken.
void PoolServerPacket::toBytes(void** data, int* length) {
  if (mBuffer == nullptr) {
    grow(0);
  }
  *data = mBuffer + kMarkerAndLengthSize;
  *length = mUsedLen - kMarkerAndLengthSize;
}

void PoolServerPacket::receive(KQConnection& connection) { receiveAccepted(connection, nullptr); }

// Only the first read goes through the socket's receive2. Reads after a dropped reply use the
// plain receive of the connection.
void PoolServerPacket::receive2(KQDatagramSocket& socket) { receiveAccepted(socket, &socket); }

void PoolServerPacket::receiveAccepted(KQConnection& connection, KQDatagramSocket* noWait) {
  readDatagram(connection, noWait);
  // dropped counts discarded datagrams, so at most kMaxDroppedReplies + 1 are read. For example,
  // with a limit of 2: read 1 fails at dropped 0, read 2 fails at 1, read 3 fails at 2, and the
  // buffer is reset and the receive refused.
  for (int dropped = 0; !carriesExpectedTransactionId(); ++dropped) {
    const char* expected = transactionIdText(GetExpectedTransactionId());
    if (dropped == kMaxDroppedReplies) {
      resetMemory();
      refuse("No probe reply for transaction %s", expected, __LINE__);
    }
    KQLogging::Debug(KQLogging::PACKET, "drop probe reply of another transaction (expected %s)", expected);
    // The right reply may still be on its way, so the next read waits.
    readDatagram(connection, nullptr);
  }
  logRendering("receive");
}

// The datagram lands after the prefix space, and mUsedLen counts that prefix too, mirroring
// toBytes, which subtracts it. For example, a 200-byte datagram gives mUsedLen = 200 +
// kMarkerAndLengthSize.
void PoolServerPacket::readDatagram(KQConnection& connection, KQDatagramSocket* noWait) {
  grow(kDatagramReadSize);
  unsigned char* body = mBuffer + kMarkerAndLengthSize;
  const int count =
      noWait != nullptr ? noWait->receive2(body, kDatagramReadSize) : connection.receive(body, kDatagramReadSize);
  // A count of kDatagramReadSize means the datagram was cut. The buffer is reset before the throw,
  // so no partial datagram remains in the packet.
  if (count > kMaxDatagramSize) {
    resetMemory();
    refuse("Probe datagram longer than %s bytes", KQStringConversion::toString(kMaxDatagramSize), __LINE__);
  }
  mUsedLen = count + kMarkerAndLengthSize;
  rewind();
  try {
    checkMagic();
  } catch (KQPacketDataException&) {
    // Bytes that are no packet are not kept for a reader to scan.
    resetMemory();
    throw;
  }
}

// Returns true when no id is expected or the reply has no id field, so such replies are accepted.
// An id field that is not a string never matches. Otherwise length and bytes must both be equal:
// an expected "ab12" matches only a 4-byte field holding exactly those bytes.
bool PoolServerPacket::carriesExpectedTransactionId() {
  const KQBasicStringBuffer* expected = GetExpectedTransactionId();
  if (expected == nullptr || !GetExists(kNetTransactionIdCode)) {
    return true;
  }
  if (GetFieldType(kNetTransactionIdCode) != kTypeString) {
    return false;
  }
  const int length = GetDataLen(kNetTransactionIdCode);
  return length == expected->strlen() &&
         kq_memcmp(GetData(kNetTransactionIdCode), expected->toStringConst(), static_cast<size_t>(length)) == 0;
}

// The base expects no id, so every datagram passes the check. ZADProbeReply supplies its own id
// below.
const KQBasicStringBuffer* PoolServerPacket::GetExpectedTransactionId() const { return nullptr; }

int PoolServerPacket::GetOpCode() { return GetInt(kOpcodeCode); }

void PoolServerPacket::GetClusterID(KQBasicStringBuffer& out) { GetString(kClusterIdCode, out); }

int PoolServerPacket::GetSegmentSize() { return GetInt(kSegmentSizeCode); }

KQLong PoolServerPacket::GetIdleTimeout() { return GetLong(kIdleTimeoutCode); }

void PoolServerPacket::GetClusterCapabilities(KQBasicStringBuffer& out) { GetString(kCapabilitiesCode, out); }

void PoolServerPacket::GetArbitraryMMetaVersion(KQBasicStringBuffer& out) {
  GetString(kArbitraryMMetaVersionCode, out);
}

void PoolServerPacket::GetReplica(KQAddressArray& addresses) {
  PoolPacket::GetReplica(kReplicaArrayCode, kReplicaTextCode, addresses);
}

ZADProbeRequest::ZADProbeRequest(const KQBasicStringBuffer* transactionId) : PoolServerPacket(transactionId) {
  store(kOpcodeCode, kProbeOpcode);
  KQLogging::Debug(KQLogging::TRANSACTION, "Probe Request %s", transactionIdText(transactionId));
}

ZADProbeRequest::~ZADProbeRequest() {}

// The id is copied into the reply, so the check does not depend on the caller's buffer.
// mChecksTransactionId records whether an id was given at all, so a null id turns the check off.
ZADProbeReply::ZADProbeReply(const KQBasicStringBuffer* transactionId)
    : PoolServerPacket(nullptr), mExpectedTransactionId(), mChecksTransactionId(transactionId != nullptr) {
  // A reply starts as the empty packet; receive fills it.
  deleteMemory();
  if (transactionId != nullptr) {
    mExpectedTransactionId.strcpy(*transactionId);
  }
  KQLogging::Debug(KQLogging::TRANSACTION, "Probe Reply %s", transactionIdText(transactionId));
}

ZADProbeReply::~ZADProbeReply() {}

const KQBasicStringBuffer* ZADProbeReply::GetExpectedTransactionId() const {
  return mChecksTransactionId ? &mExpectedTransactionId : nullptr;
}
