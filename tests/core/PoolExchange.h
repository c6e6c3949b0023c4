// One request and its reply over a client connection, for the tests of the
// connection manager: the client sends an exists request carrying a
// transaction id and reads one packet back; the cluster (echoAnswer) answers
// with status 0, the same transaction id and the id of the cluster-side
// connection it arrived on. So a test sees which reply it read and on which
// connection the cluster served it.
#ifndef CORE_TESTS_POOLEXCHANGE_H
#define CORE_TESTS_POOLEXCHANGE_H

#include <cstdint>
#include <string>

#include "KQConnection.h"
#include "KQStringBuffer.h"
#include "NetworkPacket.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/Reply.h"
#include "testcluster/WirePacket.h"

namespace poolexchange {

// Reply field with the cluster-side connection id (no protocol meaning).
const short kConnectionIdField = 7001;
const int kExistsOpcode = 2;

// What the cluster answered.
struct Answer {
  std::string transactionId;
  int64_t clusterConnection = 0;
};

inline testcluster::Reply echoAnswer(const testcluster::RecordedPacket& request) {
  return testcluster::Reply::packet(
      {testcluster::intField(NetworkPacket::kNetMessageIdCode, request.messageId()),
       testcluster::textField(NetworkPacket::kNetTransactionIdCode,
                              request.packet.getText(NetworkPacket::kNetTransactionIdCode)),
       testcluster::intField(NetworkPacket::kZadControlCode, 0),
       testcluster::longField(kConnectionIdField, static_cast<int64_t>(request.connection))});
}

// Sends the request and reads one reply; a failed status, a damaged packet or
// a socket failure raises what the packet classes raise.
inline Answer exchange(KQConnection& connection, const std::string& transactionId) {
  KQStringBuffer id(transactionId.c_str());
  NetworkPacket request(&id);
  request.store(NetworkPacket::kNetMessageIdCode, NetworkPacket::kZADMessageId);
  request.store(NetworkPacket::kZadOpcodeCode, kExistsOpcode);
  request.send(connection);
  NetworkPacket reply(nullptr);
  reply.receive(connection);
  reply.checkControl();
  Answer answer;
  KQStringBuffer answered;
  reply.GetString(NetworkPacket::kNetTransactionIdCode, answered);
  answer.transactionId = answered.toStringConst();
  answer.clusterConnection = reply.GetLong(kConnectionIdField, 0);
  return answer;
}

}  // namespace poolexchange

#endif
