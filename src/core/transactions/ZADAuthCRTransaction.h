/*
 * ZADAuthCRTransaction: authenticates a connection by challenge and response.
 * Made by TransactionFactory; see ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADAUTHCRTRANSACTION_H
#define ZADAUTHCRTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQConnection;
class KQTransactionContext;

class KQCORE_API ZADAuthCRTransaction : public ClusterTransaction {
public:
  ZADAuthCRTransaction(KQConnection* connection, Cluster* cluster, KQTransactionContext&,
                       KQBasicStringBuffer* transactionId);
  ~ZADAuthCRTransaction() override;

  void run() override;
};

#endif
