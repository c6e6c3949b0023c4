/*
 * ZADAuthNegotiateTransaction: the first step of authenticating a
 * connection: the client names the scheme and the challenge-response
 * protocols it can use, most preferred first, and the cluster picks one. A
 * reply that does not say it accepts, or that picks a protocol the client
 * did not offer, is refused; a pick other than the most preferred one is
 * logged. Runs on the connection it is given. Made by TransactionFactory;
 * see ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADAUTHNEGOTIATETRANSACTION_H
#define ZADAUTHNEGOTIATETRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"
#include "KQStringBuffer.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQConnection;
class KQTransactionContext;

class KQCORE_API ZADAuthNegotiateTransaction : public ClusterTransaction {
public:
  ZADAuthNegotiateTransaction(KQConnection* connection, Cluster* cluster, KQTransactionContext& context,
                              KQBasicStringBuffer* transactionId);
  ~ZADAuthNegotiateTransaction() override;

  // The scheme and the comma-separated protocols to offer (copied).
  void init(const KQBasicStringBuffer& scheme, const KQBasicStringBuffer& protocols);
  // Status 2 of the reply raises KQUnknownAuthSchemeException, 3
  // KQUnknownAuthProtocolException, another non-zero one
  // KQServerErrorException; a reply without a status, or one that picks a
  // protocol not offered, KQAuthFailedException.
  void run() override;
  // The protocol the cluster picked (after run).
  void GetProtocol(KQBasicStringBuffer& out) const;

private:
  KQStringBuffer mScheme;
  KQStringBuffer mProtocols;
};

#endif
