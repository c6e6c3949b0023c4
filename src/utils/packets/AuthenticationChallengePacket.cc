// Authentication challenge and response.
#include "AuthenticationChallengePacket.h"

#include "KQBasicStringBuffer.h"
#include "KQLogging.h"

namespace {

// Names for this family's field codes, used by GetFieldName. Codes missing from the table fall
// through to NetworkPacket.
const NetworkPacket::FieldNameEntry kChallengeFieldNames[] = {
    {AuthenticationChallengePacket::kOpcodeCode, "AUTH_CR_OPCODE"},
    {AuthenticationChallengePacket::kErrorCodeCode, "AUTH_CR_ERROR_CODE"},
    {AuthenticationChallengePacket::kPrincipalCode, "AUTH_CR_PRINCIPAL"},
    {AuthenticationChallengePacket::kChallengeCode, "AUTH_CR_CHALLENGE"},
    {AuthenticationChallengePacket::kResponseCode, "AUTH_CR_RESPONSE"},
    {AuthenticationChallengePacket::kResultCode, "AUTH_CR_RESULT"},
};

}  // namespace

// Drops the client version field and stamps the challenge message id. The init, challenge and ack
// packets all get this from here.
AuthenticationChallengePacket::AuthenticationChallengePacket(const KQBasicStringBuffer* transactionId)
    : NetworkPacket(transactionId) {
  deleteField(kZadClientVersionCode);
  store(kNetMessageIdCode, kAuthChallengeMessageId);
}

AuthenticationChallengePacket::~AuthenticationChallengePacket() {}

// Tries this family's table first and asks NetworkPacket only when the code is not listed.
char* AuthenticationChallengePacket::GetFieldName(long code, char* buffer, unsigned size) {
  char* name = lookupFieldName(kChallengeFieldNames, code, buffer, size);
  return name != nullptr ? name : NetworkPacket::GetFieldName(code, buffer, size);
}

// An init sets the init opcode and names the principal. The challenge and ack packets below store
// no fields of their own and only log.
AuthCallengeInit::AuthCallengeInit(const KQBasicStringBuffer* transactionId, const char* principal)
    : AuthenticationChallengePacket(transactionId) {
  store(kOpcodeCode, kInitOpcode);
  store(kPrincipalCode, principal);
  KQLogging::Debug(KQLogging::TRANSACTION, "Auth Init %s", transactionIdText(transactionId));
}

AuthCallengeInit::~AuthCallengeInit() {}

// Only the common header is built here. Any opcode, challenge or response must be stored by the
// caller.
AuthChallenge::AuthChallenge(const KQBasicStringBuffer* transactionId) : AuthenticationChallengePacket(transactionId) {
  KQLogging::Debug(KQLogging::TRANSACTION, "Auth Challenge %s", transactionIdText(transactionId));
}

AuthChallenge::~AuthChallenge() {}

AuthChallengeAck::AuthChallengeAck(const KQBasicStringBuffer* transactionId)
    : AuthenticationChallengePacket(transactionId) {
  KQLogging::Debug(KQLogging::TRANSACTION, "Auth Chall Ack %s", transactionIdText(transactionId));
}

AuthChallengeAck::~AuthChallengeAck() {}
