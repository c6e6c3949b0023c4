/*
 * ZADAuthNegotiateTransaction: negotiates the authentication scheme and
 * protocol on a new connection. Made by TransactionFactory; see
 * ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADAUTHNEGOTIATETRANSACTION_H
#define ZADAUTHNEGOTIATETRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQConnection;
class KQTransactionContext;

class KQCORE_API ZADAuthNegotiateTransaction : public ClusterTransaction {
public:
  ZADAuthNegotiateTransaction(KQConnection* connection, Cluster* cluster, KQTransactionContext&,
                              KQBasicStringBuffer* transactionId);
  ~ZADAuthNegotiateTransaction() override;

  void run() override;
};

#endif
