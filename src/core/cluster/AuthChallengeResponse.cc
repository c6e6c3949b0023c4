/*
 * Builds the client's challenge answer. The base packet takes the transaction id, then the opcode
 * field and the response bytes are stored, and a debug line names the transaction.
 */
#include "AuthChallengeResponse.h"

#include "KQBasicStringBuffer.h"
#include "KQLogging.h"

AuthChallengeResponse::AuthChallengeResponse(const KQBasicStringBuffer* transactionId, const void* response, int length,
                                             KQTransactionContext&)
    : AuthenticationChallengePacket(transactionId) {
  store(kOpcodeCode, kResponseOpcode);
  store(kResponseCode, static_cast<const unsigned char*>(response), length);
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::TRANSACTION, "Auth Chall Resp %s", transactionIdText(transactionId));
  }
}

AuthChallengeResponse::~AuthChallengeResponse() {}
