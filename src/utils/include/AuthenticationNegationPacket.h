/*
 * AuthenticationNegationPacket: the first step of the login handshake, in
 * which client and cluster agree on an authentication scheme and protocol.
 * AuthNegationRequest offers a scheme and a list of protocols;
 * AuthNegationReply receives the server's error code (field 125: 0 success)
 * and its chosen protocol (element 1 of the string array in field 126).
 *
 * In this family field 123 is the scheme, so the client version field of
 * NetworkPacket is not carried.
 *
 * Thread-safety: a packet belongs to one thread at a time.
 */
#ifndef AUTHENTICATIONNEGATIONPACKET_H
#define AUTHENTICATIONNEGATIONPACKET_H

#include "KQUtilsExport.h"
#include "NetworkPacket.h"

class KQBasicStringBuffer;

class KQUTILS_API AuthenticationNegationPacket : public NetworkPacket {
public:
  static constexpr short kSchemeCode = 123;
  static constexpr short kOpcodeCode = 124;
  static constexpr short kErrorCodeCode = 125;
  static constexpr short kProtocolsCode = 126;

  static constexpr int kRequestOpcode = 1;
  static constexpr int kAuthVersion = 1;
  // Error codes of a reply (field 125).
  static constexpr int kNoError = 0;
  static constexpr int kUnknownSchemeError = 2;
  static constexpr int kUnknownProtocolError = 3;

  // The common fields without 123, then 3 = 52 and 108 = 1.
  explicit AuthenticationNegationPacket(const KQBasicStringBuffer* transactionId);
  ~AuthenticationNegationPacket() override;

  char* GetFieldName(long code, char* buffer, unsigned size) override;
  // Copies the chosen protocol (element 1 of field 126) into out; the field
  // and the element must exist.
  void GetProtocols(KQBasicStringBuffer& out);
};

class KQUTILS_API AuthNegationRequest : public AuthenticationNegationPacket {
public:
  // Opcode 1, the scheme, and the names of the comma-separated protocols
  // text as a string array (empty names skipped). Neither text may be null.
  AuthNegationRequest(const KQBasicStringBuffer* transactionId, const char* scheme, const char* protocols);
  ~AuthNegationRequest() override;
};

// A packet to receive the server's answer into.
class KQUTILS_API AuthNegationReply : public AuthenticationNegationPacket {
public:
  explicit AuthNegationReply(const KQBasicStringBuffer* transactionId);
  ~AuthNegationReply() override;
};

#endif
