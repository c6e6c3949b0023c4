/*
 * AuthChallengeResponse: the client's answer to a cluster's challenge in the
 * challenge-response handshake: opcode 3 and the response bytes (the HMAC of
 * the challenge keyed with the profile secret, never the secret itself).
 *
 * Ownership: the packet holds its own copy of the response bytes.
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef AUTHCHALLENGERESPONSE_H
#define AUTHCHALLENGERESPONSE_H

#include "AuthenticationChallengePacket.h"
#include "KQCoreExport.h"

class KQBasicStringBuffer;
class KQTransactionContext;

class KQCORE_API AuthChallengeResponse : public AuthenticationChallengePacket {
public:
  // The context is not used.
  AuthChallengeResponse(const KQBasicStringBuffer* transactionId, const void* response, int length,
                        KQTransactionContext& context);
  ~AuthChallengeResponse() override;
};

#endif
