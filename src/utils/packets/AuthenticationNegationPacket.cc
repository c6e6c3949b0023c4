// Authentication negotiation: agreeing on a scheme and a protocol.
#include "AuthenticationNegationPacket.h"

#include "KQBasicStringBuffer.h"
#include "KQLogging.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

// Separates protocol names in the text given to AuthNegationRequest.
const char kProtocolSeparator = ',';
// Field 0 of a string array holds the element count.
const short kNameCountCode = 0;
// The element of the reply's protocol array that holds the chosen protocol.
const short kChosenProtocolCode = 1;

const NetworkPacket::FieldNameEntry kNegotiationFieldNames[] = {
    {AuthenticationNegationPacket::kSchemeCode, "AUTH_NEG_SCHEME"},
    {AuthenticationNegationPacket::kOpcodeCode, "AUTH_NEG_OPCODE"},
    {AuthenticationNegationPacket::kErrorCodeCode, "AUTH_NEG_ERROR_CODE"},
    {AuthenticationNegationPacket::kProtocolsCode, "AUTH_NEG_PROTOCOLS"},
};

}  // namespace

// Unlike the challenge family, this header also carries kAuthVersion under kZadVersionCode.
AuthenticationNegationPacket::AuthenticationNegationPacket(const KQBasicStringBuffer* transactionId)
    : NetworkPacket(transactionId) {
  deleteField(kZadClientVersionCode);
  store(kNetMessageIdCode, kAuthNegotiationMessageId);
  store(kZadVersionCode, kAuthVersion);
}

AuthenticationNegationPacket::~AuthenticationNegationPacket() {}

// Tries the negotiation table first and falls back to NetworkPacket's names.
char* AuthenticationNegationPacket::GetFieldName(long code, char* buffer, unsigned size) {
  char* name = lookupFieldName(kNegotiationFieldNames, code, buffer, size);
  return name != nullptr ? name : NetworkPacket::GetFieldName(code, buffer, size);
}

// Reads only element 1 of the nested protocols array, the protocol the reply settled on. Further
// elements are ignored.
void AuthenticationNegationPacket::GetProtocols(KQBasicStringBuffer& out) {
  KQSmartPacket protocols;
  GetSmartPacket(kProtocolsCode, protocols);
  protocols.GetString(kChosenProtocolCode, out);
}

AuthNegationRequest::AuthNegationRequest(const KQBasicStringBuffer* transactionId, const char* scheme,
                                         const char* protocols)
    : AuthenticationNegationPacket(transactionId) {
  store(kOpcodeCode, kRequestOpcode);
  store(kSchemeCode, scheme);
  if (protocols == nullptr) {
    // Refused by the store, with the packet's own "cannot store NULL".
    store(kProtocolsCode, protocols);
  }
  // Cut a private copy at the separators; empty names are left out.
  const int length = kq_strlen(protocols);
  // length + 1 keeps the terminator, which the scan below treats as a final separator.
  StMalloc copy(length + 1, 0);
  char* text = static_cast<char*>(copy.Get());
  kq_memcpy(text, protocols, length + 1);
  // The first pass turns each separator into a terminator and counts the non-empty names, meaning
  // terminators that follow a non-terminator. For "a,,b" the text becomes a\0\0b\0 and count is 2.
  int count = 0;
  for (int i = 0; i <= length; i++) {
    if (text[i] == kProtocolSeparator || text[i] == '\0') {
      text[i] = '\0';
      if (i > 0 && text[i - 1] != '\0') {
        count++;
      }
    }
  }
  KQSmartPacket names;
  names.store(kNameCountCode, count);
  short element = kNameCountCode;
  // The second pass steps from name to name by its length + 1, so each empty spot is a one-byte
  // step that gets skipped. For "a,,b", "a" becomes element 1 and "b" element 2, matching count 2.
  // Unlike KQSmartPacket's separator store, empty names are dropped.
  for (int start = 0; start <= length; start += kq_strlen(text + start) + 1) {
    if (text[start] != '\0') {
      names.store(++element, text + start);
    }
  }
  // The nested array is stored as one byte-array field under kProtocolsCode.
  store(kProtocolsCode, names);
  KQLogging::Debug(KQLogging::TRANSACTION, "Auth Neg Request %s", transactionIdText(transactionId));
}

AuthNegationRequest::~AuthNegationRequest() {}

AuthNegationReply::AuthNegationReply(const KQBasicStringBuffer* transactionId)
    : AuthenticationNegationPacket(transactionId) {
  KQLogging::Debug(KQLogging::TRANSACTION, "Auth Neg Reply %s", transactionIdText(transactionId));
}

AuthNegationReply::~AuthNegationReply() {}
