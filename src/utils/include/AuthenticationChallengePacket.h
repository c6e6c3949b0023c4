/*
 * AuthenticationChallengePacket: the challenge-response step of the login
 * handshake. The client sends AuthCallengeInit (opcode 1, the principal); the
 * server answers with a challenge (opcode 2, error code in 123, challenge bytes
 * in 125), received into AuthChallenge; the cluster layer sends the response
 * (opcode 3, response bytes in 126) built on this class; the server
 * acknowledges (opcode 4, result in 127 as a truth value), received into
 * AuthChallengeAck.
 *
 * In this family field 123 is the error code, so the client version field of
 * NetworkPacket is not carried.
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef AUTHENTICATIONCHALLENGEPACKET_H
#define AUTHENTICATIONCHALLENGEPACKET_H

#include "KQUtilsExport.h"
#include "NetworkPacket.h"

class KQBasicStringBuffer;

class KQUTILS_API AuthenticationChallengePacket : public NetworkPacket {
public:
  static constexpr short kOpcodeCode = 122;
  static constexpr short kErrorCodeCode = 123;
  static constexpr short kPrincipalCode = 124;
  static constexpr short kChallengeCode = 125;
  static constexpr short kResponseCode = 126;
  static constexpr short kResultCode = 127;

  static constexpr int kInitOpcode = 1;
  static constexpr int kChallengeOpcode = 2;
  static constexpr int kResponseOpcode = 3;
  static constexpr int kAckOpcode = 4;

  // The common fields without 123, then 3 = 53.
  explicit AuthenticationChallengePacket(const KQBasicStringBuffer* transactionId);
  ~AuthenticationChallengePacket() override;

  char* GetFieldName(long code, char* buffer, unsigned size) override;
};

class KQUTILS_API AuthCallengeInit : public AuthenticationChallengePacket {
public:
  // Opcode 1 and the principal (user name); principal must not be null.
  AuthCallengeInit(const KQBasicStringBuffer* transactionId, const char* principal);
  ~AuthCallengeInit() override;
};

// A packet to receive the server's challenge into.
class KQUTILS_API AuthChallenge : public AuthenticationChallengePacket {
public:
  explicit AuthChallenge(const KQBasicStringBuffer* transactionId);
  ~AuthChallenge() override;
};

// A packet to receive the server's acknowledgement into.
class KQUTILS_API AuthChallengeAck : public AuthenticationChallengePacket {
public:
  explicit AuthChallengeAck(const KQBasicStringBuffer* transactionId);
  ~AuthChallengeAck() override;
};

#endif
