// Federation discovery request and reply.
#include "ZADFederationDiscoveryRequest.h"

#include "KQBasicStringBuffer.h"
#include "KQLogging.h"

// Only the opcode is added to the ZAD header. Unlike the reply, this constructor writes no debug
// line.
ZADFederationDiscoveryRequest::ZADFederationDiscoveryRequest(const KQBasicStringBuffer* transactionId)
    : ZADPacket(transactionId) {
  store(kZadOpcodeCode, kFederationDiscoveryOpcode);
}

ZADFederationDiscoveryRequest::~ZADFederationDiscoveryRequest() {}

// The transaction id is used only in the debug line. The reply is built with nullptr.
ZADFederationDiscoveryReply::ZADFederationDiscoveryReply(const KQBasicStringBuffer* transactionId)
    : ZADPacket(nullptr) {
  KQLogging::Debug(KQLogging::TRANSACTION, "Federation Reply %s", transactionIdText(transactionId));
}

ZADFederationDiscoveryReply::~ZADFederationDiscoveryReply() {}
