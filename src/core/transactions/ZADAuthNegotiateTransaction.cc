/*
 * Runs the authentication negotiation on the given connection. init keeps the scheme and the
 * comma-separated protocol offer. run sends both, maps the reply's status to an exception type,
 * and checks the cluster's pick against the offer with offeredAt. After a successful run,
 * mProtocols holds only the picked name, which is what GetProtocol returns. If run fails before
 * that point, mProtocols still holds the offer.
 */
#include "ZADAuthNegotiateTransaction.h"

#include "AuthenticationNegationPacket.h"
#include "KQConnection.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringConversion.h"
#include "kqos.h"

namespace {

const char kProtocolSeparator = ',';

// The position of protocol in the comma-separated offer (0 for the most
// preferred), -1 when it was not offered.
int offeredAt(const KQBasicStringBuffer& offer, const KQBasicStringBuffer& protocol) {
  const char* piece = offer.toStringConst();
  const size_t length = static_cast<size_t>(protocol.strlen());
  // For example, offer "a,b,c" and protocol "b": piece "a" does not match, so piece moves past the
  // comma to "b,c" and position 1 is returned. An empty protocol never matches, so it walks to the
  // end and returns -1.
  for (int position = 0;; ++position) {
    const char* end = kq_strchr(piece, kProtocolSeparator);
    const size_t pieceLength = end != nullptr ? static_cast<size_t>(end - piece) : kq_strlen(piece);
    // The equal-length test stops a prefix from matching, so "ab" does not match the piece "abc".
    if (length > 0 && pieceLength == length && kq_memcmp(piece, protocol.toStringConst(), length) == 0) {
      return position;
    }
    if (end == nullptr) {
      return -1;
    }
    piece = end + 1;
  }
}

// Declared noreturn, so the refusal branches in run never fall through to the code after them. The
// failure carries code 0 and the formatted message.
[[noreturn]] void refuseNegotiation(const char* format, const char* argument) {
  KQAuthFailedException failure(0);
  failure.SetMessage(format, argument);
  KQThrowLogged(failure, __FILE__, __LINE__);
}

}  // namespace

ZADAuthNegotiateTransaction::ZADAuthNegotiateTransaction(KQConnection* connection, Cluster* cluster,
                                                         KQTransactionContext& /*context*/,
                                                         KQBasicStringBuffer* transactionId)
    : ClusterTransaction(kOpAuthentication, cluster, connection, transactionId) {}

ZADAuthNegotiateTransaction::~ZADAuthNegotiateTransaction() {}

void ZADAuthNegotiateTransaction::init(const KQBasicStringBuffer& scheme, const KQBasicStringBuffer& protocols) {
  mScheme.strcpy(scheme);
  mProtocols.strcpy(protocols);
}

void ZADAuthNegotiateTransaction::run() {
  try {
    AuthNegationRequest request(&mTransactionID, mScheme.toStringConst(), mProtocols.toStringConst());
    request.send(*mConnection);
    AuthNegationReply reply(&mTransactionID);
    reply.receive(*mConnection);
    // The cluster must say that it accepts: silence is no consent.
    if (!reply.GetExists(AuthenticationNegationPacket::kErrorCodeCode)) {
      refuseNegotiation("%s", "Authentication negotiation not accepted");
    }
    const int status = reply.GetInt(AuthenticationNegationPacket::kErrorCodeCode);
    // The two known status values get their own exception types before the generic non-zero check.
    if (status == AuthenticationNegationPacket::kUnknownSchemeError) {
      KQUnknownAuthSchemeException failure(0);
      KQThrowLogged(failure, __FILE__, __LINE__);
    }
    if (status == AuthenticationNegationPacket::kUnknownProtocolError) {
      KQUnknownAuthProtocolException failure(0);
      KQThrowLogged(failure, __FILE__, __LINE__);
    }
    if (status != AuthenticationNegationPacket::kNoError) {
      KQServerErrorException failure(status);
      KQThrowLogged(failure, __FILE__, __LINE__);
    }
    KQStringBuffer chosen;
    reply.GetProtocols(chosen);
    const int position = offeredAt(mProtocols, chosen);
    if (position < 0) {
      refuseNegotiation("Authentication protocol not offered: %s",
                        KQStringConversion::toString(chosen.toStringConst()));
    }
    // Position 0 is the most preferred offer. Any later position is accepted but logged as a
    // warning.
    if (position > 0) {
      KQLogging::Log(KQLogging::LEVEL_WARN, KQLogging::TRANSACTION,
                     "The cluster chose the weaker authentication protocol %s (offered %s)",
                     KQStringConversion::toString(chosen.toStringConst()),
                     KQStringConversion::toString(mProtocols.toStringConst()));
    }
    // Replaces the offer with the single chosen name. A second run of this object would offer only
    // that name.
    mProtocols.strcpy(chosen);
  } catch (KQException& e) {
    traceRun(e, "ZADAuthNegotiateTransaction");
    throw;
  }
}

void ZADAuthNegotiateTransaction::GetProtocol(KQBasicStringBuffer& out) const { out.strcpy(mProtocols); }
