// The retention-class family: request and reply.
#include "CompliancePacket.h"

#include "KQBasicStringBuffer.h"
#include "ServicePacketLog.h"

// Every compliance packet carries the compliance message id and version.
CompliancePacket::CompliancePacket(const KQBasicStringBuffer* transactionId) : NetworkPacket(transactionId) {
  store(kNetMessageIdCode, kComplianceMessageId);
  store(kZadVersionCode, kComplianceVersion);
}

CompliancePacket::~CompliancePacket() {}

ComplianceGetRetentionClassesRequest::ComplianceGetRetentionClassesRequest(const KQBasicStringBuffer* transactionId)
    : CompliancePacket(transactionId) {
  // The opcode goes under kZadOpcodeCode, not the kOpcodeCode that the profile family uses.
  store(kZadOpcodeCode, kGetRetentionClassesOpcode);
  servicepacket::logCreatedCall("ComplianceGetRetentionClassesRequest", transactionId);
}

ComplianceGetRetentionClassesRequest::~ComplianceGetRetentionClassesRequest() {}

// The reply keeps no transaction id of its own. The id given only reaches the log line.
ComplianceGetRetentionClassesReply::ComplianceGetRetentionClassesReply(const KQBasicStringBuffer* transactionId)
    : CompliancePacket(nullptr) {
  servicepacket::logCreatedCall("ComplianceGetRetentionClassesReply", transactionId);
}

ComplianceGetRetentionClassesReply::~ComplianceGetRetentionClassesReply() {}
